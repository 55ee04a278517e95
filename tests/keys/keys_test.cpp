// The keys of a system: the authority, issued certificates (chain, name,
// role, validity), file modes, and the refusals, through the library and
// through compctl's `keys` verbs.
#include <keys.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <compctl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "temp_folder.h"

namespace {

using keys_test::TempFolder;

// Being a type of its own rather than a function pointer, the deleter lets a Certificate be
// default-constructed empty, which is what load() returns on failure.
struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

// Returns an empty Certificate when the file cannot be opened or holds no PEM certificate, so
// callers assert the result before they use it.
Certificate load(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!file) return Certificate();
    return Certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
}

// OpenSSL's own chain verification of `leaf` against `authority`: 0 or the
// X509_V_ERR_... code.
int verifyChain(X509* authority, X509* leaf) {
    std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> store(X509_STORE_new(), &X509_STORE_free);
    // The store takes its own reference to the authority, so the caller's Certificate still owns
    // and frees its own.
    X509_STORE_add_cert(store.get(), authority);
    std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX*)> context(X509_STORE_CTX_new(),
                                                                       &X509_STORE_CTX_free);
    X509_STORE_CTX_init(context.get(), store.get(), leaf, nullptr);
    // With a purpose set, the verification also checks that the extensions allow use as a TLS
    // client, beyond signatures and dates.
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_CLIENT);
    if (X509_verify_cert(context.get()) == 1) return 0;
    return X509_STORE_CTX_get_error(context.get());
}

// The buffer starts zeroed, so a subject without the field reads as an empty string; longer values
// are cut at 255 characters.
std::string subjectField(X509* certificate, int nid) {
    char text[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), nid, text, sizeof text);
    return text;
}

