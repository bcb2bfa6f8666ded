/*
 * Turns the single monitor mode number into three check boxes and back, and lets the user pick an
 * alarm sound and a path for the still. OnInitDialog derives the fields from the caller's values,
 * the click handlers keep the dependent controls in step with their boxes, and OnOK packs the
 * boxes into a mode again. A preview runs through the caller's player callbacks and ends by a
 * second click, by the timer, by OK or when the window is destroyed.
 */
#include "monitor_dlg.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "dialog_ids.h"
#include "sound_player.h"

BEGIN_MESSAGE_MAP(CMonitorDlg, CSettingsDialog)
    ON_WM_TIMER()
    ON_WM_DESTROY()
    ON_BN_CLICKED(IDC_MON_SCAN, OnScan)
    ON_BN_CLICKED(IDC_MON_SOUND, OnSound)
    ON_BN_CLICKED(IDC_MON_STILL, OnStill)
    ON_BN_CLICKED(IDC_MON_PLAY, OnPlay)
    ON_BN_CLICKED(IDC_MON_BROWSE, OnBrowse)
    ON_BN_CLICKED(IDC_MON_OK, OnOK)
END_MESSAGE_MAP()

CMonitorDlg::CMonitorDlg(CWnd *parent, std::string folder) : CSettingsDialog(IDD_MONITOR, parent), m_folder(std::move(folder))
{
}

CMonitorDlg::~CMonitorDlg() = default;

void CMonitorDlg::DoDataExchange(CDataExchange *dx)
{
    CSettingsDialog::DoDataExchange(dx);
    DDX_Check(dx, IDC_MON_SCAN, m_scan);
    DDX_Check(dx, IDC_MON_SOUND, m_sound);
    DDX_Check(dx, IDC_MON_STILL, m_still);
    DDX_Text(dx, IDC_MON_PATH, m_path);
    DDV_MaxChars(dx, m_path, 4095);
}

BOOL CMonitorDlg::OnInitDialog()
{
    CSettingsDialog::OnInitDialog();
    for (const char *name : kAlarmSoundNames)
        SendDlgItemMessage(IDC_MON_SOUNDS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    SendDlgItemMessage(IDC_MON_SOUNDS, CB_SETCURSEL, 0);
    if (m_motionPicturePath.GetLength() > 0) {
        m_path = m_motionPicturePath;
    } else {
        // With no path from the caller, the name is built from the local time at which the dialog
        // opens: 14:05:09 gives "/MOTION[14-05-09].bmp" after the folder.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char name[64];
        std::snprintf(name, sizeof name, "/MOTION[%02d-%02d-%02d].bmp", local.tm_hour, local.tm_min, local.tm_sec);
        m_path = (m_folder + name).c_str();
    }
    // The mode is the sum of scan 2, sound 3 and still 4, so 7 ticks sound and still, and 9 ticks
    // all three. A value outside these sums, such as the initial 255, ticks none.
    const int mode = m_monitorMode;
    m_scan = mode == 2 || mode == 5 || mode == 6 || mode == 9;
    m_sound = mode == 3 || mode == 5 || mode == 7 || mode == 9;
    m_still = mode == 4 || mode == 6 || mode == 7 || mode == 9;
    UpdateData(FALSE);
    EnableSound(m_sound != 0);
    EnableStill(m_still != 0);
    return TRUE;
}

void CMonitorDlg::EnableSound(bool on)
{
    GetDlgItem(IDC_MON_SOUNDS)->EnableWindow(on ? TRUE : FALSE);
    GetDlgItem(IDC_MON_PLAY)->EnableWindow(on ? TRUE : FALSE);
}

void CMonitorDlg::EnableStill(bool on)
{
    GetDlgItem(IDC_MON_PATH)->EnableWindow(on ? TRUE : FALSE);
    GetDlgItem(IDC_MON_BROWSE)->EnableWindow(on ? TRUE : FALSE);
}

CString CMonitorDlg::SelectedSound() const
{
    // CB_GETCURSEL gives -1 when nothing is selected, which falls back to the first sound. The
    // list position is the index for AlarmSoundFile, so the two orders must agree.
    const int position = static_cast<int>(SendDlgItemMessage(IDC_MON_SOUNDS, CB_GETCURSEL));
    return AlarmSoundFile(position < 0 ? 0 : position).c_str();
}

void CMonitorDlg::OnScan() { UpdateData(TRUE); }

void CMonitorDlg::OnSound()
{
    const bool on = IsDlgButtonChecked(IDC_MON_SOUND) == BST_CHECKED;
    EnableSound(on);
    if (on)
        m_alarmSoundPath = SelectedSound();
}

void CMonitorDlg::OnStill() { EnableStill(IsDlgButtonChecked(IDC_MON_STILL) == BST_CHECKED); }

void CMonitorDlg::OnPlay()
{
    // While a preview runs, the same button stops it.
    if (m_previewing) {
        StopPreview();
        return;
    }
    m_alarmSoundPath = SelectedSound();
    if (m_openSound)
        m_openSound(m_alarmSoundPath);
    if (m_playSound)
        m_playSound();
    SetDlgItemText(IDC_MON_PLAY, "Stop");
    m_previewing = true;
    SetTimer(kPreviewTimer, kPreviewLength);
}

void CMonitorDlg::StopPreview()
{
    KillTimer(kPreviewTimer);
    if (m_stopSound)
        m_stopSound();
    // The label can be reset only while the window exists.
    if (m_hWnd != nullptr)
        SetDlgItemText(IDC_MON_PLAY, "Play");
    m_previewing = false;
}

void CMonitorDlg::OnTimer(UINT_PTR id)
{
    if (id == kPreviewTimer)
        StopPreview();
    else
        CSettingsDialog::OnTimer(id);
}

void CMonitorDlg::OnBrowse()
{
    CString current;
    GetDlgItemText(IDC_MON_PATH, current);
    /* The chosen file is only named here; nothing is deleted. */
    CFileDialog file(FALSE, "*.bmp", current, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "BMP Files (*.bmp)|*.bmp|", this);
    if (file.DoModal() != IDOK)
        return;
    SetDlgItemText(IDC_MON_PATH, file.GetPathName());
    m_motionPicturePath = file.GetPathName();
}

void CMonitorDlg::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    // Each combination has its own sum (0, 2, 3, 4, 5, 6, 7, 9), which lets OnInitDialog tell them
    // apart; new weights must keep that and change there too.
    m_monitorMode = static_cast<BYTE>((m_scan ? 2 : 0) + (m_sound ? 3 : 0) + (m_still ? 4 : 0));
    if (m_still)
        m_motionPicturePath = m_path;
    StopPreview();
    EndDialog(IDOK);
}

void CMonitorDlg::OnDestroy()
{
    // Closing without OK must also silence a running preview.
    KillTimer(kPreviewTimer);
    if (m_stopSound)
        m_stopSound();
    CSettingsDialog::OnDestroy();
}
