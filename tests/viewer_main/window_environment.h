#pragma once
// What every test of the viewer's windows runs under, set up before a test
// and put back after it: message boxes through `box`, modal loops through
// `modal`, no capture device unless the test adds one, the automatic virtual
// clock, a fresh splash progress and the component objects initialised (the
// real preview start initialises them; a scripted one does not).
#include "kernel/ke.h"
#include "media/test.h"
#include "splash_dlg.h"
#include "ui/dialoghook.h"
#include "ui/shellapi.h"
#include "ui/test.h"

namespace windowtest {

class WindowEnvironment {
public:
    void Enter(UI_DIALOG_HOOK box, UI_MODAL_HOOK modal)
    {
        UiSetDialogHook(box, nullptr);
        previous_hook_ = UiTestSetModalHook(modal, nullptr);
        MediaTestSetCategory(CLSID_VideoInputDeviceCategory, nullptr, 0);
        KeTestSetClockMode(KeClockAuto);
        CSplashDlg::progress() = CSplashDlg::Progress{};
        CoInitialize(nullptr);
    }

    void Leave()
    {
        CoUninitialize();
        KeTestSetClockMode(KeClockReal);
        UiTestSetModalHook(previous_hook_, nullptr);
        UiSetDialogHook(nullptr, nullptr);
        UiTestSetTrayAvailable(-1);
        MediaTestResetEnumerator();
        CoTestResetClasses();
    }

private:
    UI_MODAL_HOOK previous_hook_ = nullptr;
};

}  // namespace windowtest
