#include "service/http/HttpServer.h"

#include "service/http/ClientAddress.h"
#include "service/http/LingeringCloser.h"
#include "service/http/ProxyProtocolListener.h"
#include "service/http/RequestDeadlines.h"
#include "service/http/RequestLog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace service {

using Clock = std::chrono::steady_clock;

// Counts the requests handed to the handler whose answer has not been sent yet.
struct HttpServer::InFlight {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t count = 0;
    bool closed = false;

    // False once the server is stopping: no new request may start then.
    bool Enter() {
        std::lock_guard lock(mutex);
        if (closed) {
            return false;
        }
        ++count;
        return true;
    }

    void Leave() {
        std::lock_guard lock(mutex);
        if (--count == 0) {
            idle.notify_all();
        }
    }

    void Close() {
        std::lock_guard lock(mutex);
        closed = true;
    }

    // True once nothing is in flight; false when `deadline` came first (none: no bound).
    bool WaitIdle(std::optional<Clock::time_point> deadline) {
        std::unique_lock lock(mutex);
        const auto done = [this] { return count == 0; };
        if (!deadline) {
            idle.wait(lock, done);
            return true;
        }
        return idle.wait_until(lock, *deadline, done);
    }
};

namespace {

DeadlineLimits DeadlineLimitsOf(const HttpServerOptions& options) {
    DeadlineLimits limits;
    limits.head = options.headTimeout;
    limits.busyHead = std::min(options.busyHeadTimeout, options.headTimeout);
    limits.lifetime = options.connectionLifetime;
    limits.busyAbove = std::size_t{options.connectionLimit} * options.busyPercent / 100;
    // The last twentieth of the connections is kept for newcomers, as microhttpd counts a cut
    // connection until its loop has closed it.
    limits.fullAt = options.connectionLimit - options.connectionLimit / 20;
    return limits;
}

} // namespace

struct HttpServer::Shared {
    RequestHandler handler;
    bool logRequests = true;
    LogFormat logFormat = LogFormat::Text;
    std::string aliveTarget;
    std::size_t headLimit; // bytes of a request head microhttpd holds at most
    unsigned requestsPerConnection;
    LingeringCloser closer;
    RequestDeadlines deadlines;
    OpenConnections addresses;
    OpenConnections networks;
    TrustedProxies trustedProxies;
    ForwardedHeader forwardedHeader;
    BufferedLog log;
    InFlight inFlight;

    Shared(RequestHandler h, const HttpServerOptions& options)
        : handler(std::move(h)), logRequests(options.logRequests), logFormat(options.logFormat),
          aliveTarget(options.aliveTarget), headLimit(options.connectionMemoryLimit),
          requestsPerConnection(std::max(options.requestsPerConnection, 1u)), closer(options.linger),
          deadlines(DeadlineLimitsOf(options)), addresses(options.perAddressConnectionLimit),
          networks(options.perNetworkConnectionLimit), trustedProxies(options.trustedProxies),
          forwardedHeader(options.forwardedHeader), log(STDERR_FILENO) {}
};

namespace {

// The answer to one request, handed from whichever thread makes it to the connection's loop.
struct PendingReply {
    std::mutex mutex;
    std::optional<HttpResponse> answer;
    bool suspended = false; // the connection waits for the answer
};

// What one TCP connection carries from request to request; lives from connection start to close.
struct ConnectionContext {
    int socket = -1;
    std::string peer;       // the address the connection is from
    std::string client;     // the one the request is from: the peer, or the one a trusted proxy names
    bool viaProxy = false;  // the peer is a trusted proxy: held to no per-address or network cap
    std::string address;    // see AddressKeyOf
    std::string network;    // see NetworkOf
    unsigned requests = 0;  // heads taken on this connection so far
    bool wantsKept = false; // the client asked to keep the connection after this request
    bool kept = false;      // and the answer let it
    std::string method;
    std::string rawTarget;
    std::uintptr_t targetEnd = 0; // where the target's text ended in microhttpd's copy of the line
    std::optional<unsigned> status;
    bool unlogged = false;                 // a request line arrived and its log line is still due
    bool inFlight = false;                 // counted in InFlight until its answer is sent
    std::shared_ptr<PendingReply> pending; // set while the connection is suspended
};

std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (address == nullptr) {
        return text;
    }
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    }
    return text;
}

