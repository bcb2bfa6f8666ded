/*
 * Converts the alert settings between the struct, lines of text and the number-per-byte file, and
 * seals the mail password kept among them. A read decodes, parses, opens the password and checks
 * the mail fields; for an old or missing file it ends in a save. A save seals the password,
 * formats the text, encodes it and writes it. Formatting and parsing share one order of lines, so
 * a change to one needs the same change in the other. Sealing and opening depend on the key file
 * in the settings folder.
 */
#include "engine/alert_settings.h"

#include <sodium.h>

#include <charconv>
#include <vector>

#include "byte_codes.h"
#include "engine/user_folders.h"

namespace engine {
namespace {


// Whitespace-separated tokens; stops at the end.
class Tokens {
public:
    explicit Tokens(std::string_view s) : s_(s) {}
    bool Next(std::string_view *token)
    {
        while (pos_ < s_.size() && IsSpace(s_[pos_]))
            ++pos_;
        if (pos_ == s_.size())
            return false;
        const size_t start = pos_;
        while (pos_ < s_.size() && !IsSpace(s_[pos_]))
            ++pos_;
        *token = s_.substr(start, pos_ - start);
        return true;
    }

private:
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
    std::string_view s_;
    size_t pos_ = 0;
};

// A whole decimal number in [lo, hi].
bool Number(std::string_view token, int lo, int hi, int *value)
{
    int v = 0;
    // from_chars skips no blanks and takes no plus sign, and the end check refuses a tail, so
    // "12x" fails instead of giving 12. The value is written only on success.
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (error != std::errc() || end != token.data() + token.size() || v < lo || v > hi)
        return false;
    *value = v;
    return true;
}

std::string Bounded(std::string_view text, size_t limit) { return std::string(text.substr(0, limit)); }

// Options with their ranges and defaults, in file order.
struct Option {
    uint8_t AlertSettings::*field;
    int lo, hi;
};
// Formatting and parsing both walk this table by position, so a moved row would load saved values
// into other options.
const Option kOptions[8] = {
    {&AlertSettings::mailOnMotion, 0, 1},      {&AlertSettings::soundOnMotion, 0, 1},
    {&AlertSettings::stillOnMotion, 0, 1},     {&AlertSettings::mailOnSignalLoss, 0, 1},
    {&AlertSettings::soundOnSignalLoss, 0, 1}, {&AlertSettings::signalSensitivity, 1, 5},
    {&AlertSettings::motionSensitivity, 1, 5}, {&AlertSettings::autoLogout, 0, 1},
};

void SetOption(AlertSettings &s, const Option &o, int value)
{
    if (value >= o.lo && value <= o.hi)
        s.*o.field = static_cast<uint8_t>(value);
}

void SetMinutes(AlertSettings &s, int value)
{
    if (value >= 1 && value <= 99)
        s.autoLogoutMinutes = value;
}

std::string *TextField(AlertSettings &s, std::string *password, int i)
{
    // The index is the line's place in the text, as FormatAlertSettings writes it. The password
    // goes to a separate string because it may still be sealed.
    switch (i) {
    case 0: return &s.smtpServer;
    case 1: return &s.smtpUser;
    case 2: return password;
    case 3: return &s.sendTo;
    default: return &s.subject;
    }
}


constexpr char kSealedPrefix[] = "sb1:";

// The user's key: made on first use, never replaced once it exists.
bool SecretKey(const std::string &folder, unsigned char key[crypto_secretbox_KEYBYTES])
{
    if (!SodiumReady() || !MakePrivateFolder(folder))
        return false;
    const std::string path = folder + "/" + kSecretKeyFileName;
    std::string bytes;
    if (ReadWholeFile(path, &bytes)) {
        // A key file of the wrong length is an error and is not overwritten: a new key could not
        // open a password sealed with the old one.
        if (bytes.size() != crypto_secretbox_KEYBYTES)
            return false;
        std::copy(bytes.begin(), bytes.end(), key);
        return true;
    }
    randombytes_buf(key, crypto_secretbox_KEYBYTES);
    return WritePrivateFile(path, std::string_view(reinterpret_cast<const char *>(key), crypto_secretbox_KEYBYTES));
}

}  // namespace

SmtpSecurity AlertSettings::smtp_security() const
{
    SmtpSecurity s;
    s.implicit_tls = security == MailSecurity::ImplicitTls;
    s.allow_clear_auth = security == MailSecurity::Clear;
    s.trusted_certificates = trustedCertificate;
    return s;
}

bool DecodeAlertFile(std::string_view file, std::string *text, AlertFileForm *form)
{
    text->clear();
    Tokens tokens(file);
    std::string_view token;
    bool current = false;
    // A second reader looks at the first token, so a file without the marker loses nothing: its
    // first number is still unread in tokens.
    if (Tokens(file).Next(&token) && token == kAlertFileMarker) {
        current = true;
        tokens.Next(&token);
    }
    *form = current ? AlertFileForm::Current : AlertFileForm::Old;
    int value = 0;
    while (tokens.Next(&token)) {
        // The text keeps what was decoded before the bad token, and ReadAlertSettings parses that
        // part.
        if (!Number(token, 0, 255, &value))
            return false; // a reader stops at what is no byte
        // A zero ends the text in the old form only; in the current one it is a byte like the
        // others.
        if (!current && value == 0)
            break;
        text->push_back(static_cast<char>(!current && value == 10 ? '\n' : SwapNibbles(static_cast<uint8_t>(value))));
    }
    return true;
}

std::string EncodeAlertFile(std::string_view text)
{
    std::string file = std::string(kAlertFileMarker) + "\n";
    // The letter 'A' is 0x41, with its nibbles swapped 0x14, and so becomes the line "20".
    for (const char c : text) {
        file += std::to_string(SwapNibbles(static_cast<uint8_t>(c)));
        file += '\n';
    }
    return file;
}

std::string FormatAlertSettings(const AlertSettings &s, const std::string &sealed_password)
{
    // A value is cut at its first line feed, since an extra line would shift every value after it.
    // Without a line feed find gives npos and the limit decides.
    auto line = [](std::string_view v, size_t limit) {
        return std::string(v.substr(0, std::min(limit, v.find('\n')))) + "\n";
    };
    std::string text = line(s.smtpServer, kAlertTextLimit) + line(s.smtpUser, kAlertTextLimit) +
                       line(sealed_password, std::string::npos) + line(s.sendTo, kAlertTextLimit) +
                       line(s.subject, kAlertSubjectLimit);
    for (const Option &o : kOptions)
        text += std::to_string(s.*o.field) + "\n";
    text += std::to_string(s.autoLogoutMinutes) + "\n" + std::to_string(s.smtpPort) + "\n" +
            std::to_string(static_cast<int>(s.security)) + "\n" + line(s.trustedCertificate, std::string::npos);
    return text;
}

ParsedAlertText ParseAlertSettings(std::string_view text, AlertFileForm form)
{
    ParsedAlertText out;
    AlertSettings &s = out.settings;
    size_t pos = 0;
    auto next_line = [&](std::string_view *line) {
        if (pos >= text.size())
            return false;
        const size_t end = std::min(text.find('\n', pos), text.size());
        *line = text.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    std::string_view line;
    // The sealed password gets more room: 255 bytes seal to 4 + 2 * (24 + 16 + 255) = 594
    // characters, and a cut one could not be opened.
    for (int i = 0; i < 5 && next_line(&line); ++i)
        *TextField(s, &out.password_text, i) = Bounded(line, i == 4 ? kAlertSubjectLimit : i == 2 ? 1024 : kAlertTextLimit);

    if (form == AlertFileForm::Old) {
        /* One digit an option, then one or two for the minutes. */
        int option = 0;
        // Line feeds are skipped here, so "1000133115" reads as the options 1, 0, 0, 0, 1, 3, 3, 1
        // and 15 minutes. A character that is no digit counts as 0, which turns a switch off but
        // leaves a sensitivity at its default.
        while (option < 8 && pos < text.size()) {
            const char c = text[pos++];
            if (c == '\n')
                continue;
            SetOption(s, kOptions[option++], c >= '0' && c <= '9' ? c - '0' : 0);
        }
        std::string digits;
        while (option == 8 && digits.size() < 2 && pos < text.size()) {
            const char c = text[pos++];
            if (c != '\n')
                digits += c;
        }
        int minutes = 0;
        if (!digits.empty() && Number(digits, 1, 99, &minutes))
            SetMinutes(s, minutes);
        return out;
    }

    int value = 0;
    // The line is consumed before its number is checked, so a bad value costs only its own option
    // and the following lines stay in step.
    for (const Option &o : kOptions)
        if (next_line(&line) && Number(line, o.lo, o.hi, &value))
            SetOption(s, o, value);
    if (next_line(&line) && Number(line, 1, 99, &value))
        SetMinutes(s, value);
    if (next_line(&line) && Number(line, 1, 65535, &value))
        s.smtpPort = value;
    if (next_line(&line) && Number(line, 0, 2, &value))
        s.security = static_cast<MailSecurity>(value);
    if (next_line(&line))
        s.trustedCertificate = std::string(line);
    return out;
}

bool IsMailHeaderSafe(std::string_view text)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative and fail the
    // test. Line breaks are refused because they could start another header.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

bool SealSecret(const std::string &key_folder, std::string_view plain, std::string *sealed)
{
    sealed->clear();
    if (plain.empty())
        return true;
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!SecretKey(key_folder, key))
        return false;
    // The box is nonce, authentication tag and ciphertext in one run; OpenSecret cuts it at the
    // same places.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    // A nonce must not be used twice with one key, so each call draws a new random one, and
    // sealing the same password again gives a different text.
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(plain.data()),
                          plain.size(), box.data(), key);
    sodium_memzero(key, sizeof key);
    // sodium_bin2hex also writes a closing zero, so the buffer has one character more, dropped
    // again below.
    std::string hex(box.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), box.data(), box.size());
    hex.pop_back();
    *sealed = kSealedPrefix + hex;
    return true;
}

