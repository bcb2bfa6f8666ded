// A test's hands while dialogs run loops of their own: steps run on the
// window thread from Qt timers, so they go on inside any nested loop (a
// message box opened by a dialog's OK, a file dialog opened by a button).
// Each step waits (at most 3 s of polling) until its window is up, then
// acts. Whatever is still open a while after the last step is closed, so a
// fault ends the test instead of hanging it; Done() then says no. The steps
// stop with the robot. Header-only, for tests that link Qt Widgets.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

#include "ui/dialoghook.h"

namespace orvtest {

class DialogRobot {
public:
    DialogRobot() = default;
    DialogRobot(const DialogRobot &) = delete;
    DialogRobot &operator=(const DialogRobot &) = delete;
    ~DialogRobot() { state_->stopped = true; }

    // Acts once `ready` holds.
    void When(std::function<bool()> ready, std::function<void()> act)
    {
        state_->steps.push_back(Step{std::move(ready), std::move(act)});
    }

    // Acts on a Qt dialog of the kind once it is the active modal window
    // and has the focus.
    template <class Dialog>
    void When(std::function<void(Dialog &)> act)
    {
        auto shown = std::make_shared<Dialog *>(nullptr);
        When(
            [shown] {
                auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
                if (dialog == nullptr || !dialog->isVisible())
                    return false;
                QWidget *focus = QApplication::focusWidget();
                if (focus == nullptr || focus->window() != dialog) {
                    /* Qt's off-screen platform does not give the focus back
                     * when a box over the dialog closes. */
                    dialog->activateWindow();
                    return false;
                }
                *shown = dialog;
                return true;
            },
            [shown, act] { act(**shown); });
    }

    // What every step waits for besides its own condition (say, the window
    // system's focus where Qt's is, before real keys are sent).
    void Require(std::function<bool()> also) { state_->also = std::move(also); }

    // What closes a window of the program's own left open by a fault (Qt's
    // dialogs are closed anyway).
    void CloseWith(std::function<bool()> close) { state_->close = std::move(close); }

    void Start() { Poll(state_, 0); }

    // Every step acted, and nothing was left open for the robot to close.
    bool Done() const { return state_->steps.empty() && !state_->forced; }
    // No step left: all acted, or the robot gave up on one.
    bool Finished() const { return state_->steps.empty(); }
    // How many steps acted (where a stuck plan stopped).
    size_t Acted() const { return state_->acted; }

private:
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    struct State {
        std::deque<Step> steps;
        bool stopped = false;
        bool forced = false;
        size_t acted = 0;
        std::function<bool()> close; /* true: it closed one */
        std::function<bool()> also;
    };

    static void Poll(const std::shared_ptr<State> &state, int tries)
    {
        QTimer::singleShot(10, [state, tries] {
            if (state->stopped)
                return;
            if (state->steps.empty()) {
                if (tries < 50)
                    return Poll(state, tries + 1);
                /* Left open by a fault: close it. */
                if (auto *open = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                    state->forced = true;
                    UiCancelMessageBoxes();
                    open->reject();
                } else if (state->close && state->close()) {
                    state->forced = true;
                }
                return Poll(state, 0);
            }
            if (tries > 300) {
                state->steps.clear();
                state->forced = true;
                return Poll(state, 0);
            }
            if (!state->steps.front().ready() || (state->also && !state->also()))
                return Poll(state, tries + 1);
            std::function<void()> act = std::move(state->steps.front().act);
            state->steps.pop_front();
            ++state->acted;
            Poll(state, 0); /* first: the action may open a dialog with a loop of its own */
            act();
        });
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace orvtest
