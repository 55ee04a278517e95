/*
 * Serves static files, a graph of the system, guarded actions and a WebSocket stream of port
 * samples from one civetweb context. A watcher thread rescans the hosts and keeps the channel
 * registry current; subscribing to a channel starts a puller, whose thread hands samples to
 * deliver(), which queues them in each receiver's outbox. One sender thread per client writes that
 * outbox to the connection, so a slow client holds up neither the pullers nor the others. `mutex`
 * ties registry, clients and feeds together, and pullers are always moved out and destroyed after
 * it is released.
 */
#include "view_server.h"

#include <civetweb.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "channel_json.h"
#include "channel_registry.h"
#include "client_outbox.h"
#include "errors.h"
#include "graph_poller.h"
#include "host_ports.h"
#include "port_puller.h"
#include "protocol.h"
#include "request_guard.h"
#include "session.h"
#include "static_path.h"
#include "view_actions.h"

namespace view {

bool isLoopbackAddress(const std::string& host) {
    // The prefix test accepts addresses such as 127.0.0.2. The answer decides both the warning at
    // start and which local names the request guard accepts.
    return host.rfind("127.", 0) == 0 || host == "localhost" || host == "::1" || host == "[::1]";
}

namespace {

// One WebSocket client: its outbox, the thread that empties it into the
// connection, and its subscriptions (id -> channel).
struct Client {
    mg_connection* connection = nullptr;
    // Filled by several threads, emptied only by `sender`.
    ClientOutbox outbox{PortPuller::DEPTH};  // a pull's samples wait together
    std::thread sender;
    // Mirrors the entries for this client in Feed::receivers; both sides change together under the
    // server's mutex.
    std::map<std::uint32_t, std::uint32_t> subscriptions;
};

// The samples of one channel: its puller and who receives them.
struct Feed {
    std::unique_ptr<PortPuller> puller;
    // The pointers do not own the clients. removeClient takes a client out of here under the mutex
    // before destroying it.
    std::set<std::pair<Client*, std::uint32_t>> receivers;  // (client, subscription id)
};

// The facts of a request the guard judges.
RequestFacts factsOf(const mg_connection* conn) {
    RequestFacts facts;
    facts.method = mg_get_request_info(conn)->request_method;
    auto header = [conn](const char* name) -> std::optional<std::string> {
        const char* value = mg_get_header(conn, name);
        // A missing header becomes nullopt and stays distinct from an empty one.
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    facts.host = header("Host");
    facts.origin = header("Origin");
    facts.token = header("X-Armctl-Token");
    return facts;
}

// A whole response that no cache keeps (the state changes, index.html holds
// the token).
void sendBody(mg_connection* conn, int status, const char* type, const std::string& body) {
    mg_printf(conn,
              "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
              "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
              "Connection: close\r\n\r\n",
              status, mg_get_response_code_text(conn, status), type, body.size());
    // Written by length and not through a format, so percent signs and NUL bytes in the body pass
    // unchanged.
    mg_write(conn, body.data(), body.size());
}

int refuse(mg_connection* conn, const std::string& why) {
    sendBody(conn, 403, "text/plain; charset=utf-8", why + "\n");
    // The request handlers return the HTTP status they sent, which tells civetweb that the request
    // has been answered.
    return 403;
}

// The request's body, at most `limit` bytes; nothing if it is longer.
std::optional<std::string> readBody(mg_connection* conn, std::size_t limit) {
    std::string body;
    char buffer[4096];
    for (;;) {
        const int n = mg_read(conn, buffer, sizeof buffer);
        // Both the end of the body and a read error end the loop, so a broken connection yields
        // what had arrived so far.
        if (n <= 0) break;
        body.append(buffer, static_cast<std::size_t>(n));
        // Tested after each block, so at most one buffer beyond the limit is held. A body of
        // exactly `limit` bytes is accepted.
        if (body.size() > limit) return std::nullopt;
    }
    return body;
}

// The file with the token in place of its placeholder.
std::optional<std::string> pageWithToken(const std::string& path, const std::string& token) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    const std::string placeholder = "__ARMCTL_TOKEN__";
    // The search goes on behind the inserted token, so inserted text is not scanned again and the
    // loop ends.
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + token.size()))
        text.replace(at, placeholder.size(), token);
    return text;
}

bool isIndexPage(const std::string& path) {
    // With the slash, so that "/srv/myindex.html" does not count.
    const std::string name = "/index.html";
    return path.size() >= name.size() &&
           path.compare(path.size() - name.size(), name.size(), name) == 0;
}

