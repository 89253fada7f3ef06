/*
 * Serves HTTP on microhttpd's own polling threads. A context made when a connection starts is
 * reset by each request line, used by the request callback to answer, and read when the log line
 * is written. The handler may answer at once or later from another thread; for a late answer the
 * connection is suspended, and a mutex-guarded slot shared by both sides decides who sends it on.
 * A count of unanswered requests lets Stop wait until no connection is suspended before it stops
 * the daemon. Closing connections leave a duplicate descriptor with the closer.
 */
#include "service/HttpServer.h"

#include "service/LingeringCloser.h"
#include "service/RequestLog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace service {

// Counts the requests whose answer has not been delivered yet. Reply callbacks hold it by
// shared_ptr, so a Leave that is just finishing on another thread still has a valid mutex while
// Stop destroys Shared.
struct HttpServer::InFlight {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t count = 0;
    bool closed = false;

    // False once the server is stopping: no new request may start waiting then.
    bool Enter() {
        // Testing closed and counting under one lock means CloseAndWait either sees this request
        // in the count or has it turned away.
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

    void CloseAndWait() {
        std::unique_lock lock(mutex);
        // Set before the wait, so from here on the count can only fall. With a count of 0 the wait
        // returns at once.
        closed = true;
        idle.wait(lock, [this] { return count == 0; });
    }
};

// microhttpd keeps a raw pointer to this and passes it to the callbacks, so it must stay at one
// address and outlive the daemon.
struct HttpServer::Shared {
    RequestHandler handler;
    bool logRequests = true;
    LingeringCloser closer;
    BufferedLog log;
    std::shared_ptr<InFlight> inFlight = std::make_shared<InFlight>();

    Shared(RequestHandler h, const HttpServerOptions& options)
        : handler(std::move(h)), logRequests(options.logRequests), closer(options.linger), log(STDERR_FILENO) {}
};

namespace {

// The answer to one request, handed from whichever thread makes it to the connection's loop.
struct PendingReply {
    // Guards answer and suspended together, so that Dispatch and Deliver agree on which of them
    // came first.
    std::mutex mutex;
    std::optional<HttpResponse> answer;
    bool suspended = false; // the connection waits for the answer
};

// What one TCP connection carries from request to request; lives from connection start to close.
struct ConnectionContext {
    std::string client;
    std::string method;
    std::string rawTarget;
    // Empty until an answer has been chosen; a request that ends before that is logged with "-" as
    // its status.
    std::optional<unsigned> status;
    bool unlogged = false;                 // a request line arrived and its log line is still due
    std::shared_ptr<PendingReply> pending; // set while the connection is suspended
};

std::string AddressText(const sockaddr* address) {
    // The "?" remains when there is no address or it belongs to another family, so the log field
    // is not left empty.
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

ConnectionContext* ContextOf(MHD_Connection* connection) {
    // Returns the pointer OnConnection stored through socketContext. It becomes null again once
    // the connection has been closed.
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<ConnectionContext*>(info->socket_context) : nullptr;
}

// Both OnCompleted and the close notification come here. Whichever is first clears the flag, so a
// request line yields at most one log line.
void LogRequest(HttpServer::Shared& shared, ConnectionContext& context) {
    if (context.unlogged && shared.logRequests) {
        shared.log.Add(FormatLogLine(std::chrono::system_clock::now(), context.client,
                                     context.method.empty() ? "-" : context.method, context.rawTarget, context.status));
    }
    context.unlogged = false;
}

void HandOverSocket(HttpServer::Shared& shared, MHD_Connection* connection) {
    // microhttpd closes its descriptor right after this; a duplicate keeps the socket open
    // so the closer can drain it first.
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr || info->connect_fd == MHD_INVALID_SOCKET) {
        return;
    }
    // When no duplicate can be made, for instance at the descriptor limit, the connection just
    // closes without lingering.
    const int copy = ::fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) {
        shared.closer.Adopt(copy);
    }
}

void OnConnection(void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code) {
    auto& shared = *static_cast<HttpServer::Shared*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        auto* context = new ConnectionContext{};
        context->client = AddressText(info != nullptr ? info->client_addr : nullptr);
        *socketContext = context;
        return;
    }
    if (auto* context = static_cast<ConnectionContext*>(*socketContext)) {
        // Covers a request whose completion was not reported; otherwise the flag is already clear
        // and this does nothing.
        LogRequest(shared, *context);
        delete context;
        *socketContext = nullptr;
    }
    HandOverSocket(shared, connection);
}