int SocketOf(MHD_Connection* connection) {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info != nullptr && info->connect_fd != MHD_INVALID_SOCKET ? info->connect_fd : -1;
}

ConnectionContext* ContextOf(MHD_Connection* connection) {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<ConnectionContext*>(info->socket_context) : nullptr;
}

void LogRequest(HttpServer::Shared& shared, ConnectionContext& context) {
    if (context.unlogged && shared.logRequests) {
        shared.log.Add(FormatLogLine(std::chrono::system_clock::now(), context.client,
                                     context.method.empty() ? "-" : context.method, context.rawTarget, context.status,
                                     shared.logFormat));
    }
    context.unlogged = false;
}

// The request's answer went out, or never will: it no longer holds a stop back.
void EndRequest(HttpServer::Shared& shared, ConnectionContext& context) {
    LogRequest(shared, context);
    if (context.inFlight) {
        context.inFlight = false;
        shared.inFlight.Leave();
    }
}

void HandOverSocket(HttpServer::Shared& shared, int socket) {
    // microhttpd closes its descriptor right after this; a duplicate keeps the socket open
    // so the closer can drain it first.
    if (socket < 0) {
        return;
    }
    const int copy = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) {
        shared.closer.Adopt(copy);
    }
}

void OnConnection(void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code) {
    auto& shared = *static_cast<HttpServer::Shared*>(cls);
    const int socket = SocketOf(connection);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        const sockaddr* peer = info != nullptr ? info->client_addr : nullptr;
        auto* context = new ConnectionContext{};
        context->socket = socket;
        context->peer = AddressText(peer);
        context->client = context->peer;
        context->viaProxy = shared.trustedProxies.Contains(peer);
        context->address = AddressKeyOf(peer);
        context->network = NetworkOf(peer);
        *socketContext = context;
        shared.deadlines.Watch(socket);
        if (context->viaProxy) {
            return;
        }
        const bool addressFits = shared.addresses.Add(context->address);
        if ((!shared.networks.Add(context->network) || !addressFits) && socket >= 0) {
            // Let in past the accept policy by another loop at the same moment: cut at once.
            ::shutdown(socket, SHUT_RDWR);
        }
        return;
    }
    shared.deadlines.Forget(socket); // the descriptor is still open here
    if (auto* context = static_cast<ConnectionContext*>(*socketContext)) {
        EndRequest(shared, *context);
        if (!context->viaProxy) {
            shared.addresses.Remove(context->address);
            shared.networks.Remove(context->network);
        }
        delete context;
        *socketContext = nullptr;
    }
    HandOverSocket(shared, socket);
}

void* OnRequestLine(void*, const char* uri, MHD_Connection* connection) {
    if (auto* context = ContextOf(connection)) {
        context->rawTarget = uri != nullptr ? uri : "";
        context->targetEnd = reinterpret_cast<std::uintptr_t>(uri) + context->rawTarget.size();
        context->method.clear();
        context->status.reset();
        context->unlogged = true;
    }
    return nullptr;
}

// microhttpd hands the target on as text ending at its first zero byte, yet keeps the request
// line where it read it, the version after the target and one space. A version further on
// means the target went on past a zero byte: the handler then sees that byte, not a shorter
// target that was never sent.
void MarkCutTarget(ConnectionContext& context, const char* version, std::size_t lineLimit) {
    const auto at = reinterpret_cast<std::uintptr_t>(version);
    if (version != nullptr && context.targetEnd != 0 && at > context.targetEnd + 1 &&
        at - context.targetEnd <= lineLimit) {
        context.rawTarget.push_back('\0');
    }
}

MHD_Result OnAccept(void* cls, const sockaddr* address, socklen_t) {
    auto& shared = *static_cast<HttpServer::Shared*>(cls);
    if (shared.trustedProxies.Contains(address)) {
        return MHD_YES;
    }
    return shared.addresses.Admits(AddressKeyOf(address)) && shared.networks.Admits(NetworkOf(address)) ? MHD_YES
                                                                                                        : MHD_NO;
}

