#include "transport/ConnectionGuard.h"

#include <omniORB4/CORBA.h>
#include <omniORB4/internal/giopStrand.h>
#include <omniORB4/omniInterceptors.h>
#include <omniORB4/sslContext.h>
#include <omniORB4/tcpConnection.h>

// The TLS connection class needs the TLS context's declarations first (above).
#include <fcntl.h>
#include <omniORB4/sslConnection.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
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
    // open ones (or `cap` is 0); else records nothing and returns false.
    bool admit(const std::string& peer, const OpenSocket& socket, int cap) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (++m_sinceSweep >= SWEEP_EVERY) sweep();
        std::vector<OpenSocket>& open = m_byPeer[peer];
        dropClosed(open);
        if (cap > 0 && static_cast<int>(open.size()) >= cap) return false;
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
std::atomic<int> g_cap{64};
std::atomic<std::int64_t> g_deadlineMs{2000};
std::atomic<int> g_poolWaiters{0};

// Every socket the guard has looked at, admitted or not, until it is closed:
// when the host stops, each still open is shut down (a thread reading or in
// a handshake on it then fails at once) and the ORB is destroyed only once
// it has closed them all, so that no thread of the ORB is still on its way
// out of one of these connections when the ORB goes (such a thread crashed
// the host on SIGTERM).
class SeenSockets {
  public:
    void add(const OpenSocket& socket) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (++m_sincePrune >= PRUNE_EVERY) {
            m_sincePrune = 0;
            prune();
        }
        m_sockets.push_back(socket);
    }
    // Shuts down those still open and waits, up to `limit`, until the ORB
    // has closed them.
    void shutDownAndAwaitClose(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        prune();
        const bool any = !m_sockets.empty();
        for (const OpenSocket& s : m_sockets) ::shutdown(s.fd, SHUT_RDWR);
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!m_sockets.empty() && std::chrono::steady_clock::now() < until) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            lock.lock();
            prune();
        }
        m_sockets.clear();
        lock.unlock();
        // The ORB closes a connection's socket on its way out of it: a few
        // moments more for the last of those threads to leave.
        if (any) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

  private:
    static constexpr int PRUNE_EVERY = 1024;
    void prune() {
        m_sockets.erase(std::remove_if(m_sockets.begin(), m_sockets.end(),
                                       [](const OpenSocket& s) { return !s.stillOpen(); }),
                        m_sockets.end());
    }
    std::mutex m_mutex;
    std::vector<OpenSocket> m_sockets;
    int m_sincePrune = 0;
};

SeenSockets g_seen;

// The checks under way, so that stopping can wake them and wait until none
// is left before the ORB is destroyed: a thread still inside a check would
// otherwise return into a destroyed ORB.
class ChecksInFlight {
  public:
    // Opens the wake-up pipe; checks may enter.
    void start() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_wake[0] < 0 && pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
        m_stopping = false;
    }
    // Wakes every check (each then refuses its connection), waits until all
    // have returned, and closes the pipe.
    void stop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopping = true;
        if (m_wake[1] >= 0) {
            const char byte = 1;
            if (write(m_wake[1], &byte, 1) < 0) {
                // The pipe is never read, so it cannot be full: nothing to do.
            }
        }
        m_idle.wait(lock, [&] { return m_running == 0; });
        for (int& fd : m_wake) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    // Enters a check; false once stopping. *wakeFd is the pipe to poll.
    bool enter(int* wakeFd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return false;
        ++m_running;
        *wakeFd = m_wake[0];
        return true;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_running == 0) m_idle.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_wake[2] = {-1, -1};
    int m_running = 0;
    bool m_stopping = false;
};

ChecksInFlight g_checks;

// A first request is read up to this many bytes before the connection is
// handed to the ORB; the rest of a longer one is covered by the ORB's own
// time-out for a request whose end never comes.
constexpr std::size_t PEEK_LIMIT = 16 * 1024;

// One of the few pool threads allowed to wait for the rest of a request;
// empty when all are taken.
class PoolWaiterSlot {
  public:
    PoolWaiterSlot() {
        if (g_poolWaiters.fetch_add(1) < MAX_POOL_WAITERS)
            m_held = true;
        else
            g_poolWaiters.fetch_sub(1);
    }
    ~PoolWaiterSlot() {
        if (m_held) g_poolWaiters.fetch_sub(1);
    }
    PoolWaiterSlot(const PoolWaiterSlot&) = delete;
    PoolWaiterSlot& operator=(const PoolWaiterSlot&) = delete;
    bool held() const { return m_held; }

  private:
    bool m_held = false;
};

// Makes poll() wait for `bytes` bytes on the socket (not just one), and
// sets the socket back to one byte when it goes, so the ORB reads it as
// usual.
class ReadLowWater {
  public:
    explicit ReadLowWater(int fd) : m_fd(fd) {}
    ~ReadLowWater() {
        const int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    }
    ReadLowWater(const ReadLowWater&) = delete;
    ReadLowWater& operator=(const ReadLowWater&) = delete;
    void set(std::size_t bytes) const {
        const int value = static_cast<int>(bytes);
        setsockopt(m_fd, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value);
    }

  private:
    const int m_fd;
};

