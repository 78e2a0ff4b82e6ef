// The grade server's HTTP layer on 127.0.0.1, through raw sockets: routing, what a handler sees,
// what it answers, the gate, and the shared bodies' lifetime.
#include "cli/grade/http/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace tonalith::cli {
namespace {

// A connection to the server; every read gives up after two seconds.
class Client {
public:
    // The two-second receive timeout is set before connecting, so every later recv in Fill and
    // Closed gives up with -1 instead of blocking; that way a server that never answers fails the
    // test rather than hanging it.
    explicit Client(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{2, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(fd_); }
    bool Connected() const { return connected_; }

    // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error
    // return instead of a SIGPIPE that would kill the test binary. The assertion also requires the
    // whole request to go out in one call.
    void Send(const std::string& text) { ASSERT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size())); }

    // One response: its head, and as many body bytes as its Content-Length says.
    struct Answer {
        int status = 0;
        std::string head, body;
    };
    // Bytes left over after one response stay in buffered_ for the next Read, so two responses on
    // one kept connection parse correctly even if they arrive together. On a timeout or close
    // before the blank line, Read returns status 0 with an empty head. Without a Content-Length
    // header the body is empty.
    Answer Read() {
        Answer answer;
        while (buffered_.find("\r\n\r\n") == std::string::npos)
            if (!Fill()) return answer;
        const size_t end = buffered_.find("\r\n\r\n");
        answer.head = buffered_.substr(0, end);
        buffered_.erase(0, end + 4);
        // "HTTP/1.1 " is nine characters long, so "HTTP/1.1 404 Not Found" gives 404.
        answer.status = std::stoi(answer.head.substr(9, 3));
        size_t length = 0;
        // The header name is searched case-insensitively. stoul reads the digits after the
        // 16-character "content-length: " and stops at the "\r". For example, "Content-Length:
        // 11\r\n" gives 11.
        const size_t at = Lower(answer.head).find("content-length: ");
        if (at != std::string::npos) length = std::stoul(answer.head.substr(at + 16));
        // If the connection ends or times out first, the body comes back short and the caller's
        // comparison fails.
        while (buffered_.size() < length)
            if (!Fill()) break;
        answer.body = buffered_.substr(0, length);
        buffered_.erase(0, length);
        return answer;
    }
    // True when the server has closed the connection.
    bool Closed() {
        char byte;
        // recv returns 0 only on an orderly close. A received byte, or -1 after the timeout, gives
        // false.
        return recv(fd_, &byte, 1, 0) == 0;
    }

private:
    static std::string Lower(std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    bool Fill() {
        char chunk[65536];
        // Reads at most 64 KiB per call, so a large body takes several Fill rounds inside Read.
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffered_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    int fd_;
    bool connected_ = false;
    std::string buffered_;
};

// Each extra header must end in "\r\n". The final "\r\n" ends the head, for example Get("/",
// "X-Key: open\r\n").
std::string Get(const std::string& target, const std::string& headers = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

class HttpServerTest : public ::testing::Test {
protected:
    void Start() {
        // Port 0 lets the system pick a free port. Clients connect to the port Start returns.
        // Every test registers its routes before calling this.
        port_ = server_.Start(0);
        ASSERT_GT(port_, 0);
    }
    HttpServer server_;
    int port_ = 0;
};

TEST_F(HttpServerTest, RoutesByMethodAndPathAndAnswersTheRestWithJson) {
    server_.Get("/a", [](const HttpRequest&, HttpResponse& res) { res.set_content("get a", "text/plain"); });
    server_.Post("/a", [](const HttpRequest&, HttpResponse& res) { res.set_content("post a", "text/plain"); });
    Start();
    struct Case {
        std::string request;
        int status;
        std::string body;
    };
    // Two kinds of unmatched request are covered: a path with no route, and a known path under a
    // method that was not registered. Both get 404.
    const Case cases[] = {
        {Get("/a"), 200, "get a"},
        {"POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 200, "post a"},
        {Get("/b"), 404, ""},
        {"PUT /a HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 404, ""},
    };
    for (const auto& c : cases) {
        // Each case gets its own connection, so a connection the server closes after an error
        // cannot affect the next case.
        Client client(port_);
        ASSERT_TRUE(client.Connected());
        client.Send(c.request);
        const auto answer = client.Read();
        EXPECT_EQ(answer.status, c.status) << c.request;
        if (c.status == 200) {
            EXPECT_EQ(answer.body, c.body);
        } else {
            // With allow_exceptions false, malformed JSON gives a discarded value rather than
            // throwing. is_object is then false and the failure message shows the body.
            const auto json = nlohmann::json::parse(answer.body, nullptr, false);
            EXPECT_TRUE(json.is_object() && json.contains("error")) << answer.body;
        }
    }
}

TEST_F(HttpServerTest, AHandlerSeesTheQueryTheHeadersAndTheBody) {
    server_.Post("/echo", [](const HttpRequest& req, HttpResponse& res) {
        res.set_content(nlohmann::json{{"method", req.method}, {"path", req.path}, {"x", req.get_param_value("x")},
                                       {"flag", req.has_param("flag")}, {"missing", req.has_param("missing")},
                                       {"header", req.get_header_value("x-custom")}, {"body", req.body}}
                            .dump(),
                        "application/json");
    });
    Start();
    Client client(port_);
    // "%20" should decode to a space, and "flag" with no "=" should still count as present. The
    // header is sent as X-Custom but read as x-custom, so the lookup is expected to ignore case.
    // Content-Length 11 is exactly "hello world".
    client.Send("POST /echo?x=a%20b&flag HTTP/1.1\r\nHost: x\r\nX-Custom: value\r\nContent-Length: 11\r\n\r\nhello world");
    const auto answer = client.Read();
    ASSERT_EQ(answer.status, 200) << answer.head;
    const auto json = nlohmann::json::parse(answer.body);
    EXPECT_EQ(json["method"], "POST");
    EXPECT_EQ(json["path"], "/echo");
    EXPECT_EQ(json["x"], "a b");
    EXPECT_EQ(json["flag"], true);
    EXPECT_EQ(json["missing"], false);
    EXPECT_EQ(json["header"], "value");
    EXPECT_EQ(json["body"], "hello world");
}

TEST_F(HttpServerTest, AHandlerThatThrowsAnswers500WithAMessage) {
    server_.Get("/boom", [](const HttpRequest&, HttpResponse&) { throw std::runtime_error("the disk is on fire"); });
    Start();
    Client client(port_);
    client.Send(Get("/boom"));
    const auto answer = client.Read();
    EXPECT_EQ(answer.status, 500);
    const auto json = nlohmann::json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(json.is_object()) << answer.body;
    // find allows the server to wrap the exception's message in more text.
    EXPECT_NE(json.value("error", "").find("the disk is on fire"), std::string::npos) << answer.body;
}

TEST_F(HttpServerTest, ASharedBodyIsSentAsItIsAndLetGoOnceSent) {
    std::string expected(300000, 'p');
    // Every seventh byte gets a letter, so truncated, shifted or reordered bytes no longer match
    // expected.
    for (size_t i = 0; i < expected.size(); i += 7) expected[i] = static_cast<char>('a' + i % 26);
    std::mutex mutex;
    std::vector<std::weak_ptr<std::string>> made;
    server_.Get("/frame", [&](const HttpRequest&, HttpResponse& res) {
        auto frame = std::make_shared<std::string>(expected);
        {
            // made is touched only under the lock because the handler is called by the server, not
            // on the test's thread.
            std::lock_guard lock(mutex);
            made.push_back(frame);
        }
        // The data pointer is taken before the move, because after std::move the local frame no
        // longer points at the string.
        const char* bytes = frame->data();
        res.set_shared_content(std::move(frame), bytes, expected.size(), "application/octet-stream");
    });
    Start();
    {
        Client client(port_);
        // Two on one connection: it is kept between them.
        for (int i = 0; i < 2; ++i) {
            client.Send(Get("/frame"));
            const auto answer = client.Read();
            ASSERT_EQ(answer.status, 200);
            EXPECT_EQ(answer.body, expected);
        }
    }
    // The client's scope has already closed the connection. Stop then has to release both shared
    // bodies, so each weak_ptr must report expired.
    server_.Stop();
    ASSERT_EQ(made.size(), 2u);
    for (const auto& frame : made) EXPECT_TRUE(frame.expired());
}

TEST_F(HttpServerTest, TheGateAddsItsHeadersOrRefusesAndCloses) {
    server_.Get("/", [](const HttpRequest&, HttpResponse& res) { res.set_content("in", "text/plain"); });
    // When the gate returns true, the routed handler runs and the header the gate set stays on the
    // answer. When it returns false, the gate's own status and body are sent instead.
    server_.SetGate([](const HttpRequest& req, HttpResponse& res) {
        if (req.get_header_value("X-Key") == "open") {
            res.set_header("X-Guarded", "yes");
            return true;
        }
        res.status = 401;
        res.set_content(R"({"error":"no key"})", "application/json");
        return false;
    });
    Start();
    {
        Client client(port_);
        client.Send(Get("/", "X-Key: open\r\n"));
        const auto answer = client.Read();
        EXPECT_EQ(answer.status, 200);
        EXPECT_NE(answer.head.find("X-Guarded: yes"), std::string::npos) << answer.head;
        EXPECT_EQ(answer.body, "in");
    }
    {
        // Refused with a body announced and not sent: answered at once, the connection closed.
        Client client(port_);
        // A million body bytes are announced and none are sent. If the server waited for the body,
        // Read would time out after two seconds and give status 0. Closed then tells a real close
        // apart from a timeout.
        client.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n");
        const auto answer = client.Read();
        EXPECT_EQ(answer.status, 401);
        EXPECT_EQ(answer.body, R"({"error":"no key"})");
        EXPECT_TRUE(client.Closed());
    }
}

// An upload route takes bodies past the server's limit, up to its own; every other route keeps
// the server's. Over a limit the answer is 413 as soon as the headers are in, the body unread.
TEST(HttpServerBodyLimits, AnUploadRouteHasItsOwnLimitAndTheOthersKeepTheServers) {
    HttpLimits limits;
    limits.body = 1000;
    // Every route without a limit of its own keeps this 1000-byte cap, including paths with no
    // route, which get 413 before any 404.
    HttpServer server(limits);
    const auto size = [](const HttpRequest& req, HttpResponse& res) { res.set_content(std::to_string(req.body.size()), "text/plain"); };
    server.Post("/small", size);
    server.Post("/upload", size, 100000);
    const int port = server.Start(0);
    ASSERT_GT(port, 0);
    struct Case {
        const char* path;
        size_t bytes;
        bool sendBody;  // false: only the headers go, and the answer must come before the body
        int status;
    };
    // Each limit is tested on both sides of its edge: 1000 and 100000 are accepted, 1001 and
    // 100001 are refused. Refused cases send only headers, so a 413 must come from the
    // Content-Length alone.
    const Case cases[] = {
        {"/small", 1000, true, 200},   {"/small", 1001, false, 413},   {"/upload", 1001, true, 200},
        {"/upload", 100000, true, 200}, {"/upload", 100001, false, 413}, {"/nowhere", 1001, false, 413},
    };
    for (const Case& c : cases) {
        Client client(port);
        ASSERT_TRUE(client.Connected());
        const std::string head = std::string("POST ") + c.path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                 std::to_string(c.bytes) + "\r\n\r\n";
        client.Send(c.sendBody ? head + std::string(c.bytes, 'x') : head);
        const auto answer = client.Read();
        EXPECT_EQ(answer.status, c.status) << c.path << " " << c.bytes;
        // The handler answers with the body's size as decimal text, so equal text shows every byte
        // arrived.
        if (c.status == 200) EXPECT_EQ(answer.body, std::to_string(c.bytes));
        else EXPECT_TRUE(client.Closed()) << c.path << " " << c.bytes;
    }
    // A chunked body, with no length up front, is held to the route's limit as it arrives.
    const auto chunked = [&](const char* path, size_t bytes) {
        Client client(port);
        char size[32];
        // The chunk size is written in hex as HTTP requires, for example 5000 becomes "1388". A
        // zero-size chunk then ends the body.
        std::snprintf(size, sizeof size, "%zx\r\n", bytes);
        client.Send(std::string("POST ") + path + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + size +
                    std::string(bytes, 'x') + "\r\n0\r\n\r\n");
        return client.Read().status;
    };
    EXPECT_EQ(chunked("/upload", 5000), 200);
    // 1500 bytes exceed /small's 1000 even though no length was announced up front. 100500 exceeds
    // /upload's 100000.
    EXPECT_EQ(chunked("/small", 1500), 413);
    EXPECT_EQ(chunked("/upload", 100500), 413);
}

}  // namespace
}  // namespace tonalith::cli
