/*
 * Runs four settings dialogs and holds the path and counter helpers they share. In each,
 * OnInitDialog turns handed-in values into members and shows them with UpdateData(FALSE), the
 * handlers adjust them, and OnOK reads them back with UpdateData(TRUE), checks them and stores the
 * results. A failed check keeps the dialog open. System and Record settings both build a
 * recording's name from its folder and the counter file, and compare it with the path shown to
 * tell a numbered name from a custom one.
 */
#include "dialogs_settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dialog_ids.h"
#include "engine/login_store.h"
#include "engine/user_folders.h"

namespace {

constexpr const char *kNoFolder =
    "The specified save file path does not exist.\r\n\r\nPlease provide a valid media filename.";

/* A whole decimal number within the bounds, else the fallback. */
int ParseBounded(const std::string &text, int lo, int hi, int fallback)
{
    if (text.empty())
        return fallback;
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // end must reach the terminator, so "15x" and text without digits give the fallback. The range
    // test also keeps the cast to int lossless.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < lo || value > hi)
        return fallback;
    return static_cast<int>(value);
}

// Folds only ASCII a to z, whose capitals lie 32 lower. Other bytes, such as those of accented
// letters in UTF-8, compare exactly.
std::string Upper(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return text;
}

/* Selects the first entry, from the first to the second-to-last, whose
 * upper-cased name begins with the prefix (the first entry when none does). */
void SelectPreferred(CComboBox &list, const char *prefix)
{
    int index = 0;
    for (int i = 0; i < list.GetCount() - 1; ++i) {
        CString name;
        list.GetLBText(i, name);
        // rfind limited to position 0 is a prefix test. The prefix has to be given in upper case,
        // since only the name is folded.
        if (Upper(name.GetString()).rfind(prefix, 0) == 0) {
            index = i;
            break;
        }
    }
    list.SetCurSel(index);
}

// Gives the date pickers a local calendar date; 0 stands for a date not yet set and shows today.
SYSTEMTIME DateOf(std::time_t moment)
{
    if (moment == 0)
        moment = std::time(nullptr);
    std::tm local{};
    localtime_r(&moment, &local);
    SYSTEMTIME st{};
    // tm counts years from 1900 and months from 0, SYSTEMTIME takes the full year and months from
    // 1: tm_year 100 and tm_mon 0 become 2000 and 1.
    st.wYear = static_cast<WORD>(local.tm_year + 1900);
    st.wMonth = static_cast<WORD>(local.tm_mon + 1);
    st.wDay = static_cast<WORD>(local.tm_mday);
    st.wDayOfWeek = static_cast<WORD>(local.tm_wday);
    return st;
}

/* The picker's date at 00:00 local time. */
std::time_t MidnightOf(const SYSTEMTIME &st)
{
    std::tm local{};
    local.tm_year = st.wYear - 1900;
    local.tm_mon = st.wMonth - 1;
    local.tm_mday = st.wDay;
    // -1 lets mktime work out whether daylight saving applies on that day; 0 would put midnight an
    // hour off on summer-time dates.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

} // namespace

// "/v/a.avi" gives "/v". A bare "a.avi" gives "", which FolderExists refuses, so OK is not
// accepted for it.
std::string FolderOfPath(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool FolderExists(const std::string &folder)
{
    struct stat st{};
    return !folder.empty() && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameIgnoringCase(const std::string &a, const std::string &b) { return Upper(a) == Upper(b); }

std::string RecordingFile(const std::string &folder, int counter)
{
    // The number is padded to five digits: counter 42 gives "/REC-00042.avi". Even the longest int
    // fits in the 32 bytes.
    char name[32];
    std::snprintf(name, sizeof name, "/REC-%05d.avi", counter);
    return folder + name;
}

int ReadCounterFile(const std::string &path)
{
    std::string text;
    if (!engine::ReadWholeFile(path, &text))
        return 0;
    // ParseBounded accepts nothing after the digits, so the line end of a file holding "00042" is
    // cut first; base 10 then reads the zeros as plain digits and gives 42.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return ParseBounded(text, 0, 99999, 0);
}

bool WriteCounterFile(const std::string &path, int counter) { return engine::WritePrivateFile(path, std::to_string(counter)); }

/* ---- Channel Settings ---- */

BEGIN_MESSAGE_MAP(CChannelDlg, CSettingsDialog)
    ON_BN_CLICKED(IDC_CH_MANUAL, OnManual)
    ON_BN_CLICKED(IDC_CH_AUTOMATIC, OnAutomatic)
    ON_EN_CHANGE(IDC_CH_TURNING_TIME, OnFieldChange)
    ON_EN_CHANGE(IDC_CH_DESCRIPTION_1, OnFieldChange)
    ON_EN_CHANGE(IDC_CH_DESCRIPTION_2, OnFieldChange)
    ON_EN_CHANGE(IDC_CH_DESCRIPTION_3, OnFieldChange)
    ON_EN_CHANGE(IDC_CH_DESCRIPTION_4, OnFieldChange)
    ON_BN_CLICKED(IDC_CH_RESET, OnReset)
    ON_BN_CLICKED(IDC_CH_OK, OnOK)
    ON_BN_CLICKED(IDC_CH_STREAM_NONE, OnStreamNone)
    ON_BN_CLICKED(IDC_CH_STREAM_1, OnStream1)
    ON_BN_CLICKED(IDC_CH_STREAM_2, OnStream2)
END_MESSAGE_MAP()

namespace {
const int kDescriptionIds[4] = {IDC_CH_DESCRIPTION_1, IDC_CH_DESCRIPTION_2, IDC_CH_DESCRIPTION_3,
                                IDC_CH_DESCRIPTION_4};
} // namespace

CChannelDlg::CChannelDlg(CWnd *parent, std::string path) : CSettingsDialog(IDD_CHANNEL, parent), m_path(std::move(path))
{
}

// Serves both directions: UpdateData(FALSE) fills the controls, UpdateData(TRUE) reads and
// validates them. Each DDV check must directly follow the DDX of its field, since it reports on
// the control exchanged last.
void CChannelDlg::DoDataExchange(CDataExchange *dx)
{
    CSettingsDialog::DoDataExchange(dx);
    for (int i = 0; i < 4; ++i) {
        DDX_Text(dx, kDescriptionIds[i], m_descriptions[i]);
        DDV_MaxChars(dx, m_descriptions[i], static_cast<int>(engine::kChannelLineLimit));
    }
    DDX_Radio(dx, IDC_CH_MANUAL, m_mode);
    for (int i = 0; i < 4; ++i)
        DDX_Check(dx, IDC_CH_ACTIVE_1 + i, m_active[i]);
    DDX_Text(dx, IDC_CH_TURNING_TIME, m_turningTime);
    DDV_MinMaxInt(dx, m_turningTime, 1, 3600);
    DDX_Check(dx, IDC_CH_FAST_TURNING, m_fastTurning);
}

BOOL CChannelDlg::OnInitDialog()
{
    CSettingsDialog::OnInitDialog();
    // Any m_masterStream other than 1 or 2 shows as none. The stream handlers change the member at
    // once, without waiting for OK.
    CheckRadioButton(IDC_CH_STREAM_2, IDC_CH_STREAM_NONE,
                     m_masterStream == 1 ? IDC_CH_STREAM_1 : m_masterStream == 2 ? IDC_CH_STREAM_2 : IDC_CH_STREAM_NONE);
    // Entries 0 to 3 are the descriptions, 4 the mode, 5 the mask of active channels and 6 the
    // turning time; OnOK fills the same slots.
    m_values = {"", "", "", "", "1", "15", "1"};
    engine::ReadChannelSettings(m_values, m_path.c_str());
    for (int i = 0; i < 4; ++i)
        m_descriptions[i] = m_values[i].c_str();
    /* Values of a hand-edited file are taken only within their ranges. */
    m_mode = ParseBounded(m_values[4], 0, 3, 1) != 0 ? 1 : 0;
    // Bit i stands for channel i + 1: a mask of 5 ticks channels 1 and 3, and 15, also the
    // fallback, ticks all four.
    const int mask = ParseBounded(m_values[5], 0, 15, 15);
    for (int i = 0; i < 4; ++i)
        m_active[i] = (mask >> i) & 1;
    m_turningTime = ParseBounded(m_values[6], 1, 3600, 1);
    // A delay of 200 means normal turning and any other value fast turning; OnOK writes back just
    // 0 or 200.
    m_fastTurning = m_fastTurningDelay != 200;
    for (int id : kDescriptionIds)
        SendDlgItemMessage(id, EM_LIMITTEXT, engine::kChannelLineLimit);
    UpdateData(FALSE);
    EnableTurning(m_mode != 0);
    // Set last, since filling the edit fields raises their change notifications, and OnFieldChange
    // would then read half-filled controls back into the members.
    m_ready = true;
    return TRUE;
}

void CChannelDlg::EnableTurning(bool on)
{
    for (int id : {IDC_CH_ACTIVE_1, IDC_CH_ACTIVE_1 + 1, IDC_CH_ACTIVE_1 + 2, IDC_CH_ACTIVE_1 + 3, IDC_CH_TURNING_TIME,
                   IDC_CH_FAST_TURNING, IDC_CH_RESET})
        GetDlgItem(id)->EnableWindow(on ? TRUE : FALSE);
}

void CChannelDlg::OnManual() { EnableTurning(false); }
void CChannelDlg::OnAutomatic() { EnableTurning(true); }

void CChannelDlg::OnFieldChange()
{
    if (m_ready)
        UpdateData(TRUE);
}

void CChannelDlg::OnReset()
{
    if (m_resetSignalFilter)
        m_resetSignalFilter();
}

void CChannelDlg::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    for (int i = 0; i < 4; ++i)
        m_values[i] = m_descriptions[i].GetString();
    // Packs the ticks the way OnInitDialog unpacks them: channels 1 and 4 give 1 + 8 = 9.
    int mask = 0;
    for (int i = 0; i < 4; ++i)
        mask |= (m_active[i] != 0) << i;
    m_values[4] = std::to_string(m_mode);
    m_values[5] = std::to_string(mask);
    m_values[6] = std::to_string(m_turningTime);
    engine::WriteChannelSettings(m_values, m_path.c_str());
    m_fastTurningDelay = m_fastTurning ? 0 : 200;
    EndDialog(IDOK);
}

/* ---- timed snapshot settings ---- */

BEGIN_MESSAGE_MAP(CImageSettingsDlg, CSettingsDialog)
    ON_BN_CLICKED(IDC_IMG_SAME_PATH, OnSamePath)
    ON_BN_CLICKED(IDC_IMG_OWN_PATH, OnOwnPath)
    ON_BN_CLICKED(IDC_IMG_BROWSE, OnBrowse)
    ON_BN_CLICKED(IDC_IMG_OK, OnOK)
END_MESSAGE_MAP()

CImageSettingsDlg::CImageSettingsDlg(CWnd *parent, std::string default_path)
    : CSettingsDialog(IDD_IMAGE_SETTINGS, parent), m_defaultPath(std::move(default_path))
{
}

void CImageSettingsDlg::DoDataExchange(CDataExchange *dx)
{
    CSettingsDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_IMG_START, m_start);
    DDX_Control(dx, IDC_IMG_END, m_end);
    DDX_Control(dx, IDC_IMG_INTERVAL_SPIN, m_spin);
    DDX_Text(dx, IDC_IMG_INTERVAL, m_interval);
    DDV_MinMaxInt(dx, m_interval, 1, 3600);
    DDX_Radio(dx, IDC_IMG_SINGLE, m_mode);
    DDX_Radio(dx, IDC_IMG_SAME_PATH, m_ownPath);
    DDX_Text(dx, IDC_IMG_PATH, m_path);
    DDV_MaxChars(dx, m_path, 4095);
}

BOOL CImageSettingsDlg::OnInitDialog()
{
    CSettingsDialog::OnInitDialog();
    // The main window's value is one more than the interval shown: 301 shows as 300, and OnOK adds
    // the 1 back. A result outside 1 to 3600 becomes 300.
    m_interval = m_timerSnapInterval - 1;
    if (m_interval < 1 || m_interval > 3600)
        m_interval = 300;
    m_path = m_defaultPath.c_str();
    // The path alone decides which radio button is on: an empty path, or one equal to the default,
    // means the shared path. OnOK hands back no separate flag for it.
    m_ownPath = 0;
    const std::string own = m_timerSnapPath.GetString();
    if (!own.empty() && !SameIgnoringCase(own, m_defaultPath)) {
        m_ownPath = 1;
        m_path = own.c_str();
    }
    m_mode = m_timerSnapSequence != 0 ? 1 : 0;
    UpdateData(FALSE);
    m_spin.SetBuddy(GetDlgItem(IDC_IMG_INTERVAL));
    // The range goes in before the position, since an up-down control clamps a position to the
    // range it currently has.
    m_spin.SetRange32(1, 3600);
    m_spin.SetPos32(m_interval);
    const SYSTEMTIME start = DateOf(m_timerSnapStart), end = DateOf(m_timerSnapEnd);
    m_start.SetTime(&start);
    m_end.SetTime(&end);
    EnablePath(m_ownPath != 0);
    return TRUE;
}

void CImageSettingsDlg::EnablePath(bool on)
{
    GetDlgItem(IDC_IMG_PATH)->EnableWindow(on ? TRUE : FALSE);
    GetDlgItem(IDC_IMG_BROWSE)->EnableWindow(on ? TRUE : FALSE);
}

// Puts the default path back in the field too, because OnOK stores the field's text whichever
// radio button is on.
void CImageSettingsDlg::OnSamePath()
{
    EnablePath(false);
    SetDlgItemText(IDC_IMG_PATH, m_defaultPath.c_str());
}

void CImageSettingsDlg::OnOwnPath() { EnablePath(true); }

void CImageSettingsDlg::OnBrowse()
{
    /* The chosen file is only named here; nothing is deleted. */
    CFileDialog file(FALSE, "*.bmp", "TimerCap", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "BMP Files (*.bmp)|*.bmp|", this);
    if (file.DoModal() == IDOK)
        SetDlgItemText(IDC_IMG_PATH, file.GetPathName());
}

void CImageSettingsDlg::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    m_timerSnapInterval = m_interval + 1;
    m_timerSnapPath = m_path;
    SYSTEMTIME start{}, end{};
    m_start.GetTime(&start);
    m_end.GetTime(&end);
    // Both dates are cut to midnight, so the stored end is the start of its day. Dates picked in
    // reverse order are swapped rather than refused.
    m_timerSnapStart = MidnightOf(start);
    m_timerSnapEnd = MidnightOf(end);
    if (m_timerSnapStart > m_timerSnapEnd)
        std::swap(m_timerSnapStart, m_timerSnapEnd);
    m_timerSnapSequence = m_mode;
    EndDialog(IDOK);
}

