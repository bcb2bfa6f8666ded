// NyTitle: the title overlay filter, "NyTitle Overlay Filter", and its
// property page. The filter burns the channel's title into the top-left
// corner and a two-line clock (date over time) into the bottom-right corner
// of every RGB24 or YUY2 frame that passes, with the viewer's overlay masks.
#pragma once

#include <string>

#include "engine/overlay.h"
#include "engine/title_settings.h"
#include "media/proppage.h"
#include "media/transip.h"

ORV_DEFINE_GUID(CLSID_TitleOverlayFilter, 0x6C5E45A5, 0x2015, 0x49C7, 0x83, 0xCA, 0xAB, 0xE1, 0x34, 0x1A, 0x4D, 0x64);
ORV_DEFINE_GUID(CLSID_TitlePropertyPage, 0xA660C3F3, 0x6A91, 0x4ADE, 0x9A, 0x0B, 0x66, 0x22, 0x4D, 0x16, 0xCE, 0xD2);

// The element factory and the filter's name.
constexpr const char *kTitleFactory = "nytitle";
constexpr const char *kTitleFilterName = "NyTitle Overlay Filter";

// Resources of the library: the page's dialog and its title string.
#define IDD_TITLE_PAGE 101
#define IDS_TITLE_PAGE 1
#define IDC_TITLE_CH1 1001
#define IDC_TITLE_DESCRIPTION 1002
#define IDC_TITLE_CH2 1003
#define IDC_TITLE_CH3 1004
#define IDC_TITLE_CH4 1005

// The renderer of the masks (text, and the clock's two lines). Tests put
// small masks of their own in its place; NULL puts the overlay renderer back.
struct TitleMaskRenderer {
    OverlayMask *(*text)(const char *text, int *width, int *height);
    OverlayMask *(*clock)(const char *date_line, const char *time_line, int *width, int *height);
};
void SetTitleMaskRenderer(const TitleMaskRenderer *renderer);

class CTitleOverlayFilter final : public CTransInPlaceFilter,
                                  public CPersistStream,
                                  public ITitleSettings,
                                  public ISpecifyPropertyPages {
public:
    // A new filter (NULL with E_OUTOFMEMORY).
    static CTransInPlaceFilter *CreateInstance(IUnknown *outer, HRESULT *result);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override;

    // ITitleSettings
    STDMETHODIMP GetSettings(TitleSettings *settings) override;
    STDMETHODIMP SetSettings(const TitleSettings *settings) override;
    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID *pages) override;
    // IPersist
    STDMETHODIMP GetClassID(CLSID *clsid) override;

    HRESULT CheckInputType(const AM_MEDIA_TYPE *type) override;
    HRESULT Transform(IMediaSample *sample) override;

    // The title the masks were made from (tests).
    std::string Title();

protected:
    HRESULT WriteToStream(IStream *stream) override;
    HRESULT ReadFromStream(IStream *stream) override;
    int SizeMax() override { return 512; }

private:
    explicit CTitleOverlayFilter(IUnknown *outer, HRESULT *result);
    ~CTitleOverlayFilter() override;
    void FreeMasks();
    // Settings lock held.
    void RebuildTitleMask();
    void RebuildClockMask();

    CCritSec m_lock;
    TitleSettings m_settings{};
    char m_description[256] = "";  // the filter's own copy of the description
    char m_title[256] = "";
    OverlayMask *m_titleMask = nullptr;
    int m_titleWidth = 0, m_titleHeight = 0;
    OverlayMask *m_clockMask = nullptr;
    int m_clockWidth = 0, m_clockHeight = 0;
    REFERENCE_TIME m_nextClock = 0;
};

class CTitlePropertyPage final : public CBasePropertyPage {
public:
    // A new page (NULL with E_OUTOFMEMORY).
    static CUnknown *CreateInstance(IUnknown *outer, HRESULT *result);

    HRESULT OnConnect(IUnknown *object) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    explicit CTitlePropertyPage(IUnknown *outer);
    ~CTitlePropertyPage() override;

    ITitleSettings *m_pSettings = nullptr;
    TitleSettings m_settings{};
    char m_description[256] = "";
    bool m_active = false;
};

// The library's instance handle (its resources are registered under it).
HINSTANCE TitleModule();
// The library's objects alive (what DllCanUnloadNow waits for).
void TitleObjectMade();
void TitleObjectGone();

extern "C" {
// The class objects of the filter and the page.
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void **object);
HRESULT DllCanUnloadNow(void);
// Puts both classes into the process's class table (and takes them out).
HRESULT DllRegisterServer(void);
HRESULT DllUnregisterServer(void);
}
