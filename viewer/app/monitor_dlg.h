/* "Monitor Settings": what the main window does on motion (scan for the
 * object, sound the alarm, capture a still) and the choice and preview of
 * the alarm sound, which plays at most 3.5 s. */
#ifndef VISTREL_APP_MONITOR_DLG_H
#define VISTREL_APP_MONITOR_DLG_H

#include <functional>
#include <string>

#include "settings_dialog.h"

class CMonitorDlg : public CSettingsDialog {
public:
    static constexpr UINT kPreviewTimer = 10, kPreviewLength = 3500;

    /* The folder of the default motion picture. */
    CMonitorDlg(CWnd *parent, std::string folder);
    ~CMonitorDlg() override;

    BOOL OnInitDialog() override;
    void OnOK() override;

    /* In and out: the main window's values. */
    BYTE m_monitorMode = 255;
    CString m_motionPicturePath, m_alarmSoundPath;
    /* The main window's player: a new player on the path, play from the
     * start, stop. */
    std::function<void(const CString &path)> m_openSound;
    std::function<void()> m_playSound, m_stopSound;

    int m_scan = 0, m_sound = 0, m_still = 0;
    CString m_path;

protected:
    void DoDataExchange(CDataExchange *dx) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    void OnScan();
    void OnSound();
    void OnStill();
    void OnPlay();
    void OnBrowse();
    DECLARE_MESSAGE_MAP()

private:
    void StopPreview();
    void EnableSound(bool on);
    void EnableStill(bool on);
    CString SelectedSound() const;
    std::string m_folder;
    bool m_previewing = false;
};

#endif
