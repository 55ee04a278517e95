// The keys of one system: a certificate authority (an EC P-256 key and a
// self-signed certificate) and the certificates it issues to hosts and
// operators, each naming its holder (the subject's CN) and the holder's role
// (the subject's OU: "host", "operator" or "observer"). Every connection of
// the system is mutual TLS with these certificates, so only holders of a
// certificate of the system's authority reach its hosts.
//
// Files in the keys folder DIR: ca.crt and ca.key (the authority), NAME.crt
// and NAME.key (one holder). Private keys are created with mode 0600 (never
// widened afterwards), never overwritten, and never printed.
#pragma once

#include <stdexcept>
#include <string>

namespace keys {

// A refusal or failure, as one sentence naming what could not be done.
class KeysError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Role { Host, Operator, Observer };

// "host", "operator", "observer".
const char* roleName(Role role);
// False for a word that names no role.
bool parseRole(const std::string& word, Role* role);

// A holder's name is a file name in DIR and a certificate's CN: 1 to 64
// letters, digits, '.', '-' or '_', not starting with '.' or '-', and not
// "ca".
bool validName(const std::string& name, std::string* why);

// How long a certificate is valid: from `startDays` days from now (negative:
// in the past) for `days` days.
struct Validity {
    long startDays = 0;
    long days = 365;
};

constexpr long AUTHORITY_DAYS = 3650;
constexpr long MAX_DAYS = 36500;

// Creates DIR (mode 0700) if missing, then the authority's key and
// certificate. Throws KeysError if DIR already holds one (either file).
void initAuthority(const std::string& dir, const Validity& validity = {0, AUTHORITY_DAYS});

// Issues NAME's key and certificate, signed by DIR's authority. Throws
// KeysError for a bad name, a missing authority, or files NAME already has.
void issue(const std::string& dir, const std::string& name, Role role,
           const Validity& validity = {});

// The files of the authority and of a holder in `dir`.
std::string authorityCertificatePath(const std::string& dir);
std::string authorityKeyPath(const std::string& dir);
std::string certificatePath(const std::string& dir, const std::string& name);
std::string keyPath(const std::string& dir, const std::string& name);

}  // namespace keys