/* ---- System settings ---- */

BEGIN_MESSAGE_MAP(CSystemDlg, CSettingsDialog)
    ON_EN_CHANGE(IDC_SYS_COUNTER, OnCounterChange)
    ON_EN_CHANGE(IDC_SYS_PATH, OnPathChange)
    ON_BN_CLICKED(IDC_SYS_BROWSE, OnBrowse)
END_MESSAGE_MAP()

CSystemDlg::CSystemDlg(CWnd *parent, std::string counter_path, std::string store_path)
    : CSettingsDialog(IDD_SYSTEM, parent), m_counterPath(std::move(counter_path)), m_storePath(std::move(store_path))
{
    m_escapeCancels = true;
}

void CSystemDlg::DoDataExchange(CDataExchange *dx)
{
    CSettingsDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_SYS_COUNTER, m_counter);
    DDV_MinMaxInt(dx, m_counter, 0, 99999);
    DDX_CBIndex(dx, IDC_SYS_SIZE, m_captureSizeIndex);
    DDX_Text(dx, IDC_SYS_PATH, m_path);
    DDV_MaxChars(dx, m_path, 4095);
    DDX_Text(dx, IDC_SYS_USER, m_user);
    DDV_MaxChars(dx, m_user, static_cast<int>(engine::kUserNameLimit));
    DDX_Text(dx, IDC_SYS_PASSWORD, m_password);
    DDV_MaxChars(dx, m_password, static_cast<int>(engine::kPasswordLimit));
    DDX_Text(dx, IDC_SYS_CONFIRM, m_confirm);
    DDV_MaxChars(dx, m_confirm, static_cast<int>(engine::kPasswordLimit));
    DDX_Text(dx, IDC_SYS_CURRENT_PASSWORD, m_current);
}

