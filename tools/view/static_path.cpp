/*
 * Turns a request path into the real path of a regular file under a root folder, and names the
 * content type of such a file. resolveStaticPath decodes first, then rejects unwanted characters
 * and segments, then lets the file system resolve links, and compares with the root last. The
 * order matters, since each check works on the form of the path the step before it produced.
 */
#include "static_path.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace view {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> realPath(const std::string& path) {
    // realpath() allocates its result with malloc, hence the free() deleter. It gives null for a
    // path that does not exist.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

bool hasDotDotSegment(const std::string& path) {
    std::size_t start = 0;
    // Looks at whole segments: "/a/../b" splits into "", "a" and "..", which matches, while
    // "/a..b" does not.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

bool endsWith(const std::string& text, const char* suffix) {
    const std::string s(suffix);
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

}  // namespace

std::optional<std::string> percentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow the percent sign: in "%4" i + 2 equals the size and the text
        // is rejected.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // The result is not decoded again, so "%252e" ends as the literal text "%2e".
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // A NUL would end the path early once it is passed on through c_str().
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

std::optional<std::string> resolveStaticPath(const std::string& root,
                                             const std::string& requestPath) {
    const auto decoded = percentDecode(requestPath);
    if (!decoded || decoded->empty() || (*decoded)[0] != '/') return std::nullopt;
    if (decoded->find('\\') != std::string::npos || hasDotDotSegment(*decoded)) return std::nullopt;
    const auto realRoot = realPath(root);
    if (!realRoot) return std::nullopt;
    std::string wanted = *realRoot + *decoded;
    if (wanted.back() == '/') wanted += "index.html";
    auto real = realPath(wanted);
    if (!real) return std::nullopt;
    // Zeroed, so that if stat() fails the mode is 0 and the S_ISREG test below rejects the path.
    struct stat info {};
    if (::stat(real->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        // A folder named without a closing slash, such as "/docs", gets its index.html here.
        real = realPath(*real + "/index.html");
        if (!real || ::stat(real->c_str(), &info) != 0) return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    // Symbolic links are followed above: the file must still be inside.
    if (real->compare(0, realRoot->size() + 1, *realRoot + "/") != 0) return std::nullopt;
    // The compared prefix ends in a slash, so with the root /srv/www a file in /srv/www2 does not
    // get this far.
    return real;
}

const char* contentTypeOf(const std::string& path) {
    static const struct {
        const char* extension;
        const char* type;
    } types[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".stl", "model/stl"},
        {".glb", "model/gltf-binary"},
    };
    // The comparison is case-sensitive: "A.PNG" gets the fallback type.
    for (const auto& t : types)
        if (endsWith(path, t.extension)) return t.type;
    return "application/octet-stream";
}

}  // namespace view
