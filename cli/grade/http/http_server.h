// A small HTTP server for `tonalith grade` on GNU libmicrohttpd, which parses the requests. This
// layer gives the route handlers a plain request (method, path, query parameters, headers, body)
// and a plain response (status, headers, a body or a shared buffer sent without copying), picks
// the handler by method and path, and bounds every request before any of it is buffered. The
// accessors keep the short lower-case names the route handlers are written with (`set_content`,
// `get_param_value`), so a handler reads as plainly as the HTTP it answers.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace tonalith::cli {

struct HttpRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> params;   // the query, decoded
    std::vector<std::pair<std::string, std::string>> headers;  // as sent; names compared without case
    std::string body;

    bool has_param(const std::string& name) const;
    std::string get_param_value(const std::string& name) const;  // "" when absent
    bool has_header(const std::string& name) const;
    std::string get_header_value(const std::string& name) const;  // "" when absent
    std::optional<std::string> Header(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A body owned elsewhere (a preview frame the session keeps): sent from where it is.
    std::shared_ptr<const void> sharedOwner;
    const char* sharedData = nullptr;
    size_t sharedSize = 0;

    void set_header(const std::string& name, const std::string& value);
    void set_content(std::string content, const std::string& type);
    void set_shared_content(std::shared_ptr<const void> owner, const char* data, size_t size, const std::string& type);
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

// What every request is held to. A request over one of them is answered with its status (414,
// 431, 413) and the connection closed; nothing past the limit is kept.
struct HttpLimits {
    size_t requestLine = 8 * 1024;    // method, target and version: 414 beyond
    size_t headerField = 8 * 1024;    // one header, name and value: 431 beyond
    size_t headerCount = 64;          // 431 beyond
    size_t headerTotal = 32 * 1024;   // all headers, names and values: 431 beyond
    size_t body = 64 * 1024;          // 413 beyond, from Content-Length or as chunks arrive
    // The memory a connection may hold, its reading buffer included: a request line or headers
    // that outgrow it are answered 414 or 431 by the library itself, before the limits above are
    // looked at.
    size_t connectionMemory = 64 * 1024;
    unsigned connections = 64;        // open connections in all; more are refused at accept
    unsigned connectionsPerAddress = 48;
    unsigned idleSeconds = 15;        // a connection silent for this long is closed
};

class HttpServer {
public:
    explicit HttpServer(HttpLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void Get(const std::string& path, HttpHandler handler);
    void Post(const std::string& path, HttpHandler handler);
    // A route that takes a larger body than the limits' own (an uploaded picture or LUT): refused
    // with 413 beyond `bodyLimit`, from Content-Length before any of it is read, or as it arrives.
    void Post(const std::string& path, HttpHandler handler, size_t bodyLimit);
    // Asked first, as soon as a request's headers are in: returns true to let it through (after
    // adding headers every answer carries), or fills `res` with a refusal, which is sent at once,
    // the body left unread and the connection closed.
    void SetGate(std::function<bool(const HttpRequest&, HttpResponse&)> gate);

    // Listens on 127.0.0.1:port (0: a free port) and serves on threads of its own, one per
    // connection; returns the port, or -1 when it cannot listen there.
    int Start(int port);
    // Why Start could not listen on 127.0.0.1:port, in words for the user ("port 8080 is already
    // in use", "permission denied: ..."), found by binding a socket of its own the way the
    // library does.
    static std::string ListenProblem(int port);
    // Closes the listening socket and every connection, waits for handlers that are running.
    void Stop();

    // The library's callbacks.
    struct Exchange;
    int Answer(::MHD_Connection* connection, const char* url, const char* method, const char* uploadData,
               size_t* uploadSize, void** requestState);

private:
    HttpLimits limits_;
    struct Route {
        HttpHandler handler;
        size_t bodyLimit = 0;
    };
    std::map<std::pair<std::string, std::string>, Route> routes_;
    std::function<bool(const HttpRequest&, HttpResponse&)> gate_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace tonalith::cli