BOOL CSystemDlg::OnInitDialog()
{
    CSettingsDialog::OnInitDialog();
    m_path = m_recordPath;
    m_counter = ReadCounterFile(m_counterPath);
    // The list is filled before UpdateData, because DDX_CBIndex selects by position: 0 is 320x240,
    // 1 is 352x288 and 2 is 640x480.
    for (const char *size : {"320x240", "352x288", "640x480"})
        SendDlgItemMessage(IDC_SYS_SIZE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(size));
    if (m_captureSizeIndex < 0 || m_captureSizeIndex > 2)
        m_captureSizeIndex = 0;
    m_user = engine::ReadLoginStore(m_storePath).record.user.c_str();
    m_password = m_confirm = m_current = "";
    for (int id : {IDC_SYS_PASSWORD, IDC_SYS_CONFIRM, IDC_SYS_CURRENT_PASSWORD})
        SendDlgItemMessage(id, EM_LIMITTEXT, engine::kPasswordLimit);
    SendDlgItemMessage(IDC_SYS_USER, EM_LIMITTEXT, engine::kUserNameLimit);
    UpdateData(FALSE);
    m_ready = true;
    return TRUE;
}

// A new number does not touch m_custom: if "/v/REC-00005.avi" was typed with counter 5, changing
// the counter to 6 makes OnOK choose "/v/REC-00006.avi".
void CSystemDlg::OnCounterChange()
{
    if (m_ready)
        UpdateData(TRUE);
}

