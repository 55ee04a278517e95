// Which file of the served folder a request path names. The path is
// percent-decoded once; a path holding a NUL byte, a backslash or a `..`
// segment (in any encoding) is refused, and the file found must lie inside
// the folder once every symbolic link is followed, so nothing outside the
// folder is ever served. "/" and folder paths name their index.html.
#pragma once

#include <optional>
#include <string>

namespace view {

// The decoded path, or nothing when an escape is malformed ("%4", "%zz") or
// decodes to a NUL byte.
std::optional<std::string> percentDecode(const std::string& text);

// The real path of the regular file that `requestPath` (as sent, still
// encoded, query already cut off) names under `root`, or nothing when there
// is none or it would lie outside `root`.
std::optional<std::string> resolveStaticPath(const std::string& root,
                                             const std::string& requestPath);

// The Content-Type of a served file, by its extension ("text/html;
// charset=utf-8", ...; application/octet-stream for any other).
const char* contentTypeOf(const std::string& path);

}  // namespace view
