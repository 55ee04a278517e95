/*
 * Converts what hosts report, such as repository ids, corbaloc URLs and peer names, into compctl's
 * short type names and addresses.
 */
#include "recorded_ports.h"

namespace compctl {

namespace {
const std::string CORBALOC = "corbaloc::";
}

std::string shortTypeName(const std::string& repositoryId) {
    const auto slash = repositoryId.rfind('/');
    const auto colon = repositoryId.rfind(':');
    // "IDL:A/B:1.0" gives "B", the text between the last slash and the last colon; an id of
    // another shape is returned whole.
    if (repositoryId.rfind("IDL:", 0) != 0 || slash == std::string::npos ||
        colon == std::string::npos || colon < slash)
        return repositoryId;
    return repositoryId.substr(slash + 1, colon - slash - 1);
}

std::string hostOfUrl(const std::string& url) {
    return url.rfind(CORBALOC, 0) == 0 ? url.substr(CORBALOC.size()) : url;
}

bool peerAddress(const std::string& host, const std::string& peer, Address* out) {
    std::string why;
    if (peer.rfind(CORBALOC, 0) == 0)
        return parseAddress(peer.substr(CORBALOC.size()), AddressKind::Port, nullptr, out, &why);
    // Without the corbaloc prefix the peer must be a bare port name, which is then placed on
    // `host`.
    if (!parseAddress(peer, AddressKind::Port, nullptr, out, &why) || !out->host.empty())
        return false;
    out->host = host;
    return true;
}

}  // namespace compctl
