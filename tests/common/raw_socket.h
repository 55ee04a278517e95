// Raw TCP connections to a host on loopback, for tests that play a bad (or
// a hand-made) client: connect from a chosen 127/8 address, send bytes, and
// see whether the host answered, closed, or sent a whole GIOP message.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace probe {

// A socket connected to 127.0.0.1:port, from the loopback address `from`
// (any of 127/8) when given, closed when it goes.
class RawSocket {
  public:
    explicit RawSocket(int port, const char* from = nullptr)
        : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
        if (m_fd >= 0 && from && !bindTo(from)) {
            close(m_fd);
            m_fd = -1;
            return;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    RawSocket(RawSocket&& o) noexcept : m_fd(o.m_fd), m_received(std::move(o.m_received)) {
        o.m_fd = -1;
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    RawSocket& operator=(RawSocket&& o) noexcept {
        std::swap(m_fd, o.m_fd);
        std::swap(m_received, o.m_received);
        return *this;
    }
    ~RawSocket() {
        if (m_fd >= 0) close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    bool send(const std::string& bytes) const {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // True once the peer has answered or closed (within `ms`).
    bool answered(int ms) const {
        pollfd p{m_fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
    // True once the peer has ended the connection within `ms`: closed or
    // reset it, or sent a GIOP CloseConnection message (type 5).
    bool endedByPeer(int ms) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::string received;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0)
                return false;
            char bytes[64];
            const ssize_t n = recv(m_fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n <= 0) return true;
            received.append(bytes, static_cast<std::size_t>(n));
            if (received.size() >= 8 && received.compare(0, 4, "GIOP") == 0 && received[7] == 5)
                return true;
        }
    }

    // True once a whole GIOP message of `type` has come within `ms`; other
    // messages before it are skipped.
    bool receivedMessage(char type, int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            while (m_received.size() >= 12) {
                const auto* b = reinterpret_cast<const unsigned char*>(m_received.data());
                const bool little = (b[6] & 1) != 0;
                std::uint32_t size = 0;
                for (int i = 0; i < 4; ++i) size = (size << 8) | b[8 + (little ? 3 - i : i)];
                if (m_received.size() < 12 + size) break;
                const char got = m_received[7];
                m_received.erase(0, 12 + size);
                if (got == type) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0)
                return false;
            char bytes[512];
            const ssize_t n = recv(m_fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n <= 0) return false;
            m_received.append(bytes, static_cast<std::size_t>(n));
        }
    }

  private:
    bool bindTo(const char* from) const {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        return inet_pton(AF_INET, from, &local.sin_addr) == 1 &&
               bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    int m_fd;
    std::string m_received;
};

// The source address of the i-th connection of a crowd: 127.0.0.2 and up,
// a few dozen connections each, so that no address reaches the per-address
// cap and the test's own ORB (127.0.0.1) is a different peer.
constexpr int CROWD_PER_ADDRESS = 40;
inline std::string crowdAddress(int i) {
    return "127.0.0." + std::to_string(2 + i / CROWD_PER_ADDRESS);
}

// A GIOP 1.2 LocateRequest (little-endian) for the object key `key`: a
// complete request any host answers with a LocateReply.
inline std::string locateRequest(std::uint32_t id, const std::string& key) {
    auto u32 = [](std::uint32_t v) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
        return out;
    };
    // request id, target KeyAddr (a short, then padding to 4), the key
    const std::string body =
        u32(id) + std::string("\0\0\0\0", 4) + u32(static_cast<std::uint32_t>(key.size())) + key;
    return std::string("GIOP\x01\x02\x01\x03", 8) + u32(static_cast<std::uint32_t>(body.size())) +
           body;
}

}  // namespace probe
