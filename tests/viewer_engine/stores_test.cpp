// The alert settings file and the login store: both forms of each, the
// migration of the old one, the sealed mail password and the refusals; the
// per-user folders; which finished recordings got no frame.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/alert_settings.h"
#include "engine/login_store.h"
#include "engine/recording_file.h"
#include "engine/user_folders.h"
#include "jpeg_support.h"

namespace {

using namespace engine;
using enginetest::ReadFile;
using enginetest::ScratchDir;
using enginetest::WriteFile;

// Only the permission bits are kept, so the file type bits of st_mode do not spoil a comparison
// with 0600 or 0700.
mode_t ModeOf(const std::string &path)
{
    // Value-initialised because the result of stat is not checked: for a missing file the mode
    // then reads 0, which fails a comparison with 0600 or 0700 instead of comparing garbage.
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// The old form of the alert file: 10 for a line feed, nibbles swapped otherwise.
std::string OldAlertFile(std::string_view text)
{
    std::string file;
    for (const char c : text) {
        const auto b = static_cast<uint8_t>(c);
        // The shifts work on int, so the cast back to uint8_t drops what the left shift pushes
        // above bit 7. 'A' is 0x41 and becomes 0x14, written as 20; '1' is 0x31 and becomes 0x13,
        // written as 19. The conditional yields an int, so to_string writes a number and not a
        // character.
        file += std::to_string(c == '\n' ? 10 : static_cast<uint8_t>((b << 4) | (b >> 4))) + "\r\n";
    }
    return file;
}

// ---- alert settings ----

}  // namespace

namespace engine {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// AlertSettings and not in the unnamed one. The password and the trusted certificate are not
// printed: two settings that differ only there look alike in a failure message.
void PrintTo(const AlertSettings &s, std::ostream *os)
{
    *os << "{" << s.smtpServer << "|" << s.smtpUser << "|" << s.sendTo << "|" << s.subject << "|";
    for (int v : {s.mailOnMotion, s.soundOnMotion, s.stillOnMotion, s.mailOnSignalLoss, s.soundOnSignalLoss,
                  s.signalSensitivity, s.motionSensitivity, s.autoLogout})
        *os << v << ",";
    *os << s.autoLogoutMinutes << "|" << s.smtpPort << "|" << static_cast<int>(s.security) << "}";
}
}  // namespace engine

namespace {

TEST(AlertCodec, TheOldFormsBytesAreTheNibbleSwapsAndTheLineFeedIsTen)
{
    // Fixed numbers check the helper itself first, since the later tests build their old files
    // with it and would otherwise only compare one conversion with its inverse.
    EXPECT_EQ(OldAlertFile("A1\n"), "20\r\n19\r\n10\r\n");
    std::string text;
    AlertFileForm form;
    ASSERT_TRUE(DecodeAlertFile("20\r\n19\r\n10\r\n", &text, &form));
    EXPECT_EQ(form, AlertFileForm::Old);
    EXPECT_EQ(text, "A1\n");
    /* In the old form 0xA0 and the line feed share the number 10. */
    ASSERT_TRUE(DecodeAlertFile(OldAlertFile("x\xA0y"), &text, &form));
    EXPECT_EQ(text, "x\ny");
    /* A 0 ends the old form; a token that is no byte stops the reader. */
    ASSERT_TRUE(DecodeAlertFile("20 0 19", &text, &form));
    // Blanks separate the numbers as well as line ends do. The 20 gives 'A', the 0 ends the text
    // with success, and the 19 behind it is not read.
    EXPECT_EQ(text, "A");
    EXPECT_FALSE(DecodeAlertFile("20 19 x 20", &text, &form));
    // A failed decode still leaves what was read before the bad token in the output, so a caller
    // has to look at the return value and not at the text.
    EXPECT_EQ(text, "A1");
    // 256 is one more than a byte can hold; it is refused and not wrapped round to 0.
    EXPECT_FALSE(DecodeAlertFile("20 256", &text, &form));
}

TEST(AlertCodec, TheCurrentFormKeepsEveryByteApartAndHasNoLengthCap)
{
    // The explicit lengths matter for the last sample: it holds a zero byte as its fourth of 8,
    // and without the length the string would end after three. The first holds both a line feed
    // and 0xA0, the pair that the old form cannot tell apart.
    const std::string samples[] = {
        std::string("line\nbreak\xA0nbsp", 15), "\xe4\xb8\xad\xe6\x96\x87 subject", std::string(3000, 'z'),
        std::string("\x01\x7f\xff\x00 end", 8)};
    for (const std::string &text : samples) {
        const std::string file = EncodeAlertFile(text);
        EXPECT_EQ(file.substr(0, 4), "ZV2\n");
        std::string back;
        AlertFileForm form;
        ASSERT_TRUE(DecodeAlertFile(file, &back, &form));
        EXPECT_EQ(form, AlertFileForm::Current);
        EXPECT_EQ(back, text);
    }
}

// The old text has one value to a line: five texts (server, user, password, recipient, subject),
// then nine numbers that end with the two sensitivities, the logout switch and its minutes. A
// value is found by its line alone, so an empty text still needs its line feed.
TEST(AlertParse, TheOldTextIsReadCharacterByCharacterWithItsRangesChecked)
{
    struct Case {
        const char *text;
        AlertSettings want;
    };
    AlertSettings defaults;
    AlertSettings typical = defaults;
    typical.smtpServer = "mail.example.org";
    typical.smtpUser = "cam";
    typical.sendTo = "ops@example.org";
    typical.subject = "Door";
    typical.mailOnMotion = 1;
    typical.stillOnMotion = 1;
    typical.soundOnSignalLoss = 0;
    typical.signalSensitivity = 5;
    typical.motionSensitivity = 1;
    typical.autoLogout = 0;
    typical.autoLogoutMinutes = 42;
    // In this case 7, 2, 9 and 3 are no switch values, 9 and 0 are no sensitivities and 0 is no
    // number of minutes, so those fields stay as they were. The single 0 among the switches is
    // valid and replaces the default 1.
    AlertSettings checked = defaults; /* out-of-range values keep their defaults */
    // An empty subject line counts as a value: it replaces the default "Alarm" and does not fall
    // back to it.
    checked.subject = "";
    checked.soundOnSignalLoss = 0;
    // The text ends right after the 7, so the last number has to be accepted without a closing
    // line feed.
    AlertSettings one_digit = defaults;
    one_digit.subject = "s";
    one_digit.autoLogoutMinutes = 7;
    // The x stands in a line whose default is 1; only there can a letter read as 0 be told from a
    // value that was refused and kept its default.
    AlertSettings letters = defaults;
    letters.subject = "s";
    letters.soundOnSignalLoss = 0; /* a letter reads as 0 */
    const Case cases[] = {
        {"\n\n\n\nAlarm\n0\n0\n0\n0\n1\n3\n3\n1\n15\n", defaults},
        {"mail.example.org\ncam\n\nops@example.org\nDoor\n1\n0\n1\n0\n0\n5\n1\n0\n42\n", typical},
        {"\n\n\n\n\n7\n2\n9\n3\n0\n9\n0\n1\n0\n", checked},
        {"\n\n\n\ns\n0\n0\n0\n0\n1\n3\n3\n1\n7", one_digit},
        {"\n\n\n\ns\n0\n0\n0\n0\nx\n3\n3\n1\n15\n", letters},
        {"\n\n\n\nAlarm\n0\n0", defaults}, /* cut short: the rest keeps the defaults */
        {"", defaults},
    };
    for (const Case &c : cases) {
        ParsedAlertText parsed = ParseAlertSettings(c.text, AlertFileForm::Old);
        EXPECT_EQ(parsed.settings, c.want) << c.text;
    }
    /* Texts stay within their bounds. */
    const std::string long_text = std::string(300, 'a') + "\n\n\n\n" + std::string(200, 'b') + "\n";
    ParsedAlertText parsed = ParseAlertSettings(long_text, AlertFileForm::Old);
    // What exceeds the limit has to be skipped up to the line feed. If the surplus of the 300
    // characters spilled into the user name, the later texts would move down a line and the
    // subject would come out empty.
    EXPECT_EQ(parsed.settings.smtpServer.size(), kAlertTextLimit);
    EXPECT_EQ(parsed.settings.subject.size(), kAlertSubjectLimit);
}

// GoogleTest builds a new fixture object for each test, so each one has its own dir_ and no test
// finds a settings file or key left by another.
class AlertFile : public testing::Test {
protected:
    std::string path() const { return dir_.file(kAlertFileName); }
    ScratchDir dir_;
};

TEST_F(AlertFile, AMissingFileGivesTheDefaultsAndIsWrittenPrivately)
{
    AlertReadResult r = ReadAlertSettings(dir_.path());
    EXPECT_EQ(r.form, AlertFileForm::Missing);
    // Reading has a side effect: when there is no file, the defaults are written at once, so the
    // next read finds a file in the current form and leaves it alone.
    EXPECT_TRUE(r.rewritten);
    EXPECT_EQ(r.settings, AlertSettings{});
    EXPECT_EQ(ReadFile(path()).substr(0, 4), "ZV2\n");
    EXPECT_EQ(ModeOf(path()), 0600u);
    AlertReadResult again = ReadAlertSettings(dir_.path());
    EXPECT_EQ(again.form, AlertFileForm::Current);
    EXPECT_FALSE(again.rewritten);
    EXPECT_EQ(again.settings, AlertSettings{});
}

TEST_F(AlertFile, AnOldFileIsReadAndRewrittenAtOnceWithItsPasswordSealed)
{
    WriteFile(path(), OldAlertFile("smtp.example.org\nalice\nS3cret!pw\nbob@example.org\nAlarm\n1\n0\n1\n1\n1\n2\n4\n1\n30\n"));
    AlertReadResult r = ReadAlertSettings(dir_.path());
    EXPECT_EQ(r.form, AlertFileForm::Old);
    EXPECT_TRUE(r.rewritten);
    EXPECT_EQ(r.settings.smtpPassword, "S3cret!pw");
    EXPECT_EQ(r.settings.smtpPort, 25) << "old files: port 25, STARTTLS when offered";
    EXPECT_EQ(r.settings.security, MailSecurity::StartTls);
    EXPECT_EQ(r.settings.autoLogoutMinutes, 30);

    std::string text;
    AlertFileForm form;
    // The search for the password is made in the decoded text, because a clear password could go
    // unnoticed behind the encoding of the raw file.
    ASSERT_TRUE(DecodeAlertFile(ReadFile(path()), &text, &form));
    EXPECT_EQ(form, AlertFileForm::Current);
    EXPECT_EQ(text.find("S3cret"), std::string::npos) << "never in the clear";
    // The test never creates a key: the rewrite did, as it sealed the password.
    EXPECT_EQ(ModeOf(dir_.file(kSecretKeyFileName)), 0600u);

    AlertReadResult again = ReadAlertSettings(dir_.path());
    EXPECT_EQ(again.form, AlertFileForm::Current);
    EXPECT_EQ(again.settings, r.settings);
}

TEST_F(AlertFile, TheNewFieldsAndEveryTextAtItsLongestRoundTrip)
{
    AlertSettings s;
    s.smtpServer = std::string(255, 's');
    s.smtpUser = std::string(255, 'u');
    s.smtpPassword = std::string(255, 'p');
    // 250 characters and the 5 of "@x.yz" make 255, the same length as the other long texts.
    s.sendTo = std::string(250, 't') + "@x.yz";
    // Limits count bytes: 120 letters and two characters of three UTF-8 bytes each make 126. A cut
    // inside the last one would leave broken UTF-8.
    s.subject = std::string(120, 'j') + "\xe8\xad\xa6\xe5\xa0\xb1";
    s.mailOnMotion = s.mailOnSignalLoss = 1;
    s.autoLogoutMinutes = 99;
    s.smtpPort = 465;
    s.security = MailSecurity::ImplicitTls;
    s.trustedCertificate = "/etc/vistrel/mail.pem";
    ASSERT_TRUE(SaveAlertSettings(dir_.path(), s));
    AlertReadResult r = ReadAlertSettings(dir_.path());
    EXPECT_EQ(r.settings, s) << "nothing cut: the options at the end stay";
    EXPECT_TRUE(r.settings.smtp_security().implicit_tls);
    EXPECT_FALSE(r.settings.smtp_security().allow_clear_auth);
    // Nothing is saved or read here: smtp_security() derives its answer from the field as it
    // stands at the call.
    s.security = MailSecurity::Clear;
    EXPECT_TRUE(s.smtp_security().allow_clear_auth);
}

// The carriage return could start a second header line; the '>' and blank in the user name could
// close the sender address and add a parameter to the command; the comma would turn one recipient
// into two.
TEST_F(AlertFile, UnsafeMailFieldsTurnMailOffAndSaySo)
{
    /* A control character in any mail field; in the sender (the user name)
     * or the recipient also what would break an address. */
    for (const char *fields : {"smtp.example.org\nalice\npw12345\nbob@example.org\nAlarm\rBcc: x\n",
                               "smtp.example.org\nalice@e.test> SIZE=99999999\npw12345\nbob@example.org\nAlarm\n",
                               "smtp.example.org\nalice\npw12345\nbob@example.org,eve@example.org\nAlarm\n"}) {
        // The numbers switch both kinds of mail on, so the zeros checked below come from the
        // refusal and not from the file. The file is written anew in each round because a read may
        // have replaced it with the current form.
        WriteFile(path(), OldAlertFile(std::string(fields) + "1\n0\n1\n1\n1\n3\n3\n1\n15\n"));
        AlertReadResult r = ReadAlertSettings(dir_.path());
        EXPECT_TRUE(r.mail_turned_off) << fields;
        EXPECT_EQ(r.settings.mailOnMotion, 0) << fields;
        EXPECT_EQ(r.settings.mailOnSignalLoss, 0) << fields;
        EXPECT_FALSE(r.problem.empty()) << fields;
    }
    // The counterpart: a blank in the subject is harmless, so the same kind of file keeps its mail
    // switched on.
    WriteFile(path(), OldAlertFile("smtp.example.org\nalice\npw12345\nbob@example.org\nAlarm 1\n1\n0\n1\n1\n1\n3\n3\n1\n15\n"));
    EXPECT_FALSE(ReadAlertSettings(dir_.path()).mail_turned_off);
    EXPECT_TRUE(IsMailHeaderSafe("Alarm 1"));
    // The check covers more than line ends: a tab and DEL (0x7f), which lies above the printable
    // ASCII characters, are refused as well.
    EXPECT_FALSE(IsMailHeaderSafe("a\tb"));
    EXPECT_FALSE(IsMailHeaderSafe("a\x7f"));
}

TEST_F(AlertFile, ASealedPasswordOpensOnlyWithItsKeyAndUntouched)
{
    std::string sealed, plain;
    ASSERT_TRUE(SealSecret(dir_.path(), "hunter22", &sealed));
    EXPECT_EQ(sealed.find("hunter22"), std::string::npos);
    ASSERT_TRUE(OpenSecret(dir_.path(), sealed, &plain));
    EXPECT_EQ(plain, "hunter22");
    std::string tampered = sealed;
    // The last character is replaced by one that surely differs, whatever it was; writing a fixed
    // '0' would change nothing when it already was '0'.
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    EXPECT_FALSE(OpenSecret(dir_.path(), tampered, &plain));
    EXPECT_FALSE(OpenSecret(dir_.path(), "hunter22", &plain)) << "a clear text is no sealed one";
    ScratchDir other;
    EXPECT_FALSE(OpenSecret(other.path(), sealed, &plain)) << "another user's key";
    // An empty password is a success with an empty result and not a sealed nothing, so "no
    // password" needs no key to be read back.
    ASSERT_TRUE(SealSecret(dir_.path(), "", &sealed));
    EXPECT_TRUE(sealed.empty());

    /* A current file whose key is gone keeps everything but the password. */
    AlertSettings s;
    s.smtpPassword = "pw";
    s.smtpUser = "me";
    ASSERT_TRUE(SaveAlertSettings(dir_.path(), s));
    // The key has to go after the save: the file then holds a sealed password that nothing can
    // open. The read still returns the other fields and reports the loss in problem.
    std::remove(dir_.file(kSecretKeyFileName).c_str());
    AlertReadResult r = ReadAlertSettings(dir_.path());
    EXPECT_EQ(r.settings.smtpUser, "me");
    EXPECT_EQ(r.settings.smtpPassword, "");
    EXPECT_FALSE(r.problem.empty());
}

// ---- login store ----

// The old store: the password rotated left by 5 bits (a 0 after a short
// one), then the user name's nibbles swapped.
std::string OldLoginStore(std::string_view password, std::string_view user)
{
    std::string file;
    for (const char c : password) {
        const auto b = static_cast<uint8_t>(c);
        // The bits that leave at the top come back at the bottom: 'b' is 0x62, the left shift
        // leaves 0x40, the right shift gives 0x0C, together 0x4C or 76.
        file += std::to_string(static_cast<uint8_t>((b << 5) | (b >> 3))) + "\r\n";
    }
    // A password of six bytes fills its place, and the user name follows directly. Callers
    // therefore pass at most six bytes: a seventh would be read as the start of the name.
    if (password.size() < 6)
        file += "0\r\n";
    for (const char c : user) {
        const auto b = static_cast<uint8_t>(c);
        file += std::to_string(static_cast<uint8_t>((b << 4) | (b >> 4))) + "\r\n";
    }
    return file;
}

class LoginStore : public testing::Test {
protected:
    // The limits are set through a free function and outlast the fixture, so TearDown has to put
    // the interactive ones back for whatever runs next in the process. The minimum keeps the many
    // hashes of these tests quick.
    void SetUp() override { SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN); }
    void TearDown() override
    {
        SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    }
    std::string path() const { return dir_.file(kLoginStoreName); }
    ScratchDir dir_;
};

TEST_F(LoginStore, OldStoresAreReadByTheirRulesAndMigrateAtOnce)
{
    /* "a" rotated left by 5 is 0x2C (44); a 6-byte password has no 0 after it. */
    EXPECT_EQ(OldLoginStore("a", "").substr(0, 4), "44\r\n");
    EXPECT_EQ(OldLoginStore("abcdef", "A"), "44\r\n76\r\n108\r\n140\r\n172\r\n204\r\n20\r\n");
    // Five bytes of password are enough and three are damage, while a store that begins with the 0
    // has no password and asks for a new account. A name of 40 bytes is cut, not refused, so an
    // old store with a long name still migrates.
    struct Case {
        std::string file;
        LoginStoreState state;
        const char *user;
    } cases[] = {
        {OldLoginStore("abcdef", "Admin"), LoginStoreState::Ready, "Admin"},
        {OldLoginStore("pass5", "guard"), LoginStoreState::Ready, "guard"},
        {OldLoginStore("abc", "guard"), LoginStoreState::Damaged, ""},
        {OldLoginStore("", "guard"), LoginStoreState::NeedsAccount, ""},
        {"44 x 76", LoginStoreState::Damaged, ""},
        {OldLoginStore("abcdef", std::string(40, 'u')), LoginStoreState::Ready, "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"},
    };
    for (const Case &c : cases) {
        WriteFile(path(), c.file);
        LoginStoreRead r = ReadLoginStore(path());
        EXPECT_EQ(r.state, c.state) << c.file;
        EXPECT_EQ(r.record.user, c.user);
        // Only a store that could be read is migrated; the refused ones report no migration.
        EXPECT_EQ(r.migrated, c.state == LoginStoreState::Ready);
        if (c.state == LoginStoreState::Ready) {
            EXPECT_EQ(ReadFile(path()).substr(0, 9), "ZVLOGIN1\n");
            EXPECT_EQ(ModeOf(path()), 0600u);
            LoginStoreRead again = ReadLoginStore(path());
            EXPECT_EQ(again.state, LoginStoreState::Ready);
            EXPECT_FALSE(again.migrated);
            EXPECT_EQ(again.record.user, c.user);
        }
    }
    // The loop left the migrated store of its last case here, so a known old one is written again.
    // The password is then checked against the record that the migration produced.
    WriteFile(path(), OldLoginStore("abcdef", "Admin"));
    LoginStoreRead r = ReadLoginStore(path());
    EXPECT_TRUE(CheckPassword(r.record, "abcdef"));
    EXPECT_FALSE(CheckPassword(r.record, "ABCDEF")) << "passwords compare exactly";
    EXPECT_FALSE(CheckPassword(r.record, "abcde"));
    EXPECT_TRUE(SameUserName(r.record.user, "aDMIN")) << "user names ignore case";
    EXPECT_FALSE(SameUserName(r.record.user, "Admin2"));
    // The literal is split because a hex escape takes every hex digit that follows: "\x8bA" would
    // be read as one escape.
    EXPECT_TRUE(SameUserName("\xe7\x8e\x8b" "A", "\xe7\x8e\x8b" "a"));
    // The last bytes, 0x8b and 0xab, differ by 0x20 just as 'A' and 'a' do. Folding case on bytes
    // outside ASCII would take two different names for one.
    EXPECT_FALSE(SameUserName("\xe7\x8e\x8b", "\xe7\x8e\xab"));
}

TEST_F(LoginStore, NoStoreMeansNoAccountAndABrokenStoreUnlocksNothing)
{
    EXPECT_EQ(ReadLoginStore(path()).state, LoginStoreState::Missing);
    // The layout breaks at a different point each time: nothing after the header, a second line of
    // zz, a third line that is no hash, and a line too many behind the hash.
    const char *broken[] = {"ZVLOGIN1\n", "ZVLOGIN1\nzz\n$argon2id$v=19$x\n", "ZVLOGIN1\n41\nplain\n",
                            "ZVLOGIN1\n41\n$argon2id$v=19$m=8,t=1,p=1$aaaa$bbbb\nextra\n"};
    for (const char *file : broken) {
        WriteFile(path(), file);
        LoginStoreRead r = ReadLoginStore(path());
        EXPECT_EQ(r.state, LoginStoreState::Damaged) << file;
        // The record of a damaged store must refuse even the empty password; otherwise an empty
        // hash could match an empty entry.
        EXPECT_FALSE(CheckPassword(r.record, "")) << file;
    }
}

TEST_F(LoginStore, NewAccountsFollowThePasswordRulesAndAreStoredSaltedAndPrivate)
{
    EXPECT_FALSE(WriteLoginStore(path(), "", "admin")) << "no empty password";
    EXPECT_FALSE(WriteLoginStore(path(), "longenough", std::string(31, 'u')));
    EXPECT_FALSE(WriteLoginStore(path(), "longenough", "bad\nname"));
    // The refusals above come before the file is touched, so a rejected account neither creates a
    // store nor leaves half of one.
    EXPECT_EQ(ReadLoginStore(path()).state, LoginStoreState::Missing) << "nothing written";
    // A null pointer means that the password is acceptable; otherwise the result is the reason.
    EXPECT_NE(PasswordProblem(""), nullptr);
    EXPECT_EQ(PasswordProblem("a much longer pass phrase"), nullptr);

    ASSERT_TRUE(WriteLoginStore(path(), "a much longer pass phrase", "Operator"));
    EXPECT_EQ(ModeOf(path()), 0600u);
    const std::string first = ReadFile(path());
    EXPECT_EQ(first.find("pass phrase"), std::string::npos);
    LoginStoreRead r = ReadLoginStore(path());
    ASSERT_EQ(r.state, LoginStoreState::Ready);
    EXPECT_EQ(r.record.user, "Operator");
    EXPECT_TRUE(CheckPassword(r.record, "a much longer pass phrase"));
    // One character less at the very end has to fail, so the whole phrase counts and not just its
    // first six bytes as in the old store.
    EXPECT_FALSE(CheckPassword(r.record, "a much longer pass phras"));
    ASSERT_TRUE(WriteLoginStore(path(), "a much longer pass phrase", "Operator"));
    EXPECT_NE(ReadFile(path()), first) << "a new salt at every write";
}

// ---- folders ----

TEST(UserFolders, FoldersArePrivateAndFilesReplaceWhole)
{
    ScratchDir dir;
    const std::string nested = dir.file("a/b/c");
    ASSERT_TRUE(MakePrivateFolder(nested));
    // The folders made on the way are as private as the last one.
    EXPECT_EQ(ModeOf(dir.file("a")), 0700u);
    EXPECT_EQ(ModeOf(nested), 0700u);
    ASSERT_TRUE(WritePrivateFile(nested + "/f", "one"));
    ASSERT_TRUE(WritePrivateFile(nested + "/f", "two"));
    EXPECT_EQ(ReadFile(nested + "/f"), "two");
    EXPECT_EQ(ModeOf(nested + "/f"), 0600u);
    // Writing a file does not create its folder; callers make that first with MakePrivateFolder.
    EXPECT_FALSE(WritePrivateFile(dir.file("missing/f"), "x"));

    // Both variables hold for the whole process. The checks from here on are EXPECT and not
    // ASSERT, so a failure still reaches the unsetenv calls and no later test sees the scratch
    // paths.
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    EXPECT_EQ(ViewerConfigFolder(), dir.file("config/vistrel"));
    EXPECT_EQ(ViewerDataRoot(), dir.file("data/vistrel"));
    EXPECT_EQ(ViewerConfigFile(kAlertFileName), dir.file("config/vistrel/ZELTOINF.dll"));
    // The test never made this folder: one of the calls above created it while working out the
    // path.
    EXPECT_EQ(ModeOf(dir.file("config/vistrel")), 0700u);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
}

// ---- recordings that got no frame ----

// A RIFF chunk: its four-character id, its size (as given, or the data's)
// and its data, padded to an even size.
std::string Chunk(const char *id, const std::string &data, long size = -1)
{
    // A given size goes into the header alone and leaves the data as it is, which lets a case
    // build a file whose sizes do not match its contents.
    const auto n = static_cast<uint32_t>(size < 0 ? static_cast<long>(data.size()) : size);
    std::string c(id, 4);
    // RIFF sizes are little-endian: 56 is written as the bytes 38 00 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        c.push_back(static_cast<char>((n >> shift) & 0xFF));
    c += data;
    // The padding byte is not part of the size: "pcm" is stored with size 3 and takes 4 bytes, and
    // a reader has to step over the fourth.
    if (data.size() % 2 != 0)
        c.push_back('\0');
    return c;
}
// The list type counts as data, so an empty list has size 4 and not 0.
std::string List(const char *type, const std::string &chunks, long size = -1)
{
    return Chunk("LIST", std::string(type, 4) + chunks, size);
}
std::string Avi(const std::string &chunks) { return Chunk("RIFF", "AVI " + chunks); }
const std::string kHeaders = List("hdrl", Chunk("avih", std::string(56, '\0')) + List("strl", Chunk("strh", std::string(56, '\0'))));

struct RecordingCase {
    const char *name;
    // No value and an empty string are different cases: without a file the answer is false, with a
    // file of zero bytes it is true.
    std::optional<std::string> bytes;  // none: no file
    bool without_frames;
};

class RecordingFile : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(RecordingFile, OnlyARecordingWithNoVideoChunkIsOneWithoutFrames)
{
    ScratchDir dir;
    const std::string path = dir.file("REC-00000.avi");
    if (GetParam().bytes)
        WriteFile(path, *GetParam().bytes);
    // True is kept for an empty file and an AVI without a video chunk; a missing file or another
    // format gives false, so false alone does not prove that there are frames.
    EXPECT_EQ(RecordingWithoutFrames(path), GetParam().without_frames);
}

// Chunks ending in dc or db are video, those in wb audio. In the cut short file the movie list has
// size 4, just its type, so the frame lies behind the list and not in it; a reader that looked
// only inside the list would call the recording empty. The case names become the test names, so
// they must be unique and hold no blanks.
INSTANTIATE_TEST_SUITE_P(
    Each, RecordingFile,
    ::testing::Values(
        RecordingCase{"NoFile", std::nullopt, false},
        RecordingCase{"Empty", "", true},
        RecordingCase{"HeadersAndAnEmptyMovieList", Avi(kHeaders + List("movi", "")), true},
        RecordingCase{"OnlyAnAudioChunk", Avi(kHeaders + List("movi", Chunk("01wb", "pcm"))), true},
        RecordingCase{"AFrameAndItsIndex", Avi(kHeaders + List("movi", Chunk("00dc", "frame")) + Chunk("idx1", "i")),
                      false},
        RecordingCase{"AnUncompressedFrame", Avi(kHeaders + List("movi", Chunk("00db", "rgb"))), false},
        RecordingCase{"AFrameInARecordList", Avi(kHeaders + List("movi", List("rec ", Chunk("01wb", "a") + Chunk("00dc", "f")))),
                      false},
        /* Sizes never written back: the movie list says it is empty, frames follow. */
        RecordingCase{"ACutShortFileWithItsFrames", Avi(kHeaders + List("movi", "", 4) + Chunk("00dc", "frame")), false},
        RecordingCase{"NotAnAvi", "new recording", false},
        RecordingCase{"AnotherRiffForm", Chunk("RIFF", "WAVE" + Chunk("data", "pcm")), false}),
    [](const ::testing::TestParamInfo<RecordingCase> &each) { return std::string(each.param.name); });

}  // namespace
