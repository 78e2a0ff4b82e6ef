/*
 * Makes the server's random access token and decides, per request, whether that request may reach
 * the server. MakeAccessToken draws 32 bytes and writes them as 64 lowercase hex digits.
 * CheckAccess looks at the Host header, then at the Origin header if there is one, then at the
 * token, and returns the first check that fails. AccessProblem turns each result into words for
 * the refusal.
 */
#include "cli/grade/http/access.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "cli/failure.h"

namespace tonalith::cli {

std::string MakeAccessToken() {
    unsigned char bytes[32];
    size_t got = 0;
    // getrandom may return fewer bytes than asked, so it is called until all 32 are filled; EINTR
    // is retried, and any other error throws Failure.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Failure(std::string("cannot draw a random access token: ") + std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High nibble first: the byte 0xA7 becomes "a7".
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

namespace {

// Compares without stopping at the first difference, so the time taken tells nothing.
bool SameSecret(const std::string& given, const std::string& expected) {
    if (given.size() != expected.size()) return false;
    // Differences are ORed over every position, so the loop always runs to the end once the sizes
    // match.
    unsigned char difference = 0;
    for (size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

}  // namespace

Access CheckAccess(const RequestCredentials& request, int port, const std::string& token) {
    const std::string suffix = ":" + std::to_string(port);
    // A browser leaves the scheme's default port out of Host and Origin: on port 80 the bare
    // names are the server's own too.
    const auto ownName = [&](const std::string& name) {
        return name == "127.0.0.1" + suffix || name == "localhost" + suffix ||
               (port == 80 && (name == "127.0.0.1" || name == "localhost"));
    };
    // A request without a Host header is refused as foreign.
    if (!request.host || !ownName(*request.host)) return Access::kForeignHost;
    if (request.origin) {
        const std::string& origin = *request.origin;
        const std::string scheme = "http://";
        if (origin.compare(0, scheme.size(), scheme) != 0 || !ownName(origin.substr(scheme.size())))
            return Access::kForeignOrigin;
    }
    // An empty token counts as missing, not as wrong.
    if (!request.token || request.token->empty()) return Access::kNoToken;
    if (!SameSecret(*request.token, token)) return Access::kWrongToken;
    return Access::kAllowed;
}

const char* AccessProblem(Access access) {
    switch (access) {
    case Access::kAllowed: return "allowed";
    case Access::kForeignHost: return "the request is not addressed to this server by its own name";
    case Access::kForeignOrigin: return "requests from other sites are refused";
    case Access::kNoToken: return "the access token is missing";
    case Access::kWrongToken: return "the access token is wrong";
    }
    // Reached only for a value outside the enumerators.
    return "refused";
}

}  // namespace tonalith::cli