// Marks a typed path as custom unless it is the name the counter gives in that folder. With
// counter 7, "/v/REC-00007.avi" is not custom and "/v/gate.avi" is.
void CSystemDlg::OnPathChange()
{
    if (!m_ready || !UpdateData(TRUE))
        return;
    const std::string path = m_path.GetString();
    m_custom = !SameIgnoringCase(path, RecordingFile(FolderOfPath(path), m_counter));
}

void CSystemDlg::OnBrowse()
{
    if (!UpdateData(TRUE))
        return;
    const std::string proposed = RecordingFile(FolderOfPath(m_path.GetString()), m_counter);
    /* The chosen file is only named here; nothing is deleted. */
    CFileDialog file(FALSE, "*.avi", proposed.c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "AVI Files (*.avi)|*.avi|",
                     this);
    if (file.DoModal() != IDOK)
        return;
    const std::string chosen = file.GetPathName().GetString();
    // m_ready is dropped so that setting the text does not run OnPathChange; the path and m_custom
    // are set by hand just below.
    m_ready = false;
    SetDlgItemText(IDC_SYS_PATH, chosen.c_str());
    m_ready = true;
    m_path = chosen.c_str();
    m_custom = !SameIgnoringCase(chosen, RecordingFile(FolderOfPath(chosen), m_counter));
}

