/*
 * Sets up a certificate authority in a folder and issues holder certificates signed by it, using
 * OpenSSL. Both initAuthority and issue generate a key, have makeCertificate build and sign the
 * certificate, and store the two through writePair, refusing to replace existing files. issue
 * reads the authority's files that initAuthority leaves, so the folder must be set up first.
 * Failures travel as KeysError, and smart pointers release the OpenSSL objects on the way out.
 */
#include "keys.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "pem_files.h"

namespace keys {

namespace {

// This is the file stem of the authority's pair. validName reserves it, because a holder of that
// name would map to the same ca.crt and ca.key.
constexpr const char* AUTHORITY_NAME = "ca";
constexpr long SECONDS_PER_DAY = 24L * 60 * 60;

// These deleters let unique_ptr free the OpenSSL objects even when check throws halfway through.
struct ExtensionFree {
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
struct BigNumberFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) throw KeysError("cannot create an EC P-256 key");
    return key;
}

// OpenSSL reports failure by return value; turning that into an exception lets makeCertificate run
// as a straight sequence of steps.
void check(bool ok, const char* what) {
    if (!ok) throw KeysError(std::string("cannot make the certificate: ") + what);
}

// A fresh random 127-bit serial number, so that no two certificates of an
// authority share one.
void setRandomSerial(X509* certificate) {
    unsigned char bytes[16];
    check(RAND_bytes(bytes, sizeof bytes) == 1, "no random serial");
    // Clearing the top bit keeps the number positive in DER without an extra leading zero byte, so
    // it fits in 16 bytes.
    bytes[0] &= 0x7f;
    std::unique_ptr<BIGNUM, BigNumberFree> number(BN_bin2bn(bytes, sizeof bytes, nullptr));
    check(number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)),
          "no serial");
}

void setValidity(X509* certificate, const Validity& validity) {
    if (validity.days < 1 || validity.days > MAX_DAYS)
        throw KeysError("the validity must be from 1 to " + std::to_string(MAX_DAYS) + " days");
    // Both ends are counted from the current time: startDays -1 with days 365 runs from yesterday
    // to 364 days ahead.
    const long start = validity.startDays * SECONDS_PER_DAY;
    check(X509_gmtime_adj(X509_getm_notBefore(certificate), start), "no start date");
    check(X509_gmtime_adj(X509_getm_notAfter(certificate), start + validity.days * SECONDS_PER_DAY),
          "no end date");
}

void setSubject(X509* certificate, const std::string& commonName, const char* role) {
    // The name still belongs to the certificate: entries added here change it in place, and it
    // must not be freed.
    X509_NAME* name = X509_get_subject_name(certificate);
    const auto bytes = [](const char* text) {
        return reinterpret_cast<const unsigned char*>(text);
    };
    // The authority passes a null role and so gets no OU entry.
    if (role)
        check(X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_UTF8, bytes(role), -1, -1, 0),
              "no role");
    check(
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, bytes(commonName.c_str()), -1, -1, 0),
        "no name");
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context hands OpenSSL the two certificates from which it works out values such as "hash"
    // and "keyid:always".
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // X509_add_ext stores a copy, so the unique_ptr still has its own extension to free.
    check(extension && X509_add_ext(certificate, extension.get(), -1), value);
}

// A certificate of `key` for `subjectName`/`role`, signed by `issuerKey`;
// `issuer` null: self-signed (the authority).
CertificatePtr makeCertificate(EVP_PKEY* key, const std::string& subjectName, const char* role,
                               const Validity& validity, X509* issuer, EVP_PKEY* issuerKey) {
    CertificatePtr certificate(X509_new());
    check(certificate != nullptr, "out of memory");
    X509* c = certificate.get();
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(c, 2), "no version");
    setRandomSerial(c);
    setValidity(c, validity);
    setSubject(c, subjectName, role);
    // A self-signed certificate takes its own subject as issuer, so setSubject has to come first.
    check(
        X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(c)),
        "no issuer");
    check(X509_set_pubkey(c, key), "no public key");
    X509* signer = issuer ? issuer : c;
    // The identifier is a hash of the public key, so the key must be set before this.
    addExtension(c, signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        addExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(c, signer, NID_key_usage, "critical,digitalSignature,keyAgreement");
        // Every holder both accepts connections and opens them.
        addExtension(c, signer, NID_ext_key_usage, "serverAuth,clientAuth");
        // This repeats the issuer's subject key identifier, which ties the certificate to the
        // authority key that signed it.
        addExtension(c, signer, NID_authority_key_identifier, "keyid:always");
    } else {
        // With pathlen:0 the authority can sign holders' certificates, but no further authority
        // below it.
        addExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // Signing comes last because the signature covers everything set above. X509_sign returns the
    // signature's size, hence the test for more than zero.
    check(X509_sign(c, issuerKey, EVP_sha256()) > 0, "signing failed");
    return certificate;
}