void OnCompleted(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    auto& shared = *static_cast<HttpServer::Shared*>(cls);
    if (auto* context = ContextOf(connection)) {
        EndRequest(shared, *context);
        // For the next request on a kept connection; microhttpd closes any other now.
        shared.deadlines.Arm(context->socket, context->kept);
        context->kept = false;
    }
}

struct HeaderLines {
    const char* name;
    std::string joined; // every line of the field, in order, as one list
};

MHD_Result JoinHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto& lines = *static_cast<HeaderLines*>(cls);
    if (key != nullptr && value != nullptr && strcasecmp(key, lines.name) == 0) {
        lines.joined += lines.joined.empty() ? "" : ",";
        lines.joined += value;
    }
    return MHD_YES;
}

// The client a trusted proxy's request names; the proxy itself when it names none.
std::string ForwardedClient(const HttpServer::Shared& shared, MHD_Connection* connection, const std::string& peer) {
    const bool xff = shared.forwardedHeader == ForwardedHeader::XForwardedFor;
    HeaderLines lines{xff ? "X-Forwarded-For" : "Forwarded", {}};
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &JoinHeader, &lines);
    const auto hops = xff ? XForwardedForHops(lines.joined) : ForwardedHops(lines.joined);
    const auto client = ClientAmong(hops, shared.trustedProxies);
    return client ? IpAddressText(*client) : peer;
}

bool HasToken(const char* field, std::string_view token) {
    std::string lower = field != nullptr ? field : "";
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find(token) != std::string::npos;
}

// What the client asks for: HTTP/1.1 keeps the connection unless told to close, HTTP/1.0 only
// when asked to.
bool WantsKept(MHD_Connection* connection, const char* version) {
    const char* field = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONNECTION);
    if (HasToken(field, "close")) {
        return false;
    }
    if (version != nullptr && std::string_view(version) == MHD_HTTP_VERSION_1_1) {
        return true;
    }
    return HasToken(field, "keep-alive");
}

MHD_Result Respond(MHD_Connection* connection, const HttpResponse& answer, bool endConnection) {
    auto* response = MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()),
                                                     MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    for (const auto& [name, value] : answer.headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    if (endConnection) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    }
    const auto queued = MHD_queue_response(connection, answer.status, response);
    MHD_destroy_response(response);
    return queued;
}

// The answer to the request on `context`'s connection, which ends the connection after it when
// its request budget or lifetime is spent or the server is busy.
MHD_Result Answer(HttpServer::Shared& shared, MHD_Connection* connection, ConnectionContext& context,
                  const HttpResponse& answer) {
    context.status = answer.status;
    const bool end =
        context.requests >= shared.requestsPerConnection || shared.deadlines.EndAfterAnswer(context.socket);
    context.kept = context.wantsKept && !end;
    return Respond(connection, answer, end && context.wantsKept);
}

// Called from any thread, once per request.
void Deliver(PendingReply& pending, MHD_Connection* connection, HttpResponse answer) {
    std::lock_guard lock(pending.mutex);
    pending.answer = std::move(answer);
    if (pending.suspended) {
        MHD_resume_connection(connection); // the loop calls OnRequest again, which answers
    }
}

MHD_Result AnswerAfterResume(HttpServer::Shared& shared, MHD_Connection* connection, ConnectionContext& context) {
    std::optional<HttpResponse> answer;
    {
        std::lock_guard lock(context.pending->mutex);
        answer = std::move(context.pending->answer);
    }
    context.pending.reset();
    if (!answer) {
        return MHD_NO;
    }
    return Answer(shared, connection, context, *answer);
}

