// The registered application's command: split first, then substituted, so
// neither the driver key nor the GUID can add or change arguments.
#include <gtest/gtest.h>

#include "command_template.h"

namespace orvsrv {
namespace {

// The C++ literal doubles the backslash, so the key itself holds a single one before its four
// digits. The bad-key cases below change one character of this form.
const std::string kKey = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
const std::string kGuid = "{A5A8C1E5-3B1C-4F4E-9C0A-0E2B1F3C4D5E}";

// One row of the table. The error decides how a row is judged: argv is compared only when it is
// None, so refusal rows leave it as {}.
struct Case {
    const char *name;
    std::string command_template, key, guid;
    CommandError error;
    std::vector<std::string> argv;  // program first
};

class Template : public ::testing::TestWithParam<Case> {};

TEST_P(Template, BuildsTheArgumentVector)
{
    const Case &c = GetParam();
    Command command;
    // The error code is compared for refusals as well as successes. A mismatch ends this case
    // here, since the checks below depend on which outcome was expected.
    ASSERT_EQ(BuildCommand(c.command_template, c.key, c.guid, &command), c.error) << c.name;
    if (c.error != CommandError::None) {
        // A refusal must leave no program behind, even when the fault lies in a later word:
        // "/bin/app %3" has a usable first word, yet program has to stay empty.
        EXPECT_TRUE(command.program.empty());
        return;
    }
    // Program and arguments are joined again so that one comparison covers content, order and
    // count. An empty argument, written "" in the template, must therefore survive as an element
    // of its own.
    std::vector<std::string> argv{command.program};
    argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
    EXPECT_EQ(argv, c.argv) << c.name;
}

// One character over the template limit. As the GUID it also lacks braces, yet TooLong is
// expected, so length has to be reported ahead of form.
const std::string kLong(kMaxTemplate + 1, 'a');

// Backslashes are special only before a quote. Unescaped, the "escaped quote" template reads \"x\"
// \\"y z": each \" yields a plain quote, while \\" yields one backslash and then opens a quoted
// stretch, giving "x" and \y z. In a\b\\c no quote follows, so all of them stay. Likewise %%1 must
// end as the text %1 and not be substituted again.
INSTANTIATE_TEST_SUITE_P(
    Cases, Template,
    ::testing::Values(
        Case{"usual", "/usr/bin/still /StiDevice:%1 /StiEvent:%2", kKey, kGuid, CommandError::None,
             {"/usr/bin/still", "/StiDevice:" + kKey, "/StiEvent:" + kGuid}},
        // each placeholder takes its own value wherever it stands
        Case{"2 before 1", "/bin/app %2 %1", kKey, kGuid, CommandError::None, {"/bin/app", kGuid, kKey}},
        Case{"twice and joined", "/bin/app %1%2 -k=%1", kKey, kGuid, CommandError::None,
             {"/bin/app", kKey + kGuid, "-k=" + kKey}},
        Case{"percent", "/bin/app 100%% %%1", kKey, kGuid, CommandError::None, {"/bin/app", "100%", "%1"}},
        Case{"unknown", "/bin/app %3", kKey, kGuid, CommandError::UnknownPlaceholder, {}},
        Case{"unknown letter", "/bin/app %s", kKey, kGuid, CommandError::UnknownPlaceholder, {}},
        Case{"trailing percent", "/bin/app 50%", kKey, kGuid, CommandError::UnknownPlaceholder, {}},
        Case{"percent in program", "/bin/%x %1", kKey, kGuid, CommandError::UnknownPlaceholder, {}},
        // a quote between "%" and its character: the split would join them
        Case{"quote inside a placeholder", "/bin/app \"%\"2", kKey, kGuid, CommandError::UnknownPlaceholder, {}},
        Case{"quotes around a placeholder's character", "/bin/app %\"1\"", kKey, kGuid,
             CommandError::UnknownPlaceholder, {}},
        Case{"quoted program with spaces", "\"/opt/Still Image/scan app\" \"%1\" %2", kKey, kGuid,
             CommandError::None, {"/opt/Still Image/scan app", kKey, kGuid}},
        Case{"quoted argument with spaces", "/bin/app \"a b\"c \"\" d", kKey, kGuid, CommandError::None,
             {"/bin/app", "a bc", "", "d"}},
        Case{"escaped quote", "/bin/app \\\"x\\\" \\\\\"y z\"", kKey, kGuid, CommandError::None,
             {"/bin/app", "\"x\"", "\\y z"}},
        Case{"backslashes kept", "/bin/app a\\b\\\\c", kKey, kGuid, CommandError::None, {"/bin/app", "a\\b\\\\c"}},
        Case{"unclosed quote", "\"/bin/app %1", kKey, kGuid, CommandError::UnclosedQuote, {}},
        Case{"blank", "  \t ", kKey, kGuid, CommandError::Empty, {}},
        Case{"relative program", "app %1", kKey, kGuid, CommandError::RelativeProgram, {}},
        Case{"program from the key", "%1 x", kKey, kGuid, CommandError::RelativeProgram, {}},
        Case{"over-long template", "/bin/" + kLong, kKey, kGuid, CommandError::TooLong, {}},
        Case{"over-long key", "/bin/app %1", kKey + kLong, kGuid, CommandError::TooLong, {}},
        Case{"over-long guid", "/bin/app %2", kKey, kLong, CommandError::TooLong, {}},
        // the values are checked, so nothing of them can reach the command unchecked
        Case{"key with a blank", "/bin/app %1", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\00 0", kGuid,
             CommandError::BadDriverKey, {}},
        Case{"key with a quote", "/bin/app %1", "\"6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000", kGuid,
             CommandError::BadDriverKey, {}},
        Case{"guid with a blank", "/bin/app %2", kKey, "{A5A8C1E5-3B1C-4F4E-9C0A-0E2B1F3C4D5 }",
             CommandError::BadGuid, {}},
        Case{"guid without braces", "/bin/app %2", kKey, "A5A8C1E5-3B1C-4F4E-9C0A-0E2B1F3C4D5E",
             CommandError::BadGuid, {}}),
    [](const ::testing::TestParamInfo<Case> &param) {
        // GoogleTest accepts only letters, digits and underscores here, and names must be unique:
        // "2 before 1" becomes "2_before_1". Two case names differing only in punctuation would
        // collide.
        std::string name = param.param.name;
        // The cast below matters because isalnum is undefined for negative values other than EOF,
        // which a plain char can hold.
        for (char &c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

} // namespace
} // namespace orvsrv
