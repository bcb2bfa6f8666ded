// The viewer's alert settings: the mail account alert mail goes out with,
// what the viewer does on motion and on a lost signal, the detections'
// sensitivities and the automatic logout. Kept in "ZELTOINF.dll" in the
// configuration folder: one decimal number per line for each byte of the
// settings text.
//
// Two forms of the file are read. The old one writes the line feed as 10 and
// every other byte with its nibbles swapped (so 0xA0 is written as 10 too),
// keeps the mail password in the clear and the options as single digits. The
// current one begins with the line "ZV2", swaps the nibbles of every byte
// (the line feed is 160), keeps the mail password sealed with a key of the
// user's own (a 0600 file beside the settings), writes the options as whole
// numbers and adds the mail server's port, its TLS mode and a trusted
// certificate file. A file read in the old form is rewritten in the current
// one at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/smtp.h"

namespace engine {

inline constexpr char kAlertFileName[] = "ZELTOINF.dll";
inline constexpr char kSecretKeyFileName[] = "vistrel.key";
inline constexpr char kAlertFileMarker[] = "ZV2";

// How alert mail reaches its server.
enum class MailSecurity : int {
    StartTls = 0,    // STARTTLS when the server offers it; no login without TLS
    ImplicitTls = 1, // TLS from the start (port 465)
    Clear = 2,       // the login may go over a clear connection (chosen explicitly)
};

struct AlertSettings {
    std::string smtpServer, smtpUser, smtpPassword, sendTo, subject = "Alarm";
    uint8_t mailOnMotion = 0, soundOnMotion = 0, stillOnMotion = 0, mailOnSignalLoss = 0, soundOnSignalLoss = 1;
    uint8_t signalSensitivity = 3, motionSensitivity = 3; // 1 "Low" .. 5 "High"
    uint8_t autoLogout = 1;
    int autoLogoutMinutes = 15; // 1..99
    int smtpPort = 25;
    MailSecurity security = MailSecurity::StartTls;
    std::string trustedCertificate; // a PEM file, empty for the system's store only

    bool operator==(const AlertSettings &) const = default;
    // What the mail client is given for this account.
    SmtpSecurity smtp_security() const;
};

// The longest texts: 128 for the subject, 255 for the others.
inline constexpr size_t kAlertTextLimit = 255, kAlertSubjectLimit = 128;

enum class AlertFileForm { Missing, Old, Current };

// The file's bytes to the settings text; false for a file that is neither
// form (a token that is no number from 0 to 255, or a broken current form).
bool DecodeAlertFile(std::string_view file, std::string *text, AlertFileForm *form);
// The settings text in the current form.
std::string EncodeAlertFile(std::string_view text);

// The settings text as the file holds it (mail password sealed) and back.
std::string FormatAlertSettings(const AlertSettings &settings, const std::string &sealed_password);
struct ParsedAlertText {
    AlertSettings settings;
    std::string password_text; // the third text: clear (old form) or sealed
};
ParsedAlertText ParseAlertSettings(std::string_view text, AlertFileForm form);

// A text that may go into a mail header: no control characters.
bool IsMailHeaderSafe(std::string_view text);

// The mail password sealed with the user's key (kept in the folder, made on
// first use, 0600) as printable text, and opened again. An empty password
// seals to an empty text.
bool SealSecret(const std::string &key_folder, std::string_view plain, std::string *sealed);
bool OpenSecret(const std::string &key_folder, std::string_view sealed, std::string *plain);

struct AlertReadResult {
    AlertSettings settings;
    AlertFileForm form = AlertFileForm::Missing;
    bool rewritten = false;       // written in the current form (missing or old file)
    bool mail_turned_off = false; // mail fields held control characters, or an address held
                                  // what IsMailAddressSafe refuses
    std::string problem;          // what the user should be told, empty when nothing
};

// Reads "ZELTOINF.dll" of the folder: a missing file gives the defaults and
// is written; an old form is rewritten in the current one; options out of
// their ranges take their defaults.
AlertReadResult ReadAlertSettings(const std::string &folder);
// Writes the settings in the current form (whole, 0600, then renamed).
bool SaveAlertSettings(const std::string &folder, const AlertSettings &settings);

}  // namespace engine