// Keeps the permission bits alone, so a folder of mode 040700 gives 0700. A path that cannot be
// examined gives 0, which equals none of the modes expected below.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ToolRun {
    int status;
    std::string out, err;
};
// Runs the tool inside the test process and captures both streams. The function shares its name
// with the library's namespace, but a name before :: is looked up among namespaces and types only,
// so compctl::runCompctl still finds the library.
ToolRun compctl(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = compctl::runCompctl(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(Keys, IssuedCertificatesChainToTheAuthorityWithNameAndRole) {
    const TempFolder dir;
    const std::string keys = dir / "sys";
    ASSERT_EQ(compctl({"keys", "init", keys}).status, 0);
    const struct {
        // The names contain a hyphen, digits and an underscore, which have to pass the same name
        // check that refuses "../h2" and "a/b" further down.
        const char* name;
        const char* role;
    } holders[] = {{"arm-host1", "host"}, {"alice", "operator"}, {"screen_2", "observer"}};
    for (const auto& h : holders) {
        const ToolRun run = compctl({"keys", "issue", keys, h.name, "--role", h.role});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const Certificate authority = load(keys + "/ca.crt");
    ASSERT_TRUE(authority);
    EXPECT_NE(X509_check_ca(authority.get()), 0);
    for (const auto& h : holders) {
        SCOPED_TRACE(h.name);
        const Certificate leaf = load(keys + "/" + h.name + ".crt");
        ASSERT_TRUE(leaf);
        EXPECT_EQ(verifyChain(authority.get(), leaf.get()), 0);
        // The name given to `issue` comes back as the common name and the role word as the
        // organizational unit: alice gives "alice" and "operator".
        EXPECT_EQ(subjectField(leaf.get(), NID_commonName), h.name);
        EXPECT_EQ(subjectField(leaf.get(), NID_organizationalUnitName), h.role);
        // A holder cannot act as an authority itself.
        EXPECT_EQ(X509_check_ca(leaf.get()), 0);
    }
}

TEST(Keys, PrivateKeysAreTheOwnersAloneWhateverTheUmask) {
    const TempFolder dir;
    const std::string keys = dir / "sys";
    // A umask of 0 takes no bits away, so the modes checked are exactly those the library sets;
    // under 022, a certificate created as 0666 would still show the expected 0644. The umask
    // belongs to the whole process, so it is put back before the checks.
    const mode_t previous = ::umask(0);
    keys::initAuthority(keys);
    keys::issue(keys, "h1", keys::Role::Host);
    ::umask(previous);
    EXPECT_EQ(modeOf(keys), 0700u);
    EXPECT_EQ(modeOf(keys + "/ca.key"), 0600u);
    EXPECT_EQ(modeOf(keys + "/h1.key"), 0600u);
    EXPECT_EQ(modeOf(keys + "/ca.crt"), 0644u);
    EXPECT_EQ(modeOf(keys + "/h1.crt"), 0644u);
}

TEST(Keys, NoPrivateKeyIsEverPrinted) {
    const TempFolder dir;
    const std::string keys = dir / "sys";
    const ToolRun init = compctl({"keys", "init", keys});
    const ToolRun issue = compctl({"keys", "issue", keys, "op", "--role", "operator"});
    for (const ToolRun& run : {init, issue}) {
        // Without a successful run, the search below could pass merely because the command stopped
        // before it had a key.
        EXPECT_EQ(run.status, 0);
        // PEM headers of private keys contain these words whatever the key type, and both streams
        // are searched.
        EXPECT_EQ((run.out + run.err).find("PRIVATE KEY"), std::string::npos);
    }
}

TEST(Keys, TheValidityIsTheOneAskedFor) {
    const TempFolder dir;
    const std::string keys = dir / "sys";
    keys::initAuthority(keys);
    ASSERT_EQ(compctl({"keys", "issue", keys, "short", "--role", "host", "--days", "2"}).status, 0);
    // The validity starts ten days back and lasts five, so this certificate ran out about five
    // days ago.
    keys::issue(keys, "old", keys::Role::Host, {-10, 5});
    const Certificate authority = load(keys + "/ca.crt");
    const Certificate shortLived = load(keys + "/short.crt");
    const Certificate old = load(keys + "/old.crt");
    int days = 0, seconds = 0;
    // The difference comes as whole days plus leftover seconds: 2 days and 1 hour would give days
    // 2 and seconds 3600. Only the days are compared.
    ASSERT_TRUE(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(shortLived.get()),
                               X509_get0_notAfter(shortLived.get())));
    EXPECT_EQ(days, 2);
    ASSERT_TRUE(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(authority.get()),
                               X509_get0_notAfter(authority.get())));
    EXPECT_EQ(days, keys::AUTHORITY_DAYS);
    // Verification uses the current time. Expecting this exact code, not just a failure, keeps a
    // chain broken for another reason from passing.
    EXPECT_EQ(verifyChain(authority.get(), old.get()), X509_V_ERR_CERT_HAS_EXPIRED);
}

TEST(Keys, RefusalsLeaveWhatExistsUntouched) {
    const TempFolder dir;
    const std::string keys = dir / "sys";
    ASSERT_EQ(compctl({"keys", "init", keys}).status, 0);
    ASSERT_EQ(compctl({"keys", "issue", keys, "h1", "--role", "host"}).status, 0);
    // Both keys are read before the refused commands run, to be compared with the files
    // afterwards.
    const std::string authorityKey = contentOf(keys + "/ca.key");
    const std::string holderKey = contentOf(keys + "/h1.key");

    const struct {
        std::vector<std::string> args;
        // Status 2 goes with a malformed command line (unknown role or verb, missing --role, zero
        // days), 1 with a well-formed command that the keys folder or the holder's name rules out.
        int status;
        const char* says;
    } cases[] = {
        {{"keys", "init", keys}, 1, "holds an authority already"},
        {{"keys", "issue", keys, "h1", "--role", "host"}, 1, "exists already"},
        {{"keys", "issue", keys, "h2", "--role", "admin"}, 2, "unknown role 'admin'"},
        {{"keys", "issue", keys, "h2"}, 2, "needs --role"},
        {{"keys", "issue", keys, "h2", "--role", "host", "--days", "0"}, 2, "--days"},
        {{"keys", "issue", keys, "../h2", "--role", "host"}, 1, "not a name"},
        {{"keys", "issue", keys, "a/b", "--role", "host"}, 1, "not a name"},
        {{"keys", "issue", keys, "ca", "--role", "host"}, 1, "not a name"},
        {{"keys", "issue", keys, "", "--role", "host"}, 1, "not a name"},
        {{"keys", "issue", dir / "none", "h2", "--role", "host"}, 1, "cannot read"},
        {{"keys", "rotate", keys}, 2, "unknown keys command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const ToolRun run = compctl(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // Two cases aim at this file: the second `init`, and the holder named "ca", whose key would
    // have the path of the authority's own ca.key.
    EXPECT_EQ(contentOf(keys + "/ca.key"), authorityKey);
    EXPECT_EQ(contentOf(keys + "/h1.key"), holderKey);
    // No case that names h2 may leave a key behind, even when the name itself is fine and only the
    // role or the days are refused.
    EXPECT_FALSE(std::ifstream(keys + "/h2.key").good());
    // From the folder sys, the name "../h2" would resolve to this path, one level above the keys.
    EXPECT_FALSE(std::ifstream(dir / "h2.key").good());
    EXPECT_FALSE(std::ifstream(keys + "/a/b.key").good());
}

}  // namespace
