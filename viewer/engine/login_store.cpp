/*
 * Loads, checks and saves the viewer's single login. ReadLoginStore picks a parser by the marker
 * at the start of the file: ReadCurrent validates the three lines and takes over the stored hash,
 * while ReadOld recovers a password that is hashed at once and written back through
 * WriteLoginStore. CheckPassword later verifies typed text against the hash in the record. The
 * cost limits apply to hashes made after they are set; verification takes its cost from the hash
 * text.
 */
#include "engine/login_store.h"

#include <sodium.h>

#include <charconv>
#include <vector>

#include "byte_codes.h"
#include "engine/user_folders.h"

namespace engine {
namespace {

unsigned long long g_ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
size_t g_mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;


// Undoes a left rotation by 5: 'a' (0x61) is stored as 0x2C, and 0x2C gives 0x01 | 0x60 = 0x61
// again.
uint8_t RotateRight5(uint8_t b) { return static_cast<uint8_t>((b >> 5) | (b << 3)); }

// The views point into the text behind s, which has to outlive them. A final line feed adds no
// empty line, so three ended lines give exactly three entries.
std::vector<std::string_view> Lines(std::string_view s)
{
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t end = std::min(s.find('\n', pos), s.size());
        std::string_view line = s.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

// Fails also when libsodium cannot get the memory that g_mem asks for; *hash is then left as it
// was.
bool Hash(std::string_view password, std::string *hash)
{
    char out[crypto_pwhash_STRBYTES];
    if (!SodiumReady() || crypto_pwhash_str(out, password.data(), password.size(), g_ops, g_mem) != 0)
        return false;
    *hash = out;
    return true;
}

// The current form, or Damaged.
LoginStoreRead ReadCurrent(std::string_view file)
{
    LoginStoreRead r;
    r.state = LoginStoreState::Damaged;
    const auto lines = Lines(file);
    // Two hex digits make one byte, so a name takes at most 60. crypto_pwhash_STRBYTES counts the
    // terminating zero, so the hash text has to be shorter than that.
    if (lines.size() != 3 || lines[0] != kLoginStoreMarker || lines[1].size() > 2 * kUserNameLimit ||
        lines[2].size() >= crypto_pwhash_STRBYTES || lines[2].substr(0, 9) != "$argon2id")
        return r;
    std::string user(lines[1].size() / 2, '\0');
    size_t length = 0;
    // The decoded name has to pass the rules for a new one, so an empty second line leaves the
    // store Damaged, as does an odd number of digits.
    if (!SodiumReady() ||
        sodium_hex2bin(reinterpret_cast<unsigned char *>(user.data()), user.size(), lines[1].data(), lines[1].size(),
                       nullptr, &length, nullptr) != 0 ||
        length != user.size() || UserNameProblem(user) != nullptr)
        return r;
    r.record.user = std::move(user);
    r.record.hash = std::string(lines[2]);
    r.state = LoginStoreState::Ready;
    return r;
}

// The old form: its password in the clear (to be hashed) and its user name.
LoginStoreState ReadOld(std::string_view file, std::string *password, std::string *user)
{
    std::vector<int> values;
    size_t pos = 0;
    while (pos < file.size()) {
        while (pos < file.size() && std::isspace(static_cast<unsigned char>(file[pos])))
            ++pos;
        if (pos == file.size())
            break;
        int v = 0;
        const auto [end, error] = std::from_chars(file.data() + pos, file.data() + file.size(), v);
        const size_t stop = static_cast<size_t>(end - file.data());
        if (error != std::errc() || v < 0 || v > 255 ||
            (stop < file.size() && !std::isspace(static_cast<unsigned char>(file[stop]))))
            return LoginStoreState::Damaged; // a token that is no byte
        values.push_back(v);
        pos = stop;
    }
    size_t i = 0;
    password->clear();
    while (i < values.size() && i < 6 && values[i] != 0)
        password->push_back(static_cast<char>(RotateRight5(static_cast<uint8_t>(values[i++]))));
    if (i < values.size() && values[i] == 0)
        ++i; /* the end of a short password */
    // One to four characters count as damage, while none at all goes on to NeedsAccount.
    if (!password->empty() && password->size() < 5)
        return LoginStoreState::Damaged;
    user->clear();
    // Bytes past the thirtieth are read over without being kept.
    for (; i < values.size() && values[i] != 0; ++i)
        if (user->size() < kUserNameLimit)
            user->push_back(static_cast<char>(SwapNibbles(static_cast<uint8_t>(values[i]))));
    if (password->empty())
        return LoginStoreState::NeedsAccount;
    return LoginStoreState::Ready;
}

}  // namespace

void SetPasswordHashLimits(unsigned long long operations, size_t memory)
{
    g_ops = operations;
    g_mem = memory;
}

const char *PasswordProblem(std::string_view password)
{
    if (password.empty())
        return "The password may not be empty.";
    if (password.size() > kPasswordLimit)
        return "The password may have at most 64 characters.";
    return nullptr;
}

const char *UserNameProblem(std::string_view user)
{
    if (user.empty())
        return "Please Input User Name !";
    if (user.size() > kUserNameLimit)
        return "The user name may have at most 30 characters.";
    for (const char c : user)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "The user name may not hold control characters.";
    return nullptr;
}

bool SameUserName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
        if (lower(x) != lower(y))
            return false;
    }
    return true;
}

bool CheckPassword(const LoginRecord &record, std::string_view typed)
{
    // A record without a hash, which is what each state but Ready leaves, matches no password.
    if (!SodiumReady() || record.hash.empty() || record.hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(record.hash.c_str(), typed.data(), typed.size()) == 0;
}

bool WriteLoginStore(const std::string &path, std::string_view password, std::string_view user)
{
    std::string hash;
    if (PasswordProblem(password) != nullptr || UserNameProblem(user) != nullptr || !Hash(password, &hash))
        return false;
    // sodium_bin2hex also writes a terminating zero, so a 5-byte name needs 11 characters, of
    // which pop_back leaves 10.
    std::string hex(user.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char *>(user.data()), user.size());
    hex.pop_back();
    return WritePrivateFile(path, std::string(kLoginStoreMarker) + "\n" + hex + "\n" + hash + "\n");
}

LoginStoreRead ReadLoginStore(const std::string &path)
{
    std::string file;
    if (!ReadWholeFile(path, &file))
        return LoginStoreRead{};
    // The marker alone chooses the form, so a damaged current store is not tried as an old one.
    if (file.compare(0, sizeof kLoginStoreMarker - 1, kLoginStoreMarker) == 0)
        return ReadCurrent(file);
    LoginStoreRead r;
    std::string password;
    r.state = ReadOld(file, &password, &r.record.user);
    // ReadOld may have collected a user name before it answers NeedsAccount; the name is dropped
    // with the rest.
    if (r.state != LoginStoreState::Ready) {
        r.record.user.clear();
        return r;
    }
    /* An old store: hashed and rewritten now; its password is known only here. */
    if (!Hash(password, &r.record.hash)) {
        sodium_memzero(password.data(), password.size());
        r.state = LoginStoreState::Damaged;
        return r;
    }
    // The record stays Ready even when the rewrite fails, for instance because UserNameProblem
    // refuses an empty old name; only migrated tells. The file gets a hash with a salt of its own,
    // so its text differs from the one in r, yet both verify the same password.
    r.migrated = WriteLoginStore(path, password, r.record.user);
    sodium_memzero(password.data(), password.size());
    return r;
}

}  // namespace engine
