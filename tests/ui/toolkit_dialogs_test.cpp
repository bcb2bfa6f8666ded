// Message boxes and file dialogs as Qt shows them (no dialog hook), driven by
// keys through the layer's input path while they run their own loops: keys
// reach the box or the dialog, not the window of ours that owns it; Enter and
// Space answer a box once; the save dialog's chosen type decides the
// extension, each type is listed once, and a file that is there is replaced
// only after the question.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dialog_robot.h"
#include "ui/afxwin.h"
#include "ui/commdlg.h"
#include "ui/dialoghook.h"
#include "ui/resource.h"
#include "ui/test.h"

namespace {

void Type(const char *text)
{
    for (const char *c = text; *c != '\0'; ++c)
        UiTestKey(std::toupper(static_cast<unsigned char>(*c)));
}

// ---- message boxes ----

enum { kAsking = 600, kField = 1001 };
const UI_CONTROL_TEMPLATE kAskControls[] = {
    {"Edit", "", kField, 10, 10, 150, 20, WS_VISIBLE | WS_TABSTOP, 0},
    {"Button", "OK", IDOK, 10, 40, 80, 24, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {"Button", "Cancel", IDCANCEL, 100, 40, 80, 24, WS_VISIBLE | WS_TABSTOP, 0},
};
const UI_DIALOG_TEMPLATE kAskDialogs[] = {{kAsking, UI_LANG_ENGLISH, "Login", 200, 80,
                                           WS_POPUP | WS_CAPTION | DS_MODALFRAME, nullptr, 8, kAskControls, 3}};

// A dialog whose OK refuses with a message box, as a login refuses a wrong
// password: each box it opens is counted.
class CAskingDlg : public CDialog {
public:
    CAskingDlg() : CDialog(kAsking, nullptr) {}
    UINT type = MB_OK;
    std::vector<int> answers;

protected:
    void OnOK() override { answers.push_back(::MessageBox(m_hWnd, "Invalid Password !!", "Tessavue", type)); }
};

struct BoxCase {
    const char *name;
    UINT type;
    int key;
    int answer;
};

void PrintTo(const BoxCase &c, std::ostream *os) { *os << c.name; }

class MessageBoxKeysTest : public ::testing::TestWithParam<BoxCase> {
protected:
    static void SetUpTestSuite() { UiAddDialogs(kAskDialogs, 1); }
    void TearDown() override { UiTestSetModalHook(nullptr, nullptr); }
};

TEST_P(MessageBoxKeysTest, AKeyAnswersTheBoxOnce)
{
    const BoxCase &c = GetParam();
    CAskingDlg dialog;
    dialog.type = c.type;
    orvtest::DialogRobot robot;
    std::string shown;
    robot.When<QMessageBox>([&](QMessageBox &box) {
        shown = box.text().toStdString();
        UiTestKey(c.key);
    });
    static std::function<void(CAskingDlg &)> script;
    script = [&](CAskingDlg &d) {
        robot.Start();
        d.GetDlgItem(kField)->SetFocus();
        UiTestKey(VK_RETURN); /* the dialog's OK: one box */
        d.EndDialog(IDCANCEL);
    };
    UiTestSetModalHook([](void *context, HWND) { script(*static_cast<CAskingDlg *>(context)); }, &dialog);
    dialog.DoModal();
    EXPECT_TRUE(robot.Done()) << "the box was answered by the key";
    EXPECT_EQ(shown, "Invalid Password !!");
    EXPECT_EQ(dialog.answers, std::vector<int>{c.answer}) << "one box, answered by the key";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MessageBoxKeysTest,
    ::testing::Values(BoxCase{"EnterOnOk", MB_OK | MB_ICONHAND, VK_RETURN, IDOK},
                      BoxCase{"SpaceOnOk", MB_OK, VK_SPACE, IDOK},
                      BoxCase{"EscapeOnOk", MB_OK, VK_ESCAPE, IDOK},
                      BoxCase{"EnterTakesTheFirstButton", MB_YESNO, VK_RETURN, IDYES},
                      BoxCase{"EnterTakesTheButtonTheTypeNames", MB_YESNO | MB_DEFBUTTON2, VK_RETURN, IDNO},
                      BoxCase{"EscapeCancels", MB_OKCANCEL, VK_ESCAPE, IDCANCEL}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// ---- the save dialog ----

class SaveDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char made[] = "/tmp/ui-save-XXXXXX";
        ASSERT_NE(::mkdtemp(made), nullptr);
        folder_ = made;
        owner_ = CreateWindowEx(0, "#32770", "Tessavue", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                                nullptr, nullptr);
        ASSERT_NE(owner_, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(owner_);
        for (const char *name : {"shot.bmp", "shot.jpg"})
            ::unlink((folder_ + "/" + name).c_str());
        ::rmdir(folder_.c_str());
    }
    /* The viewer's Snap Shot dialog, with a third type whose name shows no patterns. */
    BOOL Save()
    {
        std::snprintf(file_, sizeof file_, "SnapCap");
        ofn_ = OPENFILENAME{};
        ofn_.lStructSize = sizeof ofn_;
        ofn_.hwndOwner = owner_;
        ofn_.lpstrFilter = "JPG Files (*.jpg)\0*.jpg\0BMP Files (*.bmp)\0*.bmp\0Pictures\0*.jpg;*.bmp\0\0";
        ofn_.lpstrFile = file_;
        ofn_.nMaxFile = sizeof file_;
        ofn_.lpstrInitialDir = folder_.c_str();
        ofn_.lpstrDefExt = "*.jpg";
        ofn_.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
        robot_->Start();
        BOOL chosen = GetSaveFileName(&ofn_);
        EXPECT_TRUE(robot_->Done());
        robot_ = std::make_unique<orvtest::DialogRobot>();
        return chosen;
    }
    static void ChooseType(QFileDialog &dialog, int downs)
    {
        auto *types = dialog.findChild<QComboBox *>("fileTypeCombo");
        ASSERT_NE(types, nullptr);
        types->setFocus(); /* as a click on the list would */
        for (int i = 0; i < downs; ++i)
            UiTestKey(VK_DOWN);
    }
    std::string folder_;
    HWND owner_ = nullptr;
    char file_[4096] = "";
    OPENFILENAME ofn_{};
    std::unique_ptr<orvtest::DialogRobot> robot_ = std::make_unique<orvtest::DialogRobot>();
};

TEST_F(SaveDialogTest, ATypedNameTakesTheChosenTypesExtension)
{
    struct Case {
        int downs;
        const char *file;
        DWORD type;
    };
    for (const Case &c : {Case{0, "/shot.jpg", 1}, Case{1, "/shot.bmp", 2}, Case{2, "/shot.jpg", 3}}) {
        std::vector<std::string> listed;
        robot_->When<QFileDialog>([&](QFileDialog &dialog) {
            auto *types = dialog.findChild<QComboBox *>("fileTypeCombo");
            for (int i = 0; types != nullptr && i < types->count(); ++i)
                listed.push_back(types->itemText(i).toStdString());
            Type("shot");
            ChooseType(dialog, c.downs);
            UiTestKey(VK_RETURN);
        });
        ASSERT_TRUE(Save()) << c.file;
        EXPECT_EQ(std::string(file_), folder_ + c.file);
        EXPECT_EQ(ofn_.nFilterIndex, c.type);
        EXPECT_EQ(listed, (std::vector<std::string>{"JPG Files (*.jpg)", "BMP Files (*.bmp)", "Pictures (*.jpg *.bmp)"}))
            << "each type once, each pattern once";
    }
}

TEST_F(SaveDialogTest, EscapeClosesTheDialogAndLeavesTheBufferAsItWas)
{
    robot_->When<QFileDialog>([](QFileDialog &) {
        Type("shot");
        UiTestKey(VK_ESCAPE);
    });
    EXPECT_FALSE(Save());
    EXPECT_STREQ(file_, "SnapCap");
}

// The question comes for the name with its extension; No goes back to the
// dialog, Yes takes the name.
TEST_F(SaveDialogTest, AFileThereIsReplacedOnlyAfterTheQuestion)
{
    FILE *there = std::fopen((folder_ + "/shot.bmp").c_str(), "w");
    ASSERT_NE(there, nullptr);
    std::fclose(there);
    std::vector<std::string> questions;
    auto name_and_bmp = [](QFileDialog &dialog) {
        Type("shot");
        ChooseType(dialog, 1);
        UiTestKey(VK_RETURN);
    };
    robot_->When<QFileDialog>(name_and_bmp);
    robot_->When<QMessageBox>([&](QMessageBox &box) {
        questions.push_back(box.text().toStdString());
        UiTestKey(VK_RETURN); /* No is the default: nothing is replaced by accident */
    });
    robot_->When<QFileDialog>([](QFileDialog &) { UiTestKey(VK_RETURN); });
    robot_->When<QMessageBox>([&](QMessageBox &box) {
        questions.push_back(box.text().toStdString());
        UiTestKey('Y');
    });
    ASSERT_TRUE(Save());
    EXPECT_EQ(std::string(file_), folder_ + "/shot.bmp");
    const std::string question = "shot.bmp already exists.\nDo you want to replace it?";
    EXPECT_EQ(questions, (std::vector<std::string>{question, question}));
}

} // namespace