std::string sessionIdNow() {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
}

}  // namespace

struct ViewServer::Impl {
    CORBA::ORB_ptr orb;
    ViewOptions options;
    std::string sessionId = sessionIdNow();
    mg_context* context = nullptr;
    // Read by the handlers without a lock, which works because it does not change once they are
    // registered.
    std::unique_ptr<RequestGuard> guard;  // set before any handler is registered
    std::unique_ptr<GraphPoller> poller;
    // Separate from `mutex`, so that drawing the graph does not wait for sample traffic.
    mutable std::mutex referencesMutex;
    std::map<std::string, nlohmann::json> references;  // by "H:P/inst.port"
    // Members and not locals of the constructor, because civetweb keeps the pointer it is given
    // when the handler is registered.
    mg_websocket_subprotocols subprotocols{};
    const char* subprotocolNames[1] = {SUBPROTOCOL};

    mutable std::mutex mutex;  // guards everything below (never held while a feed is destroyed)
    // The source of channel ids: `feeds` and the clients' subscriptions refer to channels by the
    // ids it holds.
    ChannelRegistry registry;
    std::map<const mg_connection*, std::unique_ptr<Client>> clients;
    std::map<std::uint32_t, Feed> feeds;  // by channel id
    // Keeps the dropped counts of clients that have left, so the total in stats() does not fall
    // when one disconnects.
    std::uint64_t droppedByGoneClients = 0;

    std::mutex watchMutex;
    std::condition_variable watchWake;
    // Guarded by `watchMutex`, not by `mutex`.
    bool stopping = false;
    std::thread watcher;
    // Remembers the probed lengths so that a port is not probed on every rescan. The type is part
    // of the key, so a port that comes back with another type is probed afresh.
    std::map<std::string, std::optional<std::size_t>> lengths;  // "host|port|type", watcher only

    // --- HTTP ---
    static int serveFile(mg_connection* conn, void* self) {
        const Impl& impl = *static_cast<Impl*>(self);
        const mg_request_info* request = mg_get_request_info(conn);
        const std::string refused = impl.guard->refuseHost(factsOf(conn));
        if (!refused.empty()) return refuse(conn, refused);
        if (std::strcmp(request->request_method, "GET") != 0 &&
            std::strcmp(request->request_method, "HEAD") != 0) {
            mg_send_http_error(conn, 405, "%s", "only GET and HEAD");
            return 405;
        }
        // The raw path is passed because resolveStaticPath decodes it itself; a path already
        // decoded would be decoded twice.
        const auto path = resolveStaticPath(impl.options.root, request->local_uri_raw);
        if (!path) {
            mg_send_http_error(conn, 404, "%s", "no such file");
            return 404;
        }
        // Tests the resolved path, so "/", a folder and "/index.html" all get the token filled in.
        // Other files are sent as they are on disk.
        if (isIndexPage(*path)) {
            const auto page = pageWithToken(*path, impl.guard->token());
            if (!page) {
                mg_send_http_error(conn, 404, "%s", "no such file");
                return 404;
            }
            sendBody(conn, 200, contentTypeOf(*path), *page);
            return 200;
        }
        mg_send_mime_file(conn, path->c_str(), contentTypeOf(*path));
        return 200;
    }

    // GET /api/graph: the hosts, their components and connections (JSON).
    static int serveGraph(mg_connection* conn, void* self) {
        const Impl& impl = *static_cast<Impl*>(self);
        const std::string refused = impl.guard->refuseHost(factsOf(conn));
        if (!refused.empty()) return refuse(conn, refused);
        if (std::strcmp(mg_get_request_info(conn)->request_method, "GET") != 0) {
            mg_send_http_error(conn, 405, "%s", "only GET");
            return 405;
        }
        // Taken before the references are locked, so the poller is not called with that lock held.
        nlohmann::json graph = impl.poller->snapshot();
        {
            // The references this server wrote (a frame control shows no
            // reference of its own), so every page can draw them.
            const std::lock_guard<std::mutex> lock(impl.referencesMutex);
            graph["references"] = nlohmann::json::array();
            for (const auto& r : impl.references) graph["references"].push_back(r.second);
        }
        sendBody(conn, 200, "application/json", graph.dump());
        return 200;
    }