MHD_Result Dispatch(HttpServer::Shared& shared, MHD_Connection* connection, ConnectionContext& context) {
    if (!shared.aliveTarget.empty() && context.rawTarget == shared.aliveTarget) {
        context.unlogged = false; // the service's own check every few seconds, no client's request
        return Answer(shared, connection, context, HttpResponse{MHD_HTTP_NO_CONTENT, "text/plain", {}, {}});
    }
    if (!shared.inFlight.Enter()) {
        return Answer(shared, connection, context,
                      HttpResponse{MHD_HTTP_SERVICE_UNAVAILABLE, "text/plain", "stopping\n", {}});
    }
    context.inFlight = true;
    const char* ifNoneMatch = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
    auto pending = std::make_shared<PendingReply>();
    shared.handler(HttpRequest{context.method, context.rawTarget, context.client, ifNoneMatch ? ifNoneMatch : ""},
                   [pending, connection](HttpResponse answer) { Deliver(*pending, connection, std::move(answer)); });
    std::unique_lock lock(pending->mutex);
    if (pending->answer) {
        const auto answer = std::move(*pending->answer);
        lock.unlock();
        return Answer(shared, connection, context, answer);
    }
    // Suspended under the reply's lock, so the answer cannot resume the connection first.
    pending->suspended = true;
    MHD_suspend_connection(connection);
    context.pending = std::move(pending);
    return MHD_YES;
}

MHD_Result CountHeader(void* cls, MHD_ValueKind, const char* key, const char*) {
    if (key != nullptr && strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
        ++*static_cast<int*>(cls);
    }
    return MHD_YES;
}

// Only GET and HEAD are served, neither with a body: any sign of one (a length other than 0,
// a transfer coding, two lengths that could disagree) makes the request's end uncertain.
bool AnnouncesBody(MHD_Connection* connection) {
    if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr) {
        return true;
    }
    int lengths = 0;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CountHeader, &lengths);
    if (lengths > 1) {
        return true;
    }
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return length != nullptr && std::string_view(length) != "0";
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char*, const char* method, const char* version,
                     const char*, size_t* uploadSize, void** requestContext) {
    auto* context = ContextOf(connection);
    if (context == nullptr) {
        return MHD_NO;
    }
    auto& shared = *static_cast<HttpServer::Shared*>(cls);
    if (*requestContext == nullptr) {
        // Only the head is in. An answer queued now would make microhttpd close the connection
        // after it; answered once the whole request is read, HTTP/1.1 clients keep it open.
        *requestContext = context;
        context->method = method != nullptr ? method : "";
        MarkCutTarget(*context, version, shared.headLimit);
        ++context->requests;
        context->wantsKept = WantsKept(connection, version);
        context->client = context->viaProxy ? ForwardedClient(shared, connection, context->peer) : context->peer;
        if (AnnouncesBody(connection)) {
            // Answered before the body is read: microhttpd then discards it and closes, so
            // nothing sent after the head is ever taken for a request of its own.
            shared.deadlines.Disarm(context->socket);
            context->wantsKept = false;
            return Answer(
                shared, connection, *context,
                HttpResponse{MHD_HTTP_BAD_REQUEST, "text/plain", "a request with a body is not served\n", {}});
        }
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        *uploadSize = 0; // nothing here takes a body: drop it
        return MHD_YES;
    }
    if (context->pending) {
        return AnswerAfterResume(shared, connection, *context);
    }
    shared.deadlines.Disarm(context->socket); // the whole request is in
    return Dispatch(shared, connection, *context);
}

} // namespace

std::optional<int> BindListener(const std::string& address, std::uint16_t port, std::string& error) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        error = "not an IPv4 or IPv6 address: " + address;
        return std::nullopt;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A long queue: when connections come faster than a moment's accepting, one that finds the
    // queue full waits a whole second for its next try.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

std::uint16_t ListeningPort(int socket) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return 0;
    }
    if (storage.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    }
    if (storage.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    }
    return 0;
}