// Runs before OnRequest sees the request, so it wipes what an earlier request on the same
// connection left in the context. The method is not passed here; if the request ends before
// OnRequest fills it in, the log shows "-".
void* OnRequestLine(void*, const char* uri, MHD_Connection* connection) {
    if (auto* context = ContextOf(connection)) {
        context->rawTarget = uri != nullptr ? uri : "";
        context->method.clear();
        context->status.reset();
        context->unlogged = true;
    }
    // microhttpd takes this as the initial request context, and null is how OnRequest recognizes
    // its first call for a request.
    return nullptr;
}

void OnCompleted(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    if (auto* context = ContextOf(connection)) {
        LogRequest(*static_cast<HttpServer::Shared*>(cls), *context);
    }
}

MHD_Result Respond(MHD_Connection* connection, const HttpResponse& answer) {
    // The body has to be copied: the caller's answer is destroyed on return, while microhttpd may
    // still be sending.
    auto* response = MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()),
                                                     MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    if (answer.status == MHD_HTTP_METHOD_NOT_ALLOWED) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    }
    const auto queued = MHD_queue_response(connection, answer.status, response);
    // A queued response holds its own reference, so this gives up only ours and is needed whether
    // or not queuing worked.
    MHD_destroy_response(response);
    return queued;
}

// Called from any thread, once per request.
void Deliver(PendingReply& pending, MHD_Connection* connection, HttpServer::InFlight& inFlight, HttpResponse answer) {
    {
        // One lock around storing the answer and testing the flag covers both orders: before the
        // suspension, Dispatch finds the answer itself; after it, the connection is resumed here.
        std::lock_guard lock(pending.mutex);
        pending.answer = std::move(answer);
        if (pending.suspended) {
            MHD_resume_connection(connection); // the loop calls OnRequest again, which answers
        }
    }
    // Must come after the resume. Once the count reaches 0, Stop may go on to end the daemon, and
    // the connection pointer is no longer valid.
    inFlight.Leave();
}

MHD_Result AnswerAfterResume(MHD_Connection* connection, ConnectionContext& context) {
    std::optional<HttpResponse> answer;
    {
        std::lock_guard lock(context.pending->mutex);
        answer = std::move(context.pending->answer);
    }
    // Cleared so that the next request on this connection goes to Dispatch. The lock above must be
    // released first, because this may drop the last reference to its mutex.
    context.pending.reset();
    // Resumed without an answer: MHD_NO makes microhttpd close the connection.
    if (!answer) {
        return MHD_NO;
    }
    context.status = answer->status;
    return Respond(connection, *answer);
}

MHD_Result Dispatch(HttpServer::Shared& shared, MHD_Connection* connection, ConnectionContext& context) {
    // A successful Enter is paired with the Leave in Deliver. The handler therefore has to call
    // its reply exactly once: without that call Stop would wait forever.
    if (!shared.inFlight->Enter()) {
        context.status = MHD_HTTP_SERVICE_UNAVAILABLE;
        return Respond(connection, HttpResponse{MHD_HTTP_SERVICE_UNAVAILABLE, "text/plain", "stopping\n"});
    }
    // Shared with the reply callback, so the slot outlasts this function when the answer comes
    // later.
    auto pending = std::make_shared<PendingReply>();
    shared.handler(HttpRequest{context.method, context.rawTarget, context.client},
                   [pending, connection, inFlight = shared.inFlight](HttpResponse answer) {
                       Deliver(*pending, connection, *inFlight, std::move(answer));
                   });
    std::unique_lock lock(pending->mutex);
    // The answer arrived before the handler returned or before this lock was taken, so the
    // connection need not be suspended at all.
    if (pending->answer) {
        const auto answer = std::move(*pending->answer);
        lock.unlock();
        context.status = answer.status;
        return Respond(connection, answer);
    }
    // Suspended under the reply's lock, so the answer cannot resume the connection first.
    pending->suspended = true;
    MHD_suspend_connection(connection);
    // Keeps the slot for AnswerAfterResume. A set pointer is also how OnRequest tells a resumed
    // call from a new request.
    context.pending = std::move(pending);
    return MHD_YES;
}

