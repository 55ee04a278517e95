// Mutual TLS for every connection of a process: its keys folder (the system's
// authority, ca.crt) and its own name there (NAME.crt, NAME.key, made by
// `compctl keys`). With keys, the process's ORB listens only on TLS and
// opens only TLS connections; each side's certificate must be signed by the
// authority and valid, or the connection is refused.
//
// Object URLs stay "corbaloc::HOST:PORT/KEY" everywhere in the tools and
// wiring files; transportUrl() maps one to the ORB's TLS form
// ("corbaloc:ssliop:HOST:PORT/KEY") in a process that uses keys.
#pragma once

#include <string>

namespace RTC {

struct TlsKeys {
    std::string dir;   // the keys folder
    std::string name;  // this process's certificate in it
    bool empty() const { return dir.empty() && name.empty(); }
};

// The environment variables that give keys when no option does.
constexpr const char* KEYS_ENV = "ARMCTL_KEYS";
constexpr const char* AS_ENV = "ARMCTL_AS";

// Fills what `keys` lacks from ARMCTL_KEYS / ARMCTL_AS.
void completeFromEnvironment(TlsKeys& keys);

// Checks that both are given and the three files are readable and belong
// together; false with one sentence in *why.
bool checkTlsKeys(const TlsKeys& keys, std::string* why);

// Makes every ORB created afterwards in this process use `keys` (call before
// the ORB is created; once per process). Throws std::runtime_error with the
// sentence of checkTlsKeys.
void useTlsKeys(const TlsKeys& keys);
bool tlsInUse();
// The name this process presents (its --as), empty without keys.
std::string tlsName();

// "corbaloc::H:P/KEY" as the ORB of this process must be given it: the TLS
// form when keys are in use, else unchanged. Other strings are unchanged.
std::string transportUrl(const std::string& url);

}  // namespace RTC