bool OpenSecret(const std::string &key_folder, std::string_view sealed, std::string *plain)
{
    plain->clear();
    if (sealed.empty())
        return true;
    if (sealed.substr(0, sizeof kSealedPrefix - 1) != kSealedPrefix)
        return false;
    const std::string_view hex = sealed.substr(sizeof kSealedPrefix - 1);
    std::vector<unsigned char> box(hex.size() / 2);
    size_t length = 0;
    // With no ignored characters given, a non-hex character makes the decoding fail. The lower
    // bound of 40 bytes keeps the subtraction for the plain text's length from wrapping.
    if (!SodiumReady() ||
        sodium_hex2bin(box.data(), box.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
        length != box.size() || length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return false;
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!SecretKey(key_folder, key))
        return false;
    std::string out(length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    const bool ok = crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(out.data()),
                                               box.data() + crypto_secretbox_NONCEBYTES,
                                               length - crypto_secretbox_NONCEBYTES, box.data(), key) == 0;
    sodium_memzero(key, sizeof key);
    if (ok)
        *plain = std::move(out);
    return ok;
}

bool SaveAlertSettings(const std::string &folder, const AlertSettings &settings)
{
    std::string sealed;
    // Sealing comes before the write, so when it fails the settings file is left as it was.
    if (!MakePrivateFolder(folder) || !SealSecret(folder, settings.smtpPassword, &sealed))
        return false;
    return WritePrivateFile(folder + "/" + kAlertFileName, EncodeAlertFile(FormatAlertSettings(settings, sealed)));
}

AlertReadResult ReadAlertSettings(const std::string &folder)
{
    AlertReadResult r;
    std::string file;
    if (!ReadWholeFile(folder + "/" + kAlertFileName, &file)) {
        r.form = AlertFileForm::Missing;
        r.rewritten = SaveAlertSettings(folder, r.settings);
        return r;
    }
    std::string text;
    DecodeAlertFile(file, &text, &r.form);
    ParsedAlertText parsed = ParseAlertSettings(text, r.form);
    r.settings = std::move(parsed.settings);
    if (r.form == AlertFileForm::Old) {
        r.settings.smtpPassword = Bounded(parsed.password_text, kAlertTextLimit);
    } else if (!OpenSecret(folder, parsed.password_text, &r.settings.smtpPassword)) {
        r.problem = "The stored mail password cannot be read. Please enter it again in the Security Settings.";
    }
    AlertSettings &s = r.settings;
    /* The user name is the sender's address of alert mail. */
    if (!IsMailHeaderSafe(s.smtpServer) || !IsMailAddressSafe(s.smtpUser) || !IsMailAddressSafe(s.sendTo) ||
        !IsMailHeaderSafe(s.subject)) {
        // The fields keep their text; only the two mail switches go off. The message set here
        // replaces one about the password.
        s.mailOnMotion = s.mailOnSignalLoss = 0;
        r.mail_turned_off = true;
        r.problem = "The alert settings hold control characters in the mail fields, or blanks, commas, \"<\" or "
                    "\">\" in an address, so alert mail is turned off. Please set the mail fields again in the "
                    "Security Settings.";
    }
    // This comes last so that the rewritten file already has mail turned off when a field was
    // refused. A current file is not written back, so its check repeats at each read.
    if (r.form == AlertFileForm::Old)
        r.rewritten = SaveAlertSettings(folder, r.settings);
    return r;
}

}  // namespace engine