    // POST /api/action: one action of view_actions.h, guarded (request_guard.h).
    static int serveAction(mg_connection* conn, void* self) {
        Impl& impl = *static_cast<Impl*>(self);
        // Checked before the body is read, so a refused request costs no reading.
        const std::string refused = impl.guard->refuseAction(factsOf(conn));
        if (!refused.empty()) return refuse(conn, refused);
        const auto body = readBody(conn, 64 * 1024);
        if (!body) {
            sendBody(conn, 413, "text/plain; charset=utf-8", "The request is too long.\n");
            return 413;
        }
        // Called with no lock held: it makes remote calls that may take as long as their timeouts,
        // and other requests go on meanwhile.
        const ActionResult result =
            runAction(impl.orb, impl.options.timeoutMs, impl.options.hosts, *body);
        if (result.body.contains("reference")) {
            const auto& written = result.body["reference"];
            const std::lock_guard<std::mutex> lock(impl.referencesMutex);
            // The latest reference written to a port replaces the one before it.
            impl.references[written["host"].get<std::string>() + "/" +
                            written["port"].get<std::string>()] = written;
        }
        sendBody(conn, result.httpStatus, "application/json", result.body.dump());
        return result.httpStatus;
    }

    // --- WebSocket ---
    static int onConnect(const mg_connection* conn, void* self) {
        // A handshake has no page to show a reason on, so the guard's sentence is dropped and only
        // the refusal remains.
        if (!static_cast<Impl*>(self)->guard->refuseHost(factsOf(conn)).empty()) return 1;
        const char* chosen = mg_get_request_info(conn)->acceptedWebSocketSubprotocol;
        return chosen && std::strcmp(chosen, SUBPROTOCOL) == 0 ? 0 : 1;  // 1 refuses
    }

    static void onReady(mg_connection* conn, void* self) {
        static_cast<Impl*>(self)->addClient(conn);
    }

    static int onData(mg_connection* conn, int flags, char* data, size_t length, void* self) {
        // The low four bits of the flags are the opcode; the high bits carry framing flags.
        const int opcode = flags & 0x0f;
        if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
        if (opcode == MG_WEBSOCKET_OPCODE_TEXT)
            static_cast<Impl*>(self)->handleRequest(conn, std::string(data, length));
        else if (opcode == MG_WEBSOCKET_OPCODE_BINARY)
            static_cast<Impl*>(self)->reply(
                conn, statusMessage(StatusLevel::Error, "this server takes no client messages"));
        // A result of 1 keeps the connection open and 0 closes it, so a faulty message costs the
        // client only a status reply.
        return 1;
    }

    static void onClose(const mg_connection* conn, void* self) {
        static_cast<Impl*>(self)->removeClient(conn);
    }

    void addClient(mg_connection* conn) {
        auto client = std::make_unique<Client>();
        client->connection = conn;
        // The pointer stays valid after the move below, since only ownership passes to the map and
        // the Client itself stays where it is.
        Client* c = client.get();
        {
            // Reading the channel list and adding the client happen under one lock. Otherwise a
            // rescan in between could change the channels and this client would never be told.
            const std::lock_guard<std::mutex> lock(mutex);
            c->outbox.pushMessage(serverInfoMessage("armctl view", sessionId));
            c->outbox.pushMessage(advertiseMessage(registry.current()));
            clients.emplace(conn, std::move(client));
        }
        // Started outside the lock. It uses `c` without one, which holds because removeClient
        // joins this thread before the client is destroyed.
        c->sender = std::thread([c] {
            OutgoingFrame frame;
            while (c->outbox.pop(&frame)) {
                const int opcode =
                    frame.binary ? MG_WEBSOCKET_OPCODE_BINARY : MG_WEBSOCKET_OPCODE_TEXT;
                if (mg_websocket_write(c->connection, opcode, frame.bytes.data(),
                                       frame.bytes.size()) <= 0)
                    break;  // the connection is closing
            }
        });
    }

    void removeClient(const mg_connection* conn) {
        std::unique_ptr<Client> client;
        std::vector<std::unique_ptr<PortPuller>> unused;
        {
            // Once this block ends, neither `clients` nor a feed leads to the client, so no other
            // thread can queue frames for it and the rest needs no lock.
            const std::lock_guard<std::mutex> lock(mutex);
            const auto it = clients.find(conn);
            if (it == clients.end()) return;
            client = std::move(it->second);
            clients.erase(it);
            // releaseLocked leaves `subscriptions` alone, so the map can be walked while its
            // entries are released.
            for (const auto& s : client->subscriptions)
                releaseLocked(client.get(), s.first, s.second, &unused);
            droppedByGoneClients += client->outbox.dropped();
        }
        // Closing lets the sender's loop end, so it has to come before join().
        client->outbox.close();
        client->sender.join();
        // `unused` ends its subscriptions here, outside the lock.
    }