// Stores the recording values first, then goes through the account: the typed texts, the current
// password, the question and the write. Pressing OK again after a refusal runs the whole sequence
// anew.
void CSystemDlg::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    const std::string path = m_path.GetString(), folder = FolderOfPath(path);
    if (!FolderExists(folder)) {
        Say(kNoFolder, 0, MB_OK | MB_ICONWARNING | MB_TASKMODAL);
        return;
    }
    const std::string numbered = RecordingFile(folder, m_counter);
    m_recordPath = numbered.c_str();
    m_recordPathCustom = false;
    // m_custom was judged when the path last changed and the counter may have moved since, so the
    // names are compared once more. A path that now equals the numbered name is not custom.
    if (m_custom && !SameIgnoringCase(path, numbered)) {
        m_recordPath = path.c_str();
        m_recordPathCustom = true;
    }
    WriteCounterFile(m_counterPath, m_counter);
    m_recordingChanged = true;

    const engine::LoginStoreRead store = engine::ReadLoginStore(m_storePath);
    const std::string user = m_user.GetString(), password = m_password.GetString();
    if (const char *problem = engine::UserNameProblem(user)) {
        Say(problem, IDC_SYS_USER);
        return;
    }
    // Text in either field counts as a new password, so filling in just the confirmation is caught
    // below instead of ignored.
    const bool new_password = !password.empty() || m_confirm.GetLength() > 0;
    if (new_password) {
        if (const char *problem = engine::PasswordProblem(password)) {
            Say(problem, IDC_SYS_PASSWORD);
            return;
        }
        if (m_password != m_confirm) {
            Say("Invalid Confirm Password !!", IDC_SYS_CONFIRM);
            return;
        }
    }
    const bool ready = store.state == engine::LoginStoreState::Ready;
    if (ready && !new_password && engine::SameUserName(user, store.record.user)) {
        EndDialog(IDOK);
        return;
    }
    /* A change of the account: the current password first. */
    if (ready && !engine::CheckPassword(store.record, m_current.GetString())) {
        Say(m_current.GetLength() == 0 ? "Please Input the Current Password !" : "Invalid Current Password !!",
            IDC_SYS_CURRENT_PASSWORD);
        return;
    }
    // Without a ready store there is no current password to check or to keep, so a new one is
    // required.
    if (!ready && !new_password) {
        Say(engine::PasswordProblem(""), IDC_SYS_PASSWORD);
        return;
    }
    if (Say("Do you really want to change the User&Password?\r\n\r\n", 0, MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL) !=
        IDYES)
        return;
    // The store is written with name and password together. A change of name alone gets here just
    // with a ready store, so the current password has passed CheckPassword and is written again.
    const std::string kept = new_password ? password : std::string(m_current.GetString());
    if (!engine::WriteLoginStore(m_storePath, kept, user)) {
        const std::string text = "The account could not be stored in \"" + m_storePath + "\".";
        Say(text.c_str(), 0, MB_OK | MB_ICONWARNING);
        return;
    }
    EndDialog(IDOK);
}

