#include "service/HttpServer.h"

#include "service/RequestLog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace service {

struct HttpServer::Shared {
    RequestHandler handler;
    bool logRequests = true;
    LingeringCloser closer;

    Shared(RequestHandler h, const HttpServerOptions& options)
        : handler(std::move(h)), logRequests(options.logRequests), closer(options.linger)
    {
    }
};

namespace {

// What one TCP connection carries from request to request; lives from connection start to close.
struct ConnectionContext {
    std::string client;
    std::string method;
    std::string rawTarget;
    std::optional<unsigned> status;
    bool unlogged = false; // a request line arrived and its log line is still due
};

std::string AddressText(const sockaddr* address)
{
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

ConnectionContext* ContextOf(MHD_Connection* connection)
{
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<ConnectionContext*>(info->socket_context) : nullptr;
}

void LogRequest(HttpServer::Shared& shared, ConnectionContext& context)
{
    if (context.unlogged && shared.logRequests) {
        WriteLogLine(FormatLogLine(std::chrono::system_clock::now(), context.client,
                                   context.method.empty() ? "-" : context.method, context.rawTarget, context.status));
    }
    context.unlogged = false;
}

void HandOverSocket(HttpServer::Shared& shared, MHD_Connection* connection)
{
    // microhttpd closes its descriptor right after this; a duplicate keeps the socket open
    // so the closer can drain it first.
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr || info->connect_fd == MHD_INVALID_SOCKET) {
        return;
    }
    const int copy = ::fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) {
        shared.closer.Adopt(copy);
    }
}

void OnConnection(void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code)
{
    auto& shared = *static_cast<HttpServer::Shared*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        *socketContext = new ConnectionContext{AddressText(info != nullptr ? info->client_addr : nullptr), {}, {}, {},
                                               false};
        return;
    }
    if (auto* context = static_cast<ConnectionContext*>(*socketContext)) {
        LogRequest(shared, *context);
        delete context;
        *socketContext = nullptr;
    }
    HandOverSocket(shared, connection);
}

void* OnRequestLine(void*, const char* uri, MHD_Connection* connection)
{
    if (auto* context = ContextOf(connection)) {
        context->rawTarget = uri != nullptr ? uri : "";
        context->method.clear();
        context->status.reset();
        context->unlogged = true;
    }
    return nullptr;
}

void OnCompleted(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode)
{
    if (auto* context = ContextOf(connection)) {
        LogRequest(*static_cast<HttpServer::Shared*>(cls), *context);
    }
}

MHD_Result Respond(MHD_Connection* connection, const HttpResponse& answer)
{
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
    MHD_destroy_response(response);
    return queued;
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                     const char*, size_t* uploadSize, void**)
{
    auto& shared = *static_cast<HttpServer::Shared*>(cls);
    if (*uploadSize != 0) {
        *uploadSize = 0; // nothing here takes a body: drop it
        return MHD_YES;
    }
    auto* context = ContextOf(connection);
    if (context == nullptr) {
        return MHD_NO;
    }
    context->method = method != nullptr ? method : "";
    const auto answer = shared.handler(HttpRequest{context->method, context->rawTarget, context->client});
    context->status = answer.status;
    return Respond(connection, answer);
}

} // namespace

std::optional<int> BindListener(const std::string& address, std::uint16_t port, std::string& error)
{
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
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || ::listen(fd, 128) != 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

std::uint16_t ListeningPort(int socket)
{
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

HttpServer::~HttpServer()
{
    Stop();
}

bool HttpServer::Start(int listenSocket, RequestHandler handler, const HttpServerOptions& options, std::string& error)
{
    Stop();
    shared_ = std::make_unique<Shared>(std::move(handler), options);
    if (!shared_->closer.Start()) {
        ::close(listenSocket);
        error = "cannot start the connection closer";
        return false;
    }
    const unsigned pool = options.threads > 1 ? options.threads : 0;
    daemon_ = MHD_start_daemon(
        MHD_USE_POLL_INTERNAL_THREAD, 0, nullptr, nullptr, &OnRequest, shared_.get(),
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listenSocket),
        MHD_OPTION_THREAD_POOL_SIZE, pool,
        MHD_OPTION_CONNECTION_TIMEOUT, options.connectionTimeoutSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, options.connectionMemoryLimit,
        MHD_OPTION_CONNECTION_LIMIT, options.connectionLimit,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, options.perAddressConnectionLimit,
        MHD_OPTION_URI_LOG_CALLBACK, &OnRequestLine, shared_.get(),
        MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, shared_.get(),
        MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, shared_.get(),
        MHD_OPTION_END);
    if (daemon_ == nullptr) {
        if (::fcntl(listenSocket, F_GETFD) != -1) {
            ::close(listenSocket);
        }
        shared_.reset();
        error = "microhttpd did not start";
        return false;
    }
    return true;
}

void HttpServer::Stop()
{
    if (daemon_ != nullptr) {
        MHD_stop_daemon(daemon_); // closes the listening socket and every connection
        daemon_ = nullptr;
    }
    shared_.reset();
}

} // namespace service