// microhttpd calls this repeatedly for one request: first with only the head, then for each piece
// of body, then with an upload size of 0. A resumed connection brings one more call of that last
// kind, which is why pending is tested before Dispatch.
MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char*, const char* method, const char*, const char*,
                     size_t* uploadSize, void** requestContext) {
    auto* context = ContextOf(connection);
    if (context == nullptr) {
        return MHD_NO;
    }
    if (*requestContext == nullptr) {
        // Only the head is in. An answer queued now would make microhttpd close the connection
        // after it; answered once the whole request is read, HTTP/1.1 clients keep it open.
        *requestContext = context;
        context->method = method != nullptr ? method : "";
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        *uploadSize = 0; // nothing here takes a body: drop it
        return MHD_YES;
    }
    if (context->pending) {
        return AnswerAfterResume(connection, *context);
    }
    return Dispatch(*static_cast<HttpServer::Shared*>(cls), connection, *context);
}

} // namespace

std::optional<int> BindListener(const std::string& address, std::uint16_t port, std::string& error) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    // Both pointers view the same zeroed storage. The parser that accepts the text settles the
    // family and the length given to bind.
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
    // Lets a restarted service bind the port while connections of the previous run are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || ::listen(fd, 128) != 0) {
        // Put together before the close, which could overwrite errno.
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

// After binding port 0 this gives the port the kernel picked, converted from network to host byte
// order.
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

bool HttpServer::Start(int listenSocket, RequestHandler handler, const HttpServerOptions& options, std::string& error) {
    // Ends an earlier run first, so Start can be called again. The log and the closer are then
    // started before the daemon, whose callbacks may need them as soon as it accepts a connection.
    Stop();
    shared_ = std::make_unique<Shared>(std::move(handler), options);
    if (options.logRequests && !shared_->log.Start()) {
        ::close(listenSocket);
        error = "cannot start the request log";
        return false;
    }
    if (!shared_->closer.Start()) {
        ::close(listenSocket);
        error = "cannot start the connection closer";
        return false;
    }
    // 0 means no pool, just a single polling thread: settings of 0 and 1 both end there, while 4
    // gives a pool of four.
    const unsigned pool = options.threads > 1 ? options.threads : 0;
    // Turbo: read and write before asking epoll, and no shutdown of its own at close (the
    // closer shuts the socket for writing as it adopts it).
    constexpr unsigned kFlags =
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO;
    // The options are variadic, so nothing converts their values: each must already have the type
    // microhttpd reads, such as unsigned for the pool size and size_t for the memory limit.
    // MHD_OPTION_END closes the list.
    daemon_ = MHD_start_daemon(kFlags, 0, nullptr, nullptr, &OnRequest, shared_.get(), MHD_OPTION_LISTEN_SOCKET,
                               static_cast<MHD_socket>(listenSocket), MHD_OPTION_THREAD_POOL_SIZE, pool,
                               MHD_OPTION_CONNECTION_TIMEOUT, options.connectionTimeoutSeconds,
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, options.connectionMemoryLimit,
                               MHD_OPTION_CONNECTION_LIMIT, options.connectionLimit, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
                               options.perAddressConnectionLimit, MHD_OPTION_URI_LOG_CALLBACK, &OnRequestLine,
                               shared_.get(), MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, shared_.get(),
                               MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, shared_.get(), MHD_OPTION_END);
    if (daemon_ == nullptr) {
        // After a failed start microhttpd may already have closed the socket; F_GETFD fails on a
        // closed descriptor, which avoids a second close.
        if (::fcntl(listenSocket, F_GETFD) != -1) {
            ::close(listenSocket);
        }
        shared_.reset();
        error = "microhttpd did not start";
        return false;
    }
    return true;
}

void HttpServer::Stop() {
    if (daemon_ != nullptr) {
        // microhttpd must not stop with a connection still suspended.
        shared_->inFlight->CloseAndWait();
        MHD_stop_daemon(daemon_); // closes the listening socket and every connection
        daemon_ = nullptr;
    }
    // Comes last because connections closed while the daemon stops still run callbacks that use
    // the log and the closer. On a repeated Stop there is nothing left to release.
    shared_.reset();
}

} // namespace service