/* ---- Record settings ---- */

BEGIN_MESSAGE_MAP(CRecordDlg, CSettingsDialog)
    ON_CBN_SELCHANGE(IDC_REC_VIDEO_COMPRESSOR, OnVideoChange)
    ON_BN_CLICKED(IDC_REC_AUDIO_MONITOR, OnAudioMonitor)
    ON_BN_CLICKED(IDC_REC_CHANNEL_SETTINGS, OnChannelSettings)
    ON_BN_CLICKED(IDC_REC_SYSTEM_SETTINGS, OnSystemSettings)
END_MESSAGE_MAP()

CRecordDlg::CRecordDlg(CWnd *parent, std::string counter_path)
    : CSettingsDialog(IDD_RECORD, parent), m_counterPath(std::move(counter_path))
{
    m_escapeCancels = true;
}

void CRecordDlg::DoDataExchange(CDataExchange *dx)
{
    CSettingsDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_REC_VIDEO_COMPRESSOR, m_video);
    DDX_Control(dx, IDC_REC_AUDIO_DEVICE, m_devices);
    DDX_Control(dx, IDC_REC_AUDIO_COMPRESSOR, m_audio);
    DDX_Text(dx, IDC_REC_PATH, m_path);
    DDV_MaxChars(dx, m_path, 4095);
}