// True once the socket holds the client's whole first request (or as much
// of it as PEEK_LIMIT), or bytes that are not a GIOP message; false if that
// does not happen before the deadline, the peer closed first, or the request
// is incomplete at a pool thread's first look while MAX_POOL_WAITERS others
// are already waiting.
bool firstRequestArrives(int fd, int wakeFd, bool tls) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(g_deadlineMs.load());
    unsigned char peeked[PEEK_LIMIT];
    const ReadLowWater lowWater(fd);
    std::unique_ptr<PoolWaiterSlot> slot;
    for (bool first = true;; first = false) {
        const ssize_t got = recv(fd, peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0) return false;  // closed by the peer
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return true;  // the ORB meets the error itself
        const std::size_t have = got < 0 ? 0 : static_cast<std::size_t>(got);
        const std::size_t needed = tls ? std::min(firstTlsRecordBytes(peeked, have), PEEK_LIMIT)
                                       : firstMessageBytes(peeked, have, PEEK_LIMIT);
        if (needed != 0 && have >= needed) return true;
        // Bytes already there at the first look: a pool thread (or a
        // request split in flight). Waiting costs a shared thread.
        if (first && have > 0) {
            slot = std::make_unique<PoolWaiterSlot>();
            if (!slot->held()) return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        lowWater.set(needed != 0 ? needed : (tls ? 5 : 12));
        pollfd p[2] = {{fd, POLLIN | POLLRDHUP, 0}, {wakeFd, POLLIN, 0}};
        if (poll(p, 2, static_cast<int>(left)) < 0 && errno != EINTR) return true;
        if (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) return false;
        if (p[1].revents != 0) return false;  // the ORB is going
    }
}

// The socket under an accepted connection and whether it is TLS; -1 for any
// other transport, which is not checked.
int socketOf(omni::giopConnection* connection, bool& tls) {
    tls = false;
    if (auto* tcp = dynamic_cast<omni::tcpConnection*>(connection)) return tcp->handle();
    if (auto* ssl = dynamic_cast<omni::sslConnection*>(connection)) {
        tls = true;
        return ssl->handle();
    }
    return -1;
}

CORBA::Boolean connectionAccepted(omni::omniInterceptors::serverAcceptConnection_T::info_T& info) {
    bool tls = false;
    const int fd = socketOf(info.strand.connection, tls);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return true;
    const int cap = g_cap.load(std::memory_order_relaxed);
    const char* address = info.peeraddress();
    g_seen.add(OpenSocket{fd, st.st_ino});
    if (address && !g_peers.admit(peerHost(address), OpenSocket{fd, st.st_ino}, cap)) {
        info.reject = true;
        info.why = "too many connections from this address";
        return true;
    }
    int wakeFd = -1;
    if (!g_checks.enter(&wakeFd)) {
        info.reject = true;
        info.why = "the host is stopping";
        return true;
    }
    const bool arrived = firstRequestArrives(fd, wakeFd, tls);
    g_checks.leave();
    if (!arrived) {
        info.reject = true;
        info.why = "no complete request within the deadline";
    }
    return true;
}

}  // namespace

std::size_t firstMessageBytes(const unsigned char* bytes, std::size_t length, std::size_t limit) {
    constexpr std::size_t HEADER = 12;
    if (length < 4) return 0;
    if (bytes[0] != 'G' || bytes[1] != 'I' || bytes[2] != 'O' || bytes[3] != 'P') return length;
    if (length < HEADER) return 0;
    // Byte 6: the byte order (a boolean in GIOP 1.0, bit 0 of the flags
    // since 1.1), 1 for little-endian; bytes 8-11: the body's size.
    const bool little = (bytes[6] & 1) != 0;
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t b = bytes[8 + (little ? 3 - i : i)];
        size = (size << 8) | b;
    }
    const std::uint64_t whole = HEADER + static_cast<std::uint64_t>(size);
    return static_cast<std::size_t>(std::min<std::uint64_t>(whole, limit));
}

std::size_t firstTlsRecordBytes(const unsigned char* bytes, std::size_t length) {
    constexpr std::size_t HEADER = 5;
    if (length == 0) return 0;
    if (bytes[0] != 0x16) return length;  // not a handshake: the TLS library refuses it
    if (length < HEADER) return 0;
    return HEADER + ((static_cast<std::size_t>(bytes[3]) << 8) | bytes[4]);
}

std::string peerHost(const std::string& orbAddress) {
    const auto portColon = orbAddress.rfind(':');
    if (portColon == std::string::npos) return orbAddress;
    return orbAddress.substr(0, portColon);
}

void guardConnections(const ConnectionLimits& limits) {
    g_cap.store(limits.maxPeerConnections, std::memory_order_relaxed);
    g_deadlineMs.store(limits.requestDeadline.count());
    g_checks.start();
    omniORB::getInterceptors()->serverAcceptConnection.add(connectionAccepted);
}

void stopGuardingConnections() {
    g_checks.stop();
    g_seen.shutDownAndAwaitClose(std::chrono::seconds(2));
    omniORB::getInterceptors()->serverAcceptConnection.remove(connectionAccepted);
    g_peers.clear();
}

}  // namespace detail
}  // namespace RTC
