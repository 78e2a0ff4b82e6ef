#include "cli/grade/http/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>

namespace tonalith::cli {

namespace {

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const std::pair<std::string, std::string>* Find(const std::vector<std::pair<std::string, std::string>>& list,
                                                 const std::string& name, bool anyCase) {
    for (const auto& entry : list)
        if (anyCase ? SameName(entry.first, name) : entry.first == name) return &entry;
    return nullptr;
}

void Fail(HttpResponse& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
}

using Fields = std::vector<std::pair<std::string, std::string>>;

MHD_Result Collect(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value, size_t valueSize) {
    static_cast<Fields*>(cls)->emplace_back(std::string(key, keySize), value ? std::string(value, valueSize) : std::string());
    return MHD_YES;
}

// The response goes out from the bytes it names; the owner of those bytes is let go when the
// library has sent them.
void ReleaseOwner(void* owner) { delete static_cast<std::shared_ptr<const void>*>(owner); }

MHD_Result Send(MHD_Connection* connection, HttpResponse& res, bool close) {
    std::shared_ptr<const void> owner = res.sharedOwner;
    const char* data = res.sharedData;
    size_t size = res.sharedSize;
    if (!owner) {
        auto body = std::make_shared<std::string>(std::move(res.body));
        data = body->data();
        size = body->size();
        owner = std::move(body);
    }
    auto* held = new std::shared_ptr<const void>(std::move(owner));
    MHD_Response* response =
        MHD_create_response_from_buffer_with_free_callback_cls(size, const_cast<char*>(data), &ReleaseOwner, held);
    if (!response) {
        delete held;
        return MHD_NO;
    }
    for (const auto& [name, value] : res.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(res.status), response);
    MHD_destroy_response(response);
    return queued;
}

}  // namespace

bool HttpRequest::has_param(const std::string& name) const { return Find(params, name, false) != nullptr; }
std::string HttpRequest::get_param_value(const std::string& name) const {
    const auto* found = Find(params, name, false);
    return found ? found->second : std::string();
}
bool HttpRequest::has_header(const std::string& name) const { return Find(headers, name, true) != nullptr; }
std::string HttpRequest::get_header_value(const std::string& name) const {
    const auto* found = Find(headers, name, true);
    return found ? found->second : std::string();
}
std::optional<std::string> HttpRequest::Header(const std::string& name) const {
    const auto* found = Find(headers, name, true);
    if (!found) return std::nullopt;
    return found->second;
}

void HttpResponse::set_header(const std::string& name, const std::string& value) {
    for (auto& entry : headers)
        if (SameName(entry.first, name)) {
            entry.second = value;
            return;
        }
    headers.emplace_back(name, value);
}

void HttpResponse::set_content(std::string content, const std::string& type) {
    body = std::move(content);
    sharedOwner.reset();
    set_header("Content-Type", type);
}

void HttpResponse::set_shared_content(std::shared_ptr<const void> owner, const char* data, size_t size,
                                      const std::string& type) {
    sharedOwner = std::move(owner);
    sharedData = data;
    sharedSize = size;
    set_header("Content-Type", type);
}

// One request on its way through: kept by the library between calls of the access handler.
struct HttpServer::Exchange {
    HttpRequest request;
    const HttpHandler* handler = nullptr;
    std::vector<std::pair<std::string, std::string>> answerHeaders;  // the gate's, for every answer
    bool answered = false;  // a refusal went out; whatever else arrives is not looked at
    size_t received = 0;    // the body's bytes so far
    size_t bodyLimit = 0;   // the route's, or the server's
};

namespace {

MHD_Result AnswerThunk(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                       const char* uploadData, size_t* uploadSize, void** requestState) {
    return static_cast<HttpServer*>(cls)->Answer(connection, url, method, uploadData, uploadSize, requestState)
               ? MHD_YES
               : MHD_NO;
}

void Completed(void*, MHD_Connection*, void** requestState, MHD_RequestTerminationCode) {
    delete static_cast<HttpServer::Exchange*>(*requestState);
    *requestState = nullptr;
}

}  // namespace

HttpServer::HttpServer(HttpLimits limits) : limits_(limits) {}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Get(const std::string& path, HttpHandler handler) { routes_[{"GET", path}] = {std::move(handler), 0}; }
void HttpServer::Post(const std::string& path, HttpHandler handler) { routes_[{"POST", path}] = {std::move(handler), 0}; }
void HttpServer::Post(const std::string& path, HttpHandler handler, size_t bodyLimit) {
    routes_[{"POST", path}] = {std::move(handler), bodyLimit};
}
void HttpServer::SetGate(std::function<bool(const HttpRequest&, HttpResponse&)> gate) { gate_ = std::move(gate); }

int HttpServer::Answer(MHD_Connection* connection, const char* url, const char* method, const char* uploadData,
                       size_t* uploadSize, void** requestState) {
    auto* exchange = static_cast<Exchange*>(*requestState);
    // A refusal: sent at once, with the connection closed after it, so nothing more is read.
    const auto refuse = [&](HttpResponse& res) {
        exchange->answered = true;
        return Send(connection, res, true) == MHD_YES;
    };
    if (!exchange) {
        // The headers are in; the body, if any, is not read yet.
        exchange = new Exchange;
        *requestState = exchange;
        HttpRequest& req = exchange->request;
        req.method = method;
        req.path = url;
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &Collect, &req.headers);
        MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, &Collect, &req.params);
        HttpResponse res;
        if (req.path.size() > limits_.requestLine) {
            Fail(res, 414, "the request's address is too long");
            return refuse(res);
        }
        if (req.headers.size() > limits_.headerCount) {
            Fail(res, 431, "too many header fields");
            return refuse(res);
        }
        size_t headerBytes = 0;
        for (const auto& [name, value] : req.headers) {
            if (name.size() + value.size() > limits_.headerField) {
                Fail(res, 431, "a header field is too large");
                return refuse(res);
            }
            headerBytes += name.size() + value.size();
        }
        if (headerBytes > limits_.headerTotal) {
            Fail(res, 431, "the headers are too large");
            return refuse(res);
        }
        if (gate_ && !gate_(req, res)) return refuse(res);
        // Allowed: the gate's headers go on every answer.
        const auto allowed = res.headers;
        const auto route = routes_.find({req.method, req.path});
        exchange->bodyLimit = route != routes_.end() && route->second.bodyLimit ? route->second.bodyLimit : limits_.body;
        if (const auto length = req.Header("Content-Length")) {
            unsigned long long bytes = 0;
            const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), bytes);
            if (error != std::errc() || end != length->data() + length->size() || bytes > exchange->bodyLimit) {
                res = {};
                Fail(res, 413, "the request's body is larger than " + std::to_string(exchange->bodyLimit) + " bytes");
                return refuse(res);
            }
            req.body.reserve(bytes);
        }
        if (route == routes_.end()) {
            res = {};
            res.headers = allowed;
            Fail(res, 404, "no such page: " + req.method + " " + req.path);
            return refuse(res);
        }
        exchange->handler = &route->second.handler;
        exchange->answerHeaders = allowed;
        return true;
    }
    if (exchange->answered) {
        *uploadSize = 0;
        return true;
    }
    if (*uploadSize != 0) {
        // A chunked body declares no length: counted as it arrives. Past the limit nothing more is
        // kept; the library answers only once a body has ended, so an overrun of up to the limit
        // again is read and dropped for a 413, and a longer one has its connection closed.
        exchange->received += *uploadSize;
        if (exchange->received <= exchange->bodyLimit) exchange->request.body.append(uploadData, *uploadSize);
        *uploadSize = 0;
        return exchange->received <= 2 * exchange->bodyLimit;
    }
    if (exchange->received > exchange->bodyLimit) {
        HttpResponse res;
        Fail(res, 413, "the request's body is larger than " + std::to_string(exchange->bodyLimit) + " bytes");
        return refuse(res);
    }
    HttpResponse res;
    res.headers = exchange->answerHeaders;
    try {
        (*exchange->handler)(exchange->request, res);
    } catch (const std::exception& e) {
        res = {};
        res.headers = exchange->answerHeaders;
        Fail(res, 500, std::string("internal error: ") + e.what());
    } catch (...) {
        res = {};
        res.headers = exchange->answerHeaders;
        Fail(res, 500, "internal error");
    }
    exchange->answered = true;
    return Send(connection, res, false) == MHD_YES;
}