    // Under `mutex`: the client's subscription leaves its feed; a feed that
    // nobody wants any more moves to `unused`.
    void releaseLocked(Client* client, std::uint32_t subscription, std::uint32_t channel,
                       std::vector<std::unique_ptr<PortPuller>>* unused) {
        // Done even if the feed is already gone, so that samples still queued for this
        // subscription do not outlive it.
        client->outbox.forget(subscription);
        const auto feed = feeds.find(channel);
        if (feed == feeds.end()) return;
        feed->second.receivers.erase({client, subscription});
        // The last receiver is gone. Destroying the puller here could deadlock, because its thread
        // takes the same mutex in deliver().
        if (feed->second.receivers.empty()) {
            unused->push_back(std::move(feed->second.puller));
            feeds.erase(feed);
        }
    }

    // Queues the text and does not write it, which leaves the sender thread as the one writer. If
    // the client has left in the meantime, the text is dropped.
    void reply(const mg_connection* conn, const std::string& text) {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto it = clients.find(conn);
        if (it != clients.end()) it->second->outbox.pushMessage(text);
    }

    void handleRequest(const mg_connection* conn, const std::string& text) {
        // Parsed before the lock is taken, so a long message does not hold up deliveries.
        const ClientRequest request = parseClientRequest(text);
        std::vector<std::unique_ptr<PortPuller>> unused;
        const std::lock_guard<std::mutex> lock(mutex);
        const auto it = clients.find(conn);
        if (it == clients.end()) return;
        Client* client = it->second.get();
        switch (request.op) {
            case ClientRequest::Op::Subscribe:
                // Each entry stands alone: one that fails gets its own status message and the
                // others still take effect.
                for (const auto& [id, channel] : request.subscriptions)
                    subscribeLocked(client, id, channel);
                break;
            case ClientRequest::Op::Unsubscribe:
                for (const auto id : request.subscriptionIds) {
                    const auto s = client->subscriptions.find(id);
                    if (s == client->subscriptions.end()) {
                        client->outbox.pushMessage(statusMessage(
                            StatusLevel::Warning, "no subscription " + std::to_string(id)));
                        continue;
                    }
                    // The channel is passed by value, and the entry is erased only afterwards
                    // because `s` is still needed here.
                    releaseLocked(client, id, s->second, &unused);
                    client->subscriptions.erase(s);
                }
                break;
            case ClientRequest::Op::Unsupported:
                client->outbox.pushMessage(
                    statusMessage(StatusLevel::Error,
                                  "\"" + request.what + "\" is not supported by this server"));
                break;
            case ClientRequest::Op::Malformed:
                client->outbox.pushMessage(statusMessage(StatusLevel::Error, request.what));
                break;
        }
        // `unused` is destroyed after `lock`: a puller's last pull ends outside the lock.
    }

    void subscribeLocked(Client* client, std::uint32_t id, std::uint32_t channelId) {
        // Frames carry only the subscription id, so using one id twice would make two channels
        // indistinguishable to the client.
        if (client->subscriptions.count(id)) {
            client->outbox.pushMessage(statusMessage(
                StatusLevel::Error, "subscription id " + std::to_string(id) + " is in use"));
            return;
        }
        // One subscription per client and channel, so a feed lists each client at most once.
        for (const auto& s : client->subscriptions)
            if (s.second == channelId) {
                client->outbox.pushMessage(
                    statusMessage(StatusLevel::Error,
                                  "already subscribed to channel " + std::to_string(channelId)));
                return;
            }
        const Channel* channel = registry.find(channelId);
        if (!channel) {
            client->outbox.pushMessage(
                statusMessage(StatusLevel::Error, "no channel " + std::to_string(channelId)));
            return;
        }
        // Creates the feed if there is none. It comes after all the checks, so a refused
        // subscription leaves no empty feed behind.
        Feed& feed = feeds[channelId];
        if (!feed.puller) {
            // Copied out because `channel` points into the registry, which a later rescan may
            // change while the puller is still running.
            const bool isLong = channel->isLong();
            feed.puller = std::make_unique<PortPuller>(
                orb, channel->host, channel->port, options.timeoutMs,
                [this, channelId, isLong](const RTC::PulledSampleSeq& samples) {
                    deliver(channelId, isLong, samples);
                });
        }
        // Still under the lock under which the puller was made: a pull that finishes early waits
        // in deliver() and then finds this receiver.
        feed.receivers.insert({client, id});
        client->subscriptions.emplace(id, channelId);
    }

