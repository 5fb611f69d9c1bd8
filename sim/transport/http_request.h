// One request to the live page as botsim reads it itself, before the HTTP
// library sees it: the head (request line and headers) and the body within
// hard limits, and the refusals botsim answers on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_request {

inline constexpr std::size_t kMaxHead = 8192;  // the request line and every header, in bytes
inline constexpr std::size_t kMaxBody = 4096;

struct Head {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::size_t size = 0;                                      // bytes, up to and with the empty line
    std::size_t bodySize = 0;                                  // Content-Length, 0 without one

    const std::string* find(std::string_view name) const;  // name in lower case
};

struct Refusal {
    int status = 400;
    std::string why;
};

// What the bytes received so far hold: a complete head, a refusal, or
// neither (more bytes are needed).
struct Parsed {
    std::optional<Head> head;
    std::optional<Refusal> refusal;
};
Parsed parseHead(std::string_view received);

// The request as the library gets it: the request line, only the headers the
// page reads, and the body.
std::string forLibrary(const Head& head, std::string_view body);

// The host name of a Host header ("name" or "name:port") in lower case; empty
// when the value is not one.
std::string hostName(std::string_view host);

// A whole answer of botsim's own, which closes the connection: status and a
// JSON body {"ok": false, "error": why}, with the page's headers.
std::string refusalAnswer(const Refusal& refusal);

// The headers every answer of the page carries.
inline constexpr std::pair<const char*, const char*> kPageHeaders[] = {
    // The page may load only its own files and talk only to botsim.
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

}  // namespace http_request
