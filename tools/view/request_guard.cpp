/*
 * Decides whether an HTTP request may be served, answering with an empty string for yes and a
 * sentence for no. The constructor turns the listening address into a list of accepted Host
 * values; refuseHost checks against that list, and refuseAction adds the method, the Origin and
 * the token. The checks only read what the constructor set, so several threads can ask at once.
 */
#include "request_guard.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "view_server.h"

namespace view {

namespace {

bool isNumericAddress(const std::string& host) {
    // For "[::1]" the search from index 1 must first stop at the closing bracket, index 4. Only
    // the characters are checked, not the form of the address.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

// Compares in time independent of where the strings differ.
bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

RequestGuard::RequestGuard(const std::string& listening, std::string token)
    : m_token(std::move(token)) {
    // The last colon, so that "[::1]:8080" splits into "[::1]" and "8080".
    const auto colon = listening.rfind(':');
    const std::string address = listening.substr(0, colon);
    m_port = listening.substr(colon + 1);
    m_allowedHosts.push_back(listening);
    if (isLoopbackAddress(address)) {
        m_allowedHosts.push_back("localhost:" + m_port);
        m_allowedHosts.push_back("127.0.0.1:" + m_port);
        m_allowedHosts.push_back("[::1]:" + m_port);
    }
    m_anyNumeric = address == "0.0.0.0" || address == "[::]" || address == "::";
}

std::string RequestGuard::refuseHost(const RequestFacts& request) const {
    if (!request.host) return "Refused: the request has no Host header.";
    const std::string& host = *request.host;
    if (std::find(m_allowedHosts.begin(), m_allowedHosts.end(), host) != m_allowedHosts.end())
        return {};
    const auto colon = host.rfind(':');
    if (m_anyNumeric && colon != std::string::npos && host.substr(colon + 1) == m_port &&
        isNumericAddress(host.substr(0, colon)))
        return {};
    return "Refused: the Host header \"" + host + "\" does not name this server.";
}

std::string RequestGuard::refuseAction(const RequestFacts& request) const {
    std::string refused = refuseHost(request);
    if (!refused.empty()) return refused;
    if (request.method != "POST") return "Refused: an action must be a POST.";
    // refuseHost has passed, so `request.host` is set and can be dereferenced.
    if (!request.origin || *request.origin != "http://" + *request.host)
        return "Refused: the request does not come from this server's page (Origin).";
    if (!request.token || !sameSecret(*request.token, m_token))
        return "Refused: the request does not carry this server's token.";
    return {};
}

std::string newToken() {
    std::random_device source;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        // Eight hex digits and the closing NUL; four such parts give 32 characters.
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
        token += part;
    }
    return token;
}

}  // namespace view