    // On a puller's thread: the samples of one pull to every receiver of the
    // channel, written as JSON before the lock is taken.
    void deliver(std::uint32_t channelId, bool isLong, const RTC::PulledSampleSeq& samples) {
        std::vector<std::pair<std::uint64_t, std::string>> written;
        // Each sample is turned into JSON once, however many receivers there are; only the frame
        // around it differs, because it holds the subscription id.
        written.reserve(samples.length());
        for (CORBA::ULong i = 0; i < samples.length(); ++i)
            written.emplace_back(stampNs(samples[i].tm), messageOf(samples[i], isLong));
        const std::lock_guard<std::mutex> lock(mutex);
        const auto feed = feeds.find(channelId);
        // The last receiver may have left while the samples were being written; they are then
        // discarded.
        if (feed == feeds.end()) return;
        for (const auto& [client, subscription] : feed->second.receivers)
            for (const auto& [stamp, payload] : written)
                client->outbox.pushSample(subscription,
                                          messageDataFrame(subscription, stamp, payload));
    }

    // --- the hosts' ports ---
    void watch() {
        // The watcher has a session of its own, used for every rescan on this thread.
        compctl::Session session(orb, options.timeoutMs);
        std::unique_lock<std::mutex> lock(watchMutex);
        while (!stopping) {
            // Released during the rescan so that the destructor can set `stopping` without waiting
            // for the hosts. The current rescan still runs to its end before the flag is seen.
            lock.unlock();
            rescan(session);
            lock.lock();
            // The condition is tested before waiting, so a stop requested during the rescan is not
            // missed and ends the loop without the full pause.
            watchWake.wait_for(lock, options.rescan, [&] { return stopping; });
        }
    }

    void rescan(compctl::Session& session) {
        std::vector<PortSighting> now;
        for (const auto& host : options.hosts) {
            std::vector<OutPortInfo> ports;
            try {
                ports = listOutPorts(session, host);
            } catch (const compctl::Failure&) {
                continue;  // a host that does not answer shows no ports
            } catch (const CORBA::Exception&) {
                continue;
            }
            // Ports that still need a probe. Long ports are left out because their samples are
            // single values and have no length.
            std::vector<std::string> unknown;
            for (const auto& p : ports)
                if (!lengths.count(host + "|" + p.port + "|" + p.dataType) &&
                    p.dataType.find("TimedLong") == std::string::npos)
                    unknown.push_back(p.port);
            if (!unknown.empty()) {
                try {
                    // Results match `unknown` by index. If the probe throws, nothing is stored and
                    // the next rescan tries again; a stored entry, even one without a value, stops
                    // further probes.
                    const auto found = probeLengths(session, host, unknown, options.probeWait);
                    for (std::size_t i = 0; i < unknown.size(); ++i)
                        for (const auto& p : ports)
                            if (p.port == unknown[i])
                                lengths[host + "|" + p.port + "|" + p.dataType] = found[i];
                } catch (const compctl::Failure&) {
                } catch (const CORBA::Exception&) {
                }
            }
            for (const auto& p : ports) {
                const auto known = lengths.find(host + "|" + p.port + "|" + p.dataType);
                // A port that could not be probed is still listed, just without a length.
                now.push_back({host, p.port, p.dataType,
                               known == lengths.end() ? std::nullopt : known->second});
            }
        }
        // Declared outside the locked block, so pullers moved here are destroyed after the mutex
        // is released.
        std::vector<std::unique_ptr<PortPuller>> unused;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            const RegistryChange change = registry.update(now);
            // Nothing changed, so feeds stay as they are and no client gets a message.
            if (change.empty()) return;
            for (const auto id : change.removed) {
                const auto feed = feeds.find(id);
                if (feed == feeds.end()) continue;
                // The server ends these subscriptions itself, without waiting for the clients to
                // unsubscribe. The ids become free for the clients to use again.
                for (const auto& [client, subscription] : feed->second.receivers) {
                    client->outbox.forget(subscription);
                    client->subscriptions.erase(subscription);
                }
                unused.push_back(std::move(feed->second.puller));
                feeds.erase(feed);
            }
            // Removals are queued before additions, so a client drops the old channels before it
            // learns of the new ones.
            for (const auto& c : clients) {
                if (!change.removed.empty())
                    c.second->outbox.pushMessage(unadvertiseMessage(change.removed));
                if (!change.added.empty())
                    c.second->outbox.pushMessage(advertiseMessage(change.added));
            }
        }
    }
};

