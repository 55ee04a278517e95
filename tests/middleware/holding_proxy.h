// A TCP proxy on loopback that can cut its links the way a cable cut does:
// while held, what either side sends is kept, not passed on, so calls time
// out; released, what the client sent meanwhile reaches the server late (as
// TCP hands a cut-off request over when the link comes back), even from a
// connection the client has closed since. One thread serves every link with
// poll(); it stops with the proxy.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace probe {

class HoldingProxy {
  public:
    // Listens on a free port of 127.0.0.1 and forwards to 127.0.0.1:upstreamPort.
    explicit HoldingProxy(int upstreamPort) : m_upstreamPort(upstreamPort) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listener, 16) != 0)
            throw std::runtime_error("the proxy cannot listen");
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~HoldingProxy() {
        m_stop = true;
        m_thread.join();
        for (const Link& link : m_links) {
            if (link.client >= 0) close(link.client);
            close(link.server);
        }
        close(m_listener);
    }
    HoldingProxy(const HoldingProxy&) = delete;
    HoldingProxy& operator=(const HoldingProxy&) = delete;

    int port() const { return m_port; }
    // Cuts every link, present and future.
    void hold() { m_holding = true; }
    // Passes on what was kept, then forwards again.
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = false;
        for (Link& link : m_links) {
            sendAll(link.server, link.keptForServer);
            if (link.client >= 0) sendAll(link.client, link.keptForClient);
            link.keptForServer.clear();
            link.keptForClient.clear();
        }
    }

  private:
    struct Link {
        int client, server;
        bool serverOpen;
        std::string keptForServer, keptForClient;
    };

    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    static void sendAll(int fd, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    // Reads what `from` has and forwards it to `to`, or keeps it while held.
    // False once `from` is closed.
    bool pass(int from, int to, std::string& kept) {
        char buffer[65536];
        const ssize_t n = recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        if (m_holding || !kept.empty())
            kept.append(buffer, static_cast<std::size_t>(n));
        else if (to >= 0)
            sendAll(to, std::string(buffer, static_cast<std::size_t>(n)));
        return true;
    }

    void serve() {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (const Link& link : m_links) {
                    fds.push_back({link.client, POLLIN, 0});  // a negative fd is skipped
                    fds.push_back({link.serverOpen ? link.server : -1, POLLIN, 0});
                }
            }
            if (poll(fds.data(), fds.size(), 10) <= 0) continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            if (fds[0].revents & POLLIN) accept();
            for (std::size_t i = 0; i + 1 < fds.size(); i += 2) {
                Link& link = m_links[i / 2];
                if (fds[i + 1].revents && link.client >= 0 &&
                    !pass(link.client, link.server, link.keptForServer)) {
                    // The client gave up; what it sent still goes to the
                    // server, whose connection stays open.
                    close(link.client);
                    link.client = -1;
                }
                if (fds[i + 2].revents && !pass(link.server, link.client, link.keptForClient))
                    link.serverOpen = false;
            }
        }
    }

    void accept() {
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0) return;
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = loopback(m_upstreamPort);
        if (connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(client);
            close(server);
            return;
        }
        m_links.push_back({client, server, true, {}, {}});
    }

    const int m_upstreamPort;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;  // guards m_links and the kept data
    std::vector<Link> m_links;
    std::thread m_thread;
};

}  // namespace probe
