#include "transport/PeerConnectionCap.h"

#include <omniORB4/CORBA.h>
#include <omniORB4/internal/giopStrand.h>
#include <omniORB4/omniInterceptors.h>
#include <omniORB4/sslContext.h>
#include <omniORB4/tcpConnection.h>

// The TLS connection class needs the TLS context's declarations first (above).
#include <omniORB4/sslConnection.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace RTC {
namespace detail {

namespace {

// An accepted connection, known by its socket: the descriptor and the
// socket's inode. The ORB has closed the connection once the descriptor is
// closed or names another socket (a reused number gets a new inode).
struct OpenSocket {
    int fd;
    ino_t inode;
    bool stillOpen() const {
        struct stat now {};
        return fstat(fd, &now) == 0 && now.st_ino == inode;
    }
};

// The ORB tells of a connection when it is accepted, not when it is closed,
// so the sockets of an address are counted when that address connects again:
// those that are gone are dropped first. Every so many connections all
// addresses are swept, so addresses that never return are forgotten.
class PeerTable {
  public:
    // Records the socket and returns true if `peer` holds fewer than `cap`
    // open ones; else records nothing and returns false.
    bool admit(const std::string& peer, const OpenSocket& socket, int cap) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (++m_sinceSweep >= SWEEP_EVERY) sweep();
        std::vector<OpenSocket>& open = m_byPeer[peer];
        dropClosed(open);
        if (static_cast<int>(open.size()) >= cap) return false;
        open.push_back(socket);
        return true;
    }
    void clear() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_byPeer.clear();
    }

  private:
    static constexpr int SWEEP_EVERY = 4096;
    static void dropClosed(std::vector<OpenSocket>& open) {
        std::vector<OpenSocket> kept;
        for (const OpenSocket& s : open)
            if (s.stillOpen()) kept.push_back(s);
        open.swap(kept);
    }
    void sweep() {
        m_sinceSweep = 0;
        for (auto it = m_byPeer.begin(); it != m_byPeer.end();) {
            dropClosed(it->second);
            it = it->second.empty() ? m_byPeer.erase(it) : std::next(it);
        }
    }
    std::mutex m_mutex;
    std::unordered_map<std::string, std::vector<OpenSocket>> m_byPeer;
    int m_sinceSweep = 0;
};

PeerTable g_peers;
std::atomic<int> g_cap{DEFAULT_MAX_PEER_CONNECTIONS};

// The socket under an accepted connection (plain TCP or TLS); -1 for any
// other transport, which is not counted.
int socketOf(omni::giopConnection* connection) {
    if (auto* tcp = dynamic_cast<omni::tcpConnection*>(connection)) return tcp->handle();
    if (auto* ssl = dynamic_cast<omni::sslConnection*>(connection)) return ssl->handle();
    return -1;
}

CORBA::Boolean connectionAccepted(omni::omniInterceptors::serverAcceptConnection_T::info_T& info) {
    const int cap = g_cap.load(std::memory_order_relaxed);
    const char* address = info.peeraddress();
    if (cap <= 0 || !address) return true;
    const int fd = socketOf(info.strand.connection);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return true;
    if (!g_peers.admit(peerHost(address), OpenSocket{fd, st.st_ino}, cap)) {
        info.reject = true;
        info.why = "too many connections from this address";
    }
    return true;
}

}  // namespace

std::string peerHost(const std::string& orbAddress) {
    const auto portColon = orbAddress.rfind(':');
    if (portColon == std::string::npos) return orbAddress;
    return orbAddress.substr(0, portColon);
}

void capPeerConnections(int cap) {
    g_cap.store(cap, std::memory_order_relaxed);
    omniORB::getInterceptors()->serverAcceptConnection.add(connectionAccepted);
}

void stopCappingPeerConnections() {
    omniORB::getInterceptors()->serverAcceptConnection.remove(connectionAccepted);
    g_peers.clear();
}

}  // namespace detail
}  // namespace RTC