// Starts listening first, because the guard needs the actual port and that is known only once the
// context runs. The guard and the poller are then created before the handlers that use them are
// registered, and the watcher starts last. If listening fails, the library is released again and a
// Failure is thrown.
ViewServer::ViewServer(CORBA::ORB_ptr orb, ViewOptions options, std::ostream& err)
    : m_impl(std::make_unique<Impl>()) {
    Impl& impl = *m_impl;
    impl.orb = orb;
    impl.options = std::move(options);
    const std::string& http = impl.options.http;
    if (!isLoopbackAddress(http.substr(0, http.rfind(':'))))
        err << "compctl view: warning: listening on " << http
            << "; anyone who can reach it sees the ports' samples\n";
    mg_init_library(0);
    // An open WebSocket occupies a civetweb worker thread, so the 64 threads also bound the number
    // of clients connected at once. The WebSocket timeout of 3600000 ms is one hour.
    const char* config[] = {"listening_ports",      http.c_str(), "num_threads", "64",
                            "websocket_timeout_ms", "3600000",    nullptr};
    mg_callbacks callbacks{};
    impl.context = mg_start(&callbacks, &impl, config);
    if (!impl.context) {
        mg_exit_library();
        throw compctl::Failure("cannot listen on " + http +
                               " (address in use or not this machine's)");
    }
    const std::string address = http.substr(0, http.rfind(':'));
    impl.guard = std::make_unique<RequestGuard>(address + ":" + std::to_string(ViewServer::port()),
                                                newToken());
    GraphPoller::Options pollOptions;
    // The caller's timeout, but 800 ms at most: 2000 becomes 800 and 500 stays 500.
    pollOptions.callTimeoutMs = std::min(impl.options.timeoutMs, 800UL);
    impl.poller = std::make_unique<GraphPoller>(orb, impl.options.hosts, pollOptions);
    impl.subprotocols.nb_subprotocols = 1;
    impl.subprotocols.subprotocols = impl.subprotocolNames;
    mg_set_websocket_handler_with_subprotocols(impl.context, "/", &impl.subprotocols,
                                               &Impl::onConnect, &Impl::onReady, &Impl::onData,
                                               &Impl::onClose, &impl);
    mg_set_request_handler(impl.context, "/api/graph", &Impl::serveGraph, &impl);
    mg_set_request_handler(impl.context, "/api/action", &Impl::serveAction, &impl);
    // Takes every request path that the two API handlers above do not.
    mg_set_request_handler(impl.context, "/", &Impl::serveFile, &impl);
    impl.watcher = std::thread([&impl] { impl.watch(); });
}

// Shuts down in order of use: the watcher first, so that no rescan is running; then civetweb,
// whose handlers use the poller; then the poller; and last any feeds that are left. The wake-up
// must come before join(), or the watcher would first sleep out its pause.
ViewServer::~ViewServer() {
    Impl& impl = *m_impl;
    {
        const std::lock_guard<std::mutex> lock(impl.watchMutex);
        impl.stopping = true;
    }
    impl.watchWake.notify_all();
    impl.watcher.join();
    // Closes every connection (their close handlers remove the clients).
    mg_stop(impl.context);
    impl.poller.reset();
    mg_exit_library();
    std::map<std::uint32_t, Feed> feeds;
    {
        const std::lock_guard<std::mutex> lock(impl.mutex);
        // Swapped into a local that outlives the lock. The pullers end at the closing brace while
        // Impl still exists, and a last deliver() can take the mutex and finds an empty map.
        feeds.swap(impl.feeds);
    }
}

int ViewServer::port() const {
    mg_server_port ports[4];
    const int n = mg_get_server_ports(m_impl->context, 4, ports);
    // The port actually bound, which is how port 0 in the options becomes a real number; 0 if
    // civetweb reports none.
    return n > 0 ? ports[0].port : 0;
}

ViewStats ViewServer::stats() const {
    // One lock for all figures, so they belong to the same moment. A leaving client's drops move
    // to the running total under this lock too and are counted once.
    const std::lock_guard<std::mutex> lock(m_impl->mutex);
    ViewStats s;
    s.clients = m_impl->clients.size();
    s.pullers = m_impl->feeds.size();
    s.channels = m_impl->registry.current().size();
    s.dropped = m_impl->droppedByGoneClients;
    for (const auto& c : m_impl->clients) s.dropped += c.second->outbox.dropped();
    return s;
}

}  // namespace view