BOOL CRecordDlg::OnInitDialog()
{
    CSettingsDialog::OnInitDialog();
    m_path = m_recordPath;
    UpdateData(FALSE);
    CComboBox *video = &m_video, *devices = &m_devices, *audio = &m_audio;
    m_graph.EnumVideoCompressors(video->m_hWnd);
    SelectPreferred(*video, "VUVIZ INDEO(R)");
    // "None" gives an audio list an entry to select when the enumeration fails or finds nothing.
    // Without a device the monitor button is disabled too.
    if (!m_graph.EnumAudioDevices(devices->m_hWnd) || devices->GetCount() == 0) {
        devices->ResetContent();
        devices->AddString("None");
        GetDlgItem(IDC_REC_AUDIO_MONITOR)->EnableWindow(FALSE);
        m_audioMonitor = false;
    }
    m_audioDeviceIndex = 0;
    devices->SetCurSel(0);
    if (!m_graph.EnumAudioCompressors(audio->m_hWnd) || audio->GetCount() == 0) {
        audio->ResetContent();
        audio->AddString("None");
    }
    SelectPreferred(*audio, "PCM");
    // An index handed in overrides the preferred entry when it lies within the list. 0 counts as
    // such an index, so the preference stands just for a negative or too large one.
    if (m_videoCompressorIndex >= 0 && m_videoCompressorIndex < video->GetCount())
        video->SetCurSel(m_videoCompressorIndex);
    if (m_audioCompressorIndex >= 0 && m_audioCompressorIndex < audio->GetCount())
        audio->SetCurSel(m_audioCompressorIndex);
    if (m_audioDeviceIndex >= 0 && m_audioDeviceIndex < devices->GetCount())
        devices->SetCurSel(m_audioDeviceIndex);
    return TRUE;
}

void CRecordDlg::OnVideoChange() { UpdateData(TRUE); }

void CRecordDlg::OnAudioMonitor()
{
    m_audioMonitor = !m_audioMonitor;
    if (m_toggleAudioMonitor)
        m_toggleAudioMonitor();
    SetDlgItemText(IDC_REC_AUDIO_MONITOR, m_audioMonitor ? "Disable audio" : "Enable audio");
}

void CRecordDlg::OnChannelSettings()
{
    if (m_channelSettings)
        m_channelSettings();
}

void CRecordDlg::OnSystemSettings()
{
    if (!UpdateData(TRUE) || !m_systemSettings)
        return;
    // The callback edits a copy, so a cancelled System settings leaves the path alone. After OK
    // both m_recordPath and the field change, and OnOK then sees no edit by hand.
    CString record_path = m_path;
    if (m_systemSettings(record_path)) {
        m_recordPath = record_path;
        SetDlgItemText(IDC_REC_PATH, record_path);
    }
}

void CRecordDlg::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    m_videoCompressorIndex = m_video.GetCurSel();
    m_audioCompressorIndex = m_audio.GetCurSel();
    m_audioDeviceIndex = m_devices.GetCurSel();
    const std::string path = m_path.GetString(), folder = FolderOfPath(path);
    if (!FolderExists(folder)) {
        MessageBox(kNoFolder, "Varrowin Video Center", MB_OK | MB_ICONWARNING | MB_TASKMODAL);
        return;
    }
    // A path is custom when it was edited here, or when it came in unedited but is not the
    // counter's name. With counter 7 and "/v/REC-00007.avi" unedited, m_recordPathCustom stays as
    // handed in.
    if (!SameIgnoringCase(path, m_recordPath.GetString())) {
        m_recordPath = path.c_str();
        m_recordPathCustom = true;
    } else if (!SameIgnoringCase(path, RecordingFile(folder, ReadCounterFile(m_counterPath)))) {
        /* The name the recording would get from the counter, as recordings
         * are written. */
        m_recordPath = path.c_str();
        m_recordPathCustom = true;
    }
    EndDialog(IDOK);
}
