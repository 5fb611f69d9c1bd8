/*
 * Reads the head of an HTTP request from the bytes received so far and writes out what the HTTP
 * library is to see of it. parseHead gives a refusal, a head, or neither when more bytes must
 * come; it keeps no state and starts over at each call. forLibrary builds a new request from the
 * parsed parts, so that the library reads the same host and length as the checks did.
 * refusalAnswer writes the answer to a request that is turned away.
 */
#include "sim/transport/http_request.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

namespace http_request {

namespace {

// The headers the page's handlers read; the library sees no other (no
// Range, Expect or Transfer-Encoding to act on).
constexpr std::array kForwarded = {"host", "content-type", "content-length", "x-token"};
constexpr std::array kMethods = {"GET", "HEAD", "POST"};

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Host names pass through this as well: dots and hyphens are allowed, brackets and colons are not.
bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) ||
               std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// Nine digits at most, so that stoul cannot overflow: 999999999 fits in 32 bits.
bool isDigits(std::string_view text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

Parsed refuse(int status, std::string why) { return {std::nullopt, Refusal{status, std::move(why)}}; }

// "METHOD /target HTTP/1.x"
bool readRequestLine(std::string_view line, Head& head) {
    // Without any space first is npos and first + 1 wraps to 0; the second search is then just
    // another from the start, and the test below refuses the line.
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return false;
    head.method = std::string(line.substr(0, first));
    head.target = std::string(line.substr(first + 1, second - first - 1));
    const std::string_view version = line.substr(second + 1);
    // A third space ends up in version, so "GET /a b HTTP/1.1" is refused.
    return isToken(head.method) && !head.target.empty() && head.target[0] == '/' &&
           head.target.find_first_of(" \t") == std::string::npos && (version == "HTTP/1.1" || version == "HTTP/1.0");
}

std::optional<Refusal> readHeader(std::string_view line, Head& head) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
        return Refusal{400, "a header is malformed"};
    std::string name = lower(line.substr(0, colon));
    if (name == "transfer-encoding") return Refusal{411, "a body needs a Content-Length"};
    const bool forwarded = std::find(kForwarded.begin(), kForwarded.end(), name) != kForwarded.end();
    // Only forwarded headers must be single: a second Host or Content-Length would leave open
    // which one counts. Others may repeat, as they are left out.
    if (forwarded && head.find(name)) return Refusal{400, "a header is given twice"};
    const std::string_view value = trimmed(line.substr(colon + 1));
    // A lone CR or LF in a value would otherwise reach the text forLibrary writes, where it could
    // start a line of its own.
    if (std::any_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 && c != '\t'; }))
        return Refusal{400, "a header holds a control character"};
    if (name == "content-length") {
        if (!isDigits(value)) return Refusal{400, "Content-Length is not a length"};
        head.bodySize = std::stoul(std::string(value));
        if (head.bodySize > kMaxBody) return Refusal{413, "the body is too large"};
    }
    if (forwarded) head.headers.emplace_back(std::move(name), std::string(value));
    return std::nullopt;
}

const char* reason(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    default: return "Service Unavailable";
    }
}

}  // namespace

// The name must be in lower case, as readHeader stores it. The pointer holds while headers is
// unchanged.
const std::string* Head::find(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return &value;
    return nullptr;
}

Parsed parseHead(std::string_view received) {
    const std::size_t end = received.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        // Tested before the end is found too, so that a head without an end is not collected
        // without limit.
        if (received.size() > kMaxHead) return refuse(431, "the request's head is too large");
        return {};
    }
    if (end + 4 > kMaxHead) return refuse(431, "the request's head is too large");
    Head head;
    // The 4 are the bytes that end the head. For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" end is 23 and
    // the size 27; lines keeps the first 25, so that the last header also ends in CRLF and each
    // search below finds one.
    head.size = end + 4;
    std::string_view lines = received.substr(0, end + 2);
    std::size_t lineEnd = lines.find("\r\n");
    if (!readRequestLine(lines.substr(0, lineEnd), head)) return refuse(400, "not a request line");
    if (std::find(kMethods.begin(), kMethods.end(), head.method) == kMethods.end())
        return refuse(405, "the page takes GET, HEAD and POST");
    for (lines.remove_prefix(lineEnd + 2); !lines.empty(); lines.remove_prefix(lineEnd + 2)) {
        lineEnd = lines.find("\r\n");
        if (std::optional<Refusal> refusal = readHeader(lines.substr(0, lineEnd), head))
            return {std::nullopt, std::move(refusal)};
    }
    return {std::move(head), std::nullopt};
}

std::string forLibrary(const Head& head, std::string_view body) {
    // Written as HTTP/1.1 even when the peer used 1.0.
    std::string text = head.method + " " + head.target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : head.headers) text += name + ": " + value + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

// "LocalHost:8080" gives "localhost". An empty result means malformed: "localhost:" has no digits
// after its colon, and an IPv6 address in brackets fails at its first colon.
std::string hostName(std::string_view host) {
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos && !isDigits(host.substr(colon + 1))) return {};
    const std::string_view name = host.substr(0, colon);
    if (!isToken(name)) return {};
    return lower(name);
}

std::string refusalAnswer(const Refusal& refusal) {
    const std::string body = nlohmann::json{{"ok", false}, {"error", refusal.why}}.dump();
    std::string text = "HTTP/1.1 " + std::to_string(refusal.status) + " " + reason(refusal.status) + "\r\n";
    for (const auto& [name, value] : kPageHeaders) text += std::string(name) + ": " + value + "\r\n";
    text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
    return text;
}

}  // namespace http_request