HttpServer::HttpServer() = default;

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(int listenSocket, RequestHandler handler, const HttpServerOptions& options, std::string& error,
                       int proxyProtocolSocket) {
    Stop();
    shared_ = std::make_unique<Shared>(std::move(handler), options);
    const auto fail = [&](const char* why) {
        ::close(listenSocket);
        if (proxyProtocolSocket >= 0) {
            ::close(proxyProtocolSocket);
        }
        shared_.reset();
        error = why;
        return false;
    };
    if (options.logRequests && !shared_->log.Start()) {
        return fail("cannot start the request log");
    }
    if (!shared_->closer.Start()) {
        return fail("cannot start the connection closer");
    }
    if (!shared_->deadlines.Start()) {
        return fail("cannot start the request deadlines");
    }
    const unsigned pool = options.threads > 1 ? options.threads : 0;
    // Turbo: read and write before asking epoll, and no shutdown of its own at close (the
    // closer shuts the socket for writing as it adopts it).
    constexpr unsigned kFlags =
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO | MHD_USE_ITC;
    daemon_ = MHD_start_daemon(kFlags, 0, &OnAccept, shared_.get(), &OnRequest, shared_.get(), MHD_OPTION_LISTEN_SOCKET,
                               static_cast<MHD_socket>(listenSocket), MHD_OPTION_THREAD_POOL_SIZE, pool,
                               MHD_OPTION_CONNECTION_TIMEOUT, options.connectionTimeoutSeconds,
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, options.connectionMemoryLimit,
                               MHD_OPTION_CONNECTION_LIMIT, options.connectionLimit, MHD_OPTION_URI_LOG_CALLBACK,
                               &OnRequestLine, shared_.get(), MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, shared_.get(),
                               MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, shared_.get(), MHD_OPTION_END);
    if (daemon_ == nullptr) {
        if (::fcntl(listenSocket, F_GETFD) != -1) {
            ::close(listenSocket);
        }
        if (proxyProtocolSocket >= 0) {
            ::close(proxyProtocolSocket);
        }
        shared_.reset();
        error = "microhttpd did not start";
        return false;
    }
    if (proxyProtocolSocket >= 0) {
        // microhttpd takes the connection as if accepted itself, from the client's address, so
        // the accept policy and every cap count the client; it closes the socket if it cannot.
        proxyListener_ = std::make_unique<ProxyProtocolListener>(
            options.trustedProxies, options.proxyHeaderTimeout, options.connectionLimit,
            [daemon = daemon_](int socket, const sockaddr* client, socklen_t length) {
                MHD_add_connection(daemon, socket, client, length);
            });
        if (!proxyListener_->Start(proxyProtocolSocket, error)) {
            proxyListener_.reset();
            MHD_stop_daemon(daemon_);
            daemon_ = nullptr;
            shared_.reset();
            return false;
        }
    }
    return true;
}

bool HttpServer::Stop(std::chrono::milliseconds grace) {
    proxyListener_.reset(); // no more connections from there; those whose header is due are closed
    if (daemon_ == nullptr) {
        shared_.reset();
        return true;
    }
    std::optional<Clock::time_point> deadline;
    if (grace != std::chrono::milliseconds::max()) {
        deadline = Clock::now() + grace;
    }
    // New connections are refused at once from here on instead of waiting in the backlog. Not
    // through MHD_quiesce_daemon: with a pool of epoll workers it takes the listening socket out
    // of each worker's epoll set while that worker may be taking it out itself, and microhttpd
    // (0.9.75) aborts the process when the second removal finds it gone. The socket shut down
    // here stays in the sets and wakes the workers until they stop, which the grace bounds.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_LISTEN_FD);
    if (info != nullptr && info->listen_fd != MHD_INVALID_SOCKET) {
        ::shutdown(info->listen_fd, SHUT_RDWR);
    }
    shared_->inFlight.Close();
    // microhttpd must not stop while a connection waits suspended for its answer.
    if (!shared_->inFlight.WaitIdle(deadline)) {
        return false;
    }
    MHD_stop_daemon(daemon_); // closes every connection and the listening socket
    daemon_ = nullptr;
    // Answers already sent are not cut short by a reset: the clients get the time to take them.
    shared_->closer.WaitUntilIdle(deadline.value_or(Clock::now() + std::chrono::seconds(60)));
    shared_.reset();
    return true;
}

std::size_t HttpServer::ConnectionsOpen() const {
    if (daemon_ == nullptr) {
        return 0;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
    return info != nullptr ? info->num_connections : 0;
}

std::size_t HttpServer::SlowConnectionsCutOff() const {
    return shared_ ? shared_->deadlines.CutOff() : 0;
}

std::size_t HttpServer::IdleConnectionsCutOff() const {
    return shared_ ? shared_->deadlines.IdleCut() : 0;
}

} // namespace service
