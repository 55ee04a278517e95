/*
 * Reads and writes private keys and certificates as PEM files. Both writers go through
 * createAndWrite, which creates the file exclusively and removes it again when writing fails; the
 * readers throw when the file cannot be opened or does not parse. Every error is a KeysError
 * naming the path.
 */
#include "pem_files.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "keys.h"

namespace keys {

namespace {

struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

FilePtr openForReading(const std::string& path) {
    FilePtr file(std::fopen(path.c_str(), "r"));
    if (!file) throw KeysError("cannot read " + path + ": " + std::strerror(errno));
    return file;
}

// Creates `path` with `mode` (refusing an existing file) and writes it with
// `write`; removes it again if writing fails.
void createAndWrite(const std::string& path, mode_t mode, const std::function<bool(FILE*)>& write) {
    // O_EXCL makes the existence test and the creation a single step. Passing the mode here means
    // a key file never has wider permissions, not even while it is still empty.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) throw KeysError(path + " exists already; it is not overwritten");
        throw KeysError("cannot create " + path + ": " + std::strerror(errno));
    }
    FILE* file = ::fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        ::unlink(path.c_str());
        throw KeysError("cannot write " + path + ": " + std::strerror(errno));
    }
    const bool written = write(file);
    // fclose flushes the buffer, so a full disk may show up only here. It runs even after a failed
    // write, because it also closes fd.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        ::unlink(path.c_str());
        throw KeysError("cannot write " + path);
    }
}

}  // namespace

KeyPtr readPrivateKey(const std::string& path) {
    FilePtr file = openForReading(path);
    KeyPtr key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!key) throw KeysError(path + " holds no private key");
    return key;
}

CertificatePtr readCertificate(const std::string& path) {
    FilePtr file = openForReading(path);
    CertificatePtr certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    if (!certificate) throw KeysError(path + " holds no certificate");
    return certificate;
}

void writePrivateKey(const std::string& path, EVP_PKEY* key) {
    createAndWrite(path, 0600, [key](FILE* file) {
        // The null cipher writes the key without encryption, so reading it back needs no pass
        // phrase.
        return PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
}

void writeCertificate(const std::string& path, X509* certificate) {
    createAndWrite(path, 0644,
                   [certificate](FILE* file) { return PEM_write_X509(file, certificate) == 1; });
}

// Any failure of stat counts as absent, so this is an early check; O_EXCL in createAndWrite has
// the final say.
bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace keys
