// The title property page: the channel the title starts with and the
// description, opened with the filter's current settings.
#include <cstdio>
#include <new>

#include "nytitle.h"
#include "ui/winuser.h"

namespace {

// Indexed by channel, 0 to 3. The boxes' IDs are not consecutive (the description's lies between
// the first two), so they cannot be computed from the channel.
constexpr int kChannelBoxes[] = {IDC_TITLE_CH1, IDC_TITLE_CH2, IDC_TITLE_CH3, IDC_TITLE_CH4};

}  // namespace

CUnknown *CTitlePropertyPage::CreateInstance(IUnknown *outer, HRESULT *result)
{
    auto *page = new (std::nothrow) CTitlePropertyPage(outer);
    // The constructor takes no result, so success is reported here as well.
    if (result != nullptr)
        *result = page != nullptr ? S_OK : E_OUTOFMEMORY;
    return page;
}

CTitlePropertyPage::CTitlePropertyPage(IUnknown *outer)
    : CBasePropertyPage("NyTitle Overlay Filter Properties", outer, TitleModule(), IDD_TITLE_PAGE, IDS_TITLE_PAGE)
{
    TitleObjectMade();
}

CTitlePropertyPage::~CTitlePropertyPage()
{
    // Drops the reference if the page is still connected; otherwise the call only returns an
    // error, which is ignored.
    OnDisconnect();
    TitleObjectGone();
}

HRESULT CTitlePropertyPage::OnConnect(IUnknown *object)
{
    if (m_pSettings != nullptr)
        OnDisconnect();  // connected again: the earlier filter is let go
    // QueryInterface adds the reference that the page holds until OnDisconnect.
    if (object == nullptr ||
        FAILED(object->QueryInterface(IID_ITitleSettings, reinterpret_cast<void **>(&m_pSettings)))) {
        // Null is what the other methods take as "not connected", so a failed query must leave
        // exactly that.
        m_pSettings = nullptr;
        return E_NOINTERFACE;
    }
    m_active = false;
    return S_OK;
}

HRESULT CTitlePropertyPage::OnDisconnect()
{
    if (m_pSettings == nullptr)
        return E_UNEXPECTED;
    m_pSettings->Release();
    m_pSettings = nullptr;
    return S_OK;
}

HRESULT CTitlePropertyPage::OnActivate()
{
    // Fills the whole block, so fields the dialog does not show go back unchanged on Apply.
    if (m_pSettings != nullptr && SUCCEEDED(m_pSettings->GetSettings(&m_settings))) {
        // The controls show what the filter has, so that an Apply keeps it.
        const int channel = m_settings.channel;
        if (channel >= 0 && channel <= 3)
            CheckDlgButton(m_hwnd, kChannelBoxes[channel], BST_CHECKED);
        std::snprintf(m_description, sizeof m_description, "%s",
                      m_settings.description != nullptr ? m_settings.description : "");
        // Points the block at the page's copy, since the filter's buffer changes with its
        // settings.
        m_settings.description = m_description;
        SetDlgItemText(m_hwnd, IDC_TITLE_DESCRIPTION, m_description);
    }
    // Set only after the controls are filled: filling them can send WM_COMMAND, which would mark
    // an untouched page as changed.
    m_active = true;
    return S_OK;
}

HRESULT CTitlePropertyPage::OnDeactivate()
{
    m_active = false;
    return S_OK;
}

INT_PTR CTitlePropertyPage::OnReceiveMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message != WM_COMMAND)
        return CBasePropertyPage::OnReceiveMessage(window, message, wparam, lparam);
    // Any command from an active page counts as an edit, whichever control sent it.
    if (m_active) {
        m_bDirty = TRUE;
        if (m_pPageSite != nullptr)
            m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }
    return TRUE;
}

HRESULT CTitlePropertyPage::OnApplyChanges()
{
    if (m_pSettings == nullptr)
        return E_UNEXPECTED;
    signed char channel = 0;
    // Searches from the last box down and stops at the first one checked. Box 0 is not asked,
    // because 0 is also the result when none of the others is checked.
    for (int c = 3; c > 0 && channel == 0; --c)
        if (IsDlgButtonChecked(m_hwnd, kChannelBoxes[c]) == BST_CHECKED)
            channel = static_cast<signed char>(c);
    m_settings.channel = channel;
    m_description[0] = '\0';
    // The buffer size limits the text to 255 characters and a terminator, the same limit as the
    // filter's copy.
    GetDlgItemText(m_hwnd, IDC_TITLE_DESCRIPTION, m_description, sizeof m_description);
    m_settings.description = m_description;
    // The filter copies the text during this call, so the page may reuse its buffer afterwards.
    m_pSettings->SetSettings(&m_settings);
    return S_OK;
}
