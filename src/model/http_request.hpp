#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The head of an HTTP/1.1 request as `vantrell WEB` reads it: only what its
// three addresses need, so that the server's limits can be decided on it
// before a byte of the body is taken.
namespace vantrell::model::http {

struct RequestHead {
    std::string method;
    std::string path;   // without the query
    std::string query;  // after '?', still percent-encoded
    std::size_t contentLength = 0;
    bool hasTransferEncoding = false;  // a chunked body, which no page sends
    bool keepAlive = true;             // HTTP/1.1 unless "Connection: close"; 1.0 only with keep-alive
};

// `head` is the request line and the header lines, each ended by CRLF (or a
// bare LF), without the blank line after them. nullopt for anything
// malformed: no version, a header line without a colon, an unreadable or
// repeated Content-Length that disagrees.
std::optional<RequestHead> parseRequestHead(std::string_view head);

// The value of `name` in a query string, percent- and '+'-decoded; "" when
// it is missing or badly encoded.
std::string queryValue(std::string_view query, std::string_view name);

}  // namespace vantrell::model::http
