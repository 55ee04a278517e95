// The ORB's TLS transport set up from a keys folder: the authority as the
// only trusted one, this process's certificate and key from their own files,
// TLS 1.2 at least, and the peer's certificate required both ways.
#include <omniORB4/CORBA.h>
#include <omniORB4/sslContext.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <rtc/Tls.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace RTC {

namespace {

constexpr const char* PLAIN_PREFIX = "corbaloc::";
constexpr const char* TLS_PREFIX = "corbaloc:ssliop:";

std::atomic<bool> g_tlsInUse{false};
std::mutex g_setupMutex;
std::string g_tlsName;  // set once, under g_setupMutex, before g_tlsInUse

struct Paths {
    std::string authority, certificate, key;
};
Paths pathsOf(const TlsKeys& keys) {
    return {keys.dir + "/ca.crt", keys.dir + "/" + keys.name + ".crt",
            keys.dir + "/" + keys.name + ".key"};
}

struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

std::unique_ptr<X509, CertificateFree> readCertificate(const std::string& path) {
    std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "r"));
    if (!file) return nullptr;
    return std::unique_ptr<X509, CertificateFree>(
        PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
}

// The ORB's TLS context, reading our files instead of its one combined file.
class KeysContext : public sslContext {
  public:
    explicit KeysContext(const Paths& paths)
        : sslContext(paths.authority.c_str(), paths.key.c_str(), nullptr), m_paths(paths) {}

  protected:
    void set_supported_versions() override {
        SSL_CTX_set_min_proto_version(get_SSL_CTX(), TLS1_2_VERSION);
    }
    void set_CA() override {
        if (SSL_CTX_load_verify_locations(get_SSL_CTX(), m_paths.authority.c_str(), nullptr) != 1)
            fail();
        // A chain of exactly one authority: ours.
        SSL_CTX_set_verify_depth(get_SSL_CTX(), 1);
    }
    void set_certificate() override {
        if (SSL_CTX_use_certificate_file(get_SSL_CTX(), m_paths.certificate.c_str(),
                                         SSL_FILETYPE_PEM) != 1)
            fail();
    }
    void set_privatekey() override {
        if (SSL_CTX_use_PrivateKey_file(get_SSL_CTX(), m_paths.key.c_str(), SSL_FILETYPE_PEM) !=
                1 ||
            SSL_CTX_check_private_key(get_SSL_CTX()) != 1)
            fail();
    }
    int set_verify_mode() override { return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT; }

  private:
    [[noreturn]] static void fail() { throw CORBA::INITIALIZE(0, CORBA::COMPLETED_NO); }
    Paths m_paths;
};

// Threads of the ORB that leave a TLS connection as the process exits free
// their TLS library state on the way out: the library must not free its own
// state under them from an exit handler (seen: a double free at exit after
// stalled handshakes). This has to be the process's first call into it.
void keepTlsLibraryPastExit() {
    static const bool once = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)once;
}

}  // namespace

void completeFromEnvironment(TlsKeys& keys) {
    if (keys.dir.empty())
        if (const char* dir = std::getenv(KEYS_ENV)) keys.dir = dir;
    if (keys.name.empty())
        if (const char* name = std::getenv(AS_ENV)) keys.name = name;
}

bool checkTlsKeys(const TlsKeys& keys, std::string* why) {
    keepTlsLibraryPastExit();
    auto fail = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    if (keys.dir.empty()) return fail("--as needs --keys DIR (or ARMCTL_KEYS)");
    if (keys.name.empty()) return fail("--keys needs --as NAME (or ARMCTL_AS)");
    if (keys.name.find('/') != std::string::npos)
        return fail("--as '" + keys.name + "' is not a name in the keys folder");
    const Paths paths = pathsOf(keys);
    const auto authority = readCertificate(paths.authority);
    if (!authority) return fail("cannot read the authority " + paths.authority);
    const auto certificate = readCertificate(paths.certificate);
    if (!certificate) return fail("cannot read the certificate " + paths.certificate);
    std::unique_ptr<FILE, FileClose> keyFile(std::fopen(paths.key.c_str(), "r"));
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        keyFile ? PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) return fail("cannot read the key " + paths.key);
    if (X509_check_private_key(certificate.get(), key.get()) != 1)
        return fail(paths.key + " is not the key of " + paths.certificate);
    if (X509_verify(certificate.get(), X509_get0_pubkey(authority.get())) != 1)
        return fail(paths.certificate + " is not signed by " + paths.authority);
    return true;
}

void useTlsKeys(const TlsKeys& keys) {
    std::string why;
    if (!checkTlsKeys(keys, &why)) throw std::runtime_error(why);
    std::lock_guard<std::mutex> lock(g_setupMutex);
    if (g_tlsInUse) return;
    // Owned by the ORB's TLS transport from here on, for the whole process.
    sslContext::singleton = new KeysContext(pathsOf(keys));
    sslContext::full_peerdetails = true;
    g_tlsName = keys.name;
    g_tlsInUse = true;
}

bool tlsInUse() { return g_tlsInUse; }

std::string tlsName() { return g_tlsInUse ? g_tlsName : std::string(); }

std::string transportUrl(const std::string& url) {
    const std::string plain = PLAIN_PREFIX;
    if (!g_tlsInUse || url.compare(0, plain.size(), plain) != 0) return url;
    return TLS_PREFIX + url.substr(plain.size());
}

}  // namespace RTC
