// The viewer's one account: a user name and a password, kept in
// "ZELTOSYS.dll" in the configuration folder. There is no built-in login:
// without a store the operator creates the account at first start.
//
// The current form is three lines: "ZVLOGIN1", the user name in hex and the
// password as a salted slow hash (libsodium's crypto_pwhash_str). The old
// form, still read, is one decimal number per line: the password's bytes
// (at most 6) rotated left by 5 bits and ended by a 0 when shorter than 6,
// then the user name's bytes with their nibbles swapped. A store read in the
// old form is rewritten in the current one at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

inline constexpr char kLoginStoreName[] = "ZELTOSYS.dll";
inline constexpr char kLoginStoreMarker[] = "ZVLOGIN1";
inline constexpr size_t kUserNameLimit = 30;
inline constexpr size_t kPasswordLimit = 64;

enum class LoginStoreState {
    Ready,        // an account to log in to
    Missing,      // no store: the operator creates the account
    Damaged,      // unreadable: nothing unlocks, the user is told
    NeedsAccount, // an old store with an empty password: unlocks nothing, the account is created anew
};

struct LoginRecord {
    std::string user;
    std::string hash; // crypto_pwhash_str's text
};

struct LoginStoreRead {
    LoginStoreState state = LoginStoreState::Missing;
    LoginRecord record;
    bool migrated = false; // an old store rewritten in the current form
};

LoginStoreRead ReadLoginStore(const std::string &path);
// Writes the store in the current form (whole, 0600, then renamed); false
// for a password or user name the rules refuse, or when it cannot be written.
bool WriteLoginStore(const std::string &path, std::string_view password, std::string_view user);

// The rules for a new password and user name: nullptr when accepted, else
// what to tell the user.
const char *PasswordProblem(std::string_view password);
const char *UserNameProblem(std::string_view user);

// The typed password against the record (constant time in the hash).
bool CheckPassword(const LoginRecord &record, std::string_view typed);
// User names compare without regard to the case of ASCII letters; other
// bytes (of multi-byte characters too) compare exactly.
bool SameUserName(std::string_view a, std::string_view b);

// The hash's cost: interactive limits by default; tests make it cheap.
void SetPasswordHashLimits(unsigned long long operations, size_t memory);

}  // namespace engine
