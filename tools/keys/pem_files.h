// PEM files of keys and certificates: read whole, or written once into a file
// that must not exist yet, with its mode given at creation (0600 for a
// private key), so that no moment exists when a key is readable by others.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace keys {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePtr = std::unique_ptr<X509, CertificateFree>;

// Throw KeysError naming the file when it cannot be read or parsed.
KeyPtr readPrivateKey(const std::string& path);
CertificatePtr readCertificate(const std::string& path);

// Throw KeysError when the file exists already or cannot be written; a file
// left half-written is removed.
void writePrivateKey(const std::string& path, EVP_PKEY* key);
void writeCertificate(const std::string& path, X509* certificate);

bool fileExists(const std::string& path);

}  // namespace keys