int HttpServer::Start(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A thread per connection: a client that is slow to send or to read holds its own thread
    // only, never another's request; the connection cap bounds the threads. The library sets
    // SO_REUSEADDR on the socket and not SO_REUSEPORT, so no second server, or other program, can
    // bind the same port beside this one and take some of its connections; and it pushes each
    // answer out as soon as it is written (TCP_NODELAY once the last bytes are queued).
    daemon_ = MHD_start_daemon(
        MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, static_cast<uint16_t>(port),
        nullptr, nullptr, &AnswerThunk, this, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits_.connectionMemory, MHD_OPTION_CONNECTION_LIMIT, limits_.connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.connectionsPerAddress, MHD_OPTION_CONNECTION_TIMEOUT,
        limits_.idleSeconds, MHD_OPTION_NOTIFY_COMPLETED, &Completed, nullptr, MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1,
        MHD_OPTION_END);
    if (!daemon_) return -1;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : -1;
}

std::string HttpServer::ListenProblem(int port) {
    const std::string name = "port " + std::to_string(port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("no socket: ") + std::strerror(errno);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) error = errno;
    ::close(fd);
    switch (error) {
    case 0: return "the HTTP server could not start (" + name + " is free)";
    case EADDRINUSE: return name + " is already in use";
    case EACCES:
        return "permission denied: " + name + (port < 1024 ? " is below 1024, which takes privileges" : "");
    default: return std::strerror(error);
    }
}

void HttpServer::Stop() {
    if (!daemon_) return;
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

}  // namespace tonalith::cli