void makeFolder(const std::string& dir) {
    // A folder that exists already is used as it is, and its mode stays unchanged.
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return;
    throw KeysError("cannot create " + dir + ": " + std::strerror(errno));
}

// Writes the key, then the certificate; removes the key again if the
// certificate cannot be written, so that no half pair is left.
void writePair(const std::string& keyFile, const std::string& certificateFile, EVP_PKEY* key,
               X509* certificate) {
    // Testing this first refuses a leftover certificate before a key is written; writePrivateKey
    // makes the same refusal for the key file.
    if (fileExists(certificateFile))
        throw KeysError(certificateFile + " exists already; it is not overwritten");
    writePrivateKey(keyFile, key);
    try {
        writeCertificate(certificateFile, certificate);
    } catch (...) {
        std::remove(keyFile.c_str());
        throw;
    }
}

}  // namespace

const char* roleName(Role role) {
    switch (role) {
        case Role::Host:
            return "host";
        case Role::Operator:
            return "operator";
        case Role::Observer:
            return "observer";
    }
    return "observer";
}

bool parseRole(const std::string& word, Role* role) {
    // Comparing with roleName keeps both directions in step, but a new role must be added to this
    // list too. The match is case-sensitive, and *role keeps its value when nothing matches.
    for (Role r : {Role::Host, Role::Operator, Role::Observer}) {
        if (word == roleName(r)) {
            *role = r;
            return true;
        }
    }
    return false;
}

bool validName(const std::string& name, std::string* why) {
    auto fail = [&](const std::string& text) {
        if (why) *why = "'" + name + "' is not a name: " + text;
        return false;
    };
    if (name.empty() || name.size() > 64) return fail("it must have 1 to 64 characters");
    if (name[0] == '.' || name[0] == '-') return fail("it must not start with '.' or '-'");
    // Explicit ranges do not depend on the locale as isalnum would. Leaving out '/' keeps the
    // paths built from a name inside the keys folder.
    for (const char ch : name) {
        const bool allowed = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                             (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '_';
        if (!allowed) return fail("only letters, digits, '.', '-' and '_' are allowed");
    }
    if (name == AUTHORITY_NAME) return fail("it is the authority's own");
    return true;
}

std::string authorityCertificatePath(const std::string& dir) {
    return certificatePath(dir, AUTHORITY_NAME);
}
std::string authorityKeyPath(const std::string& dir) { return keyPath(dir, AUTHORITY_NAME); }
std::string certificatePath(const std::string& dir, const std::string& name) {
    return dir + "/" + name + ".crt";
}
std::string keyPath(const std::string& dir, const std::string& name) {
    return dir + "/" + name + ".key";
}

void initAuthority(const std::string& dir, const Validity& validity) {
    makeFolder(dir);
    const std::string keyFile = authorityKeyPath(dir);
    const std::string certificateFile = authorityCertificatePath(dir);
    // One file alone is enough to refuse: certificates issued under an earlier key would not
    // verify against a new authority.
    if (fileExists(keyFile) || fileExists(certificateFile))
        throw KeysError(dir + " holds an authority already; it is not replaced");
    const KeyPtr key = newKey();
    // The null issuer makes this self-signed, so the same key is both the certified and the
    // signing one.
    const CertificatePtr certificate =
        makeCertificate(key.get(), "armctl authority", nullptr, validity, nullptr, key.get());
    writePair(keyFile, certificateFile, key.get(), certificate.get());
}

void issue(const std::string& dir, const std::string& name, Role role, const Validity& validity) {
    std::string why;
    if (!validName(name, &why)) throw KeysError(why);
    // The authority is read before anything is generated, so a missing one fails with no file
    // written.
    const KeyPtr authorityKey = readPrivateKey(authorityKeyPath(dir));
    const CertificatePtr authority = readCertificate(authorityCertificatePath(dir));
    const std::string keyFile = keyPath(dir, name);
    // This early test only saves work; the exclusive creation in writePrivateKey still refuses a
    // file that appears in between.
    if (fileExists(keyFile)) throw KeysError(keyFile + " exists already; it is not overwritten");
    const KeyPtr key = newKey();
    const CertificatePtr certificate = makeCertificate(key.get(), name, roleName(role), validity,
                                                       authority.get(), authorityKey.get());
    writePair(keyFile, certificatePath(dir, name), key.get(), certificate.get());
}

}  // namespace keys
