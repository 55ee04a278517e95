#include "transport/CallerIdentity.h"

#include <omniORB4/CORBA.h>
#include <omniORB4/omniInterceptors.h>
#include <omniORB4/sslContext.h>
#include <openssl/x509.h>
#include <rtc/CallerIdentity.h>
#include <rtc/Roles.h>

#include <array>
#include <atomic>

namespace RTC {

namespace {

// The caller of the request this thread is serving. Set when a request
// arrives and cleared when its reply or exception leaves; a one-way request
// has neither, so its identity stays until the thread's next request, and a
// call it makes into this process meanwhile is made on that caller's behalf.
thread_local CallerIdentity t_caller;

// Calls refused by the role check, by the caller's role.
std::array<std::atomic<std::uint64_t>, ROLE_COUNT> g_refusals{};

// A verified caller whose role does not allow the operation: refused before
// any servant runs, so nothing changes; counted by the caller's role.
void checkRole(const CallerIdentity& caller, const char* operation) {
    const Role role = roleFromName(caller.role);
    const Needed needed = neededFor(operation);
    if (allows(role, needed, operation)) return;
    g_refusals[static_cast<std::size_t>(role)].fetch_add(1, std::memory_order_relaxed);
    throw CORBA::NO_PERMISSION(permissionMinor(needed, role), CORBA::COMPLETED_NO);
}

std::string subjectField(X509* certificate, int nid) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
    if (index < 0) return std::string();
    unsigned char* text = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (length < 0) return std::string();
    std::string field(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    OPENSSL_free(text);
    return field;
}

CORBA::Boolean requestArrived(omni::omniInterceptors::serverReceiveRequest_T::info_T& info) {
    CallerIdentity caller;
    caller.remote = true;
    if (const char* address = info.peeraddress()) caller.address = address;
    // On a TLS connection, the ORB's details of the peer (the context asks
    // for full details); null on any other.
    auto* peer = static_cast<sslContext::PeerDetails*>(info.peerdetails());
    if (peer && peer->cert() && peer->verified()) {
        caller.verified = true;
        caller.name = subjectField(peer->cert(), NID_commonName);
        caller.role = subjectField(peer->cert(), NID_organizationalUnitName);
    }
    t_caller = std::move(caller);
    if (t_caller.verified) checkRole(t_caller, info.operation());
    return true;
}

CORBA::Boolean replyLeft(omni::omniInterceptors::serverSendReply_T::info_T&) {
    t_caller = CallerIdentity();
    return true;
}

CORBA::Boolean exceptionLeft(omni::omniInterceptors::serverSendException_T::info_T&) {
    t_caller = CallerIdentity();
    return true;
}

}  // namespace

CallerIdentity callerIdentity() { return t_caller; }

namespace detail {

std::array<std::uint64_t, ROLE_COUNT> roleRefusals() {
    std::array<std::uint64_t, ROLE_COUNT> counts{};
    for (std::size_t i = 0; i < counts.size(); ++i)
        counts[i] = g_refusals[i].load(std::memory_order_relaxed);
    return counts;
}

void recordCallerIdentities() {
    omni::omniInterceptors* interceptors = omniORB::getInterceptors();
    interceptors->serverReceiveRequest.add(requestArrived);
    interceptors->serverSendReply.add(replyLeft);
    interceptors->serverSendException.add(exceptionLeft);
}

void stopRecordingCallerIdentities() {
    omni::omniInterceptors* interceptors = omniORB::getInterceptors();
    interceptors->serverReceiveRequest.remove(requestArrived);
    interceptors->serverSendReply.remove(replyLeft);
    interceptors->serverSendException.remove(exceptionLeft);
}

}  // namespace detail
}  // namespace RTC
