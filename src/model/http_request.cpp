/*
 * Reads the head of an HTTP request in one pass and looks up single values in its query string.
 * The parser takes lines off the front of a view, checks the request line first, then picks out
 * the few header fields it knows and passes over the others. What it keeps is copied into the
 * result, which therefore does not depend on the caller's buffer. The query is left encoded there,
 * because decoding it before it is split would turn an encoded & or = into a separator.
 */
#include "model/http_request.hpp"

#include "model/ascii_case.hpp"
#include "model/trim.hpp"

namespace vantrell::model::http {

namespace {

// Takes one line off the front of `rest`, without its CRLF or LF.
std::string_view takeLine(std::string_view& rest) {
    const std::size_t end = rest.find('\n');
    // Without an LF, `end` is npos and substr takes all that is left, so a last line without a
    // line end still counts and `rest` becomes empty, which ends the caller's loop.
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Compares without regard to ASCII case, as header names and Connection options need.
bool sameWord(std::string_view a, std::string_view b) {
    return upperCasedAscii(std::string(a)) == upperCasedAscii(std::string(b));
}

std::string_view trimmed(std::string_view text) { return trimBlanks(text, " \t"); }

// A comma-separated header value holding `word` (Connection: keep-alive, Upgrade).
bool listHolds(std::string_view value, std::string_view word) {
    // Whole list elements are compared, so "closed" does not match "close". For "keep-alive,
    // Upgrade" the first round tests "keep-alive", the second " Upgrade" with its blank trimmed.
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        if (sameWord(trimmed(value.substr(0, comma)), word)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

std::optional<std::size_t> decimal(std::string_view text) {
    // Eighteen digits fit a 64-bit std::size_t, so the sum below needs no overflow check. Leading
    // zeros count towards the limit.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::size_t value = 0;
    for (const char c : text) {
        // A sign, a blank or a comma inside the number makes the whole value unreadable; nothing
        // is parsed in part.
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Gives nullopt for a broken escape, which keeps bad encoding apart from a text that decodes to
// nothing.
std::optional<std::string> decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            // Both digits must lie inside the text: "%4" fails here, while "%41" passes and gives
            // 4 * 16 + 1 = 65, an 'A'. The loop's own step passes the '%', so only the two digits
            // are added to `i`.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexDigit(text[i + 1]);
            const int low = hexDigit(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::optional<RequestHead> parseRequestHead(std::string_view head) {
    std::string_view rest = head;
    const std::string_view line = takeLine(rest);
    const std::size_t first = line.find(' ');
    // When there is no first space, `second` becomes npos as well, so the next line needs one test
    // for both. In "GET /a?x=1 HTTP/1.1" the spaces lie at 3 and 10, and the target is the 6
    // characters between them.
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // Refuses an empty method and an empty target; the latter is what allows target.front() below.
    // A third space ends up in the version, which then matches neither accepted text.
    if (first == 0 || second == std::string_view::npos || second == first + 1) return std::nullopt;
    const std::string_view version = line.substr(second + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
    RequestHead request;
    request.method = std::string(line.substr(0, first));
    const std::string_view target = line.substr(first + 1, second - first - 1);
    // Only targets that begin with a slash are taken, so a full URL or "*" is refused.
    if (target.front() != '/') return std::nullopt;
    const std::size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
    request.keepAlive = version == "HTTP/1.1";
    std::optional<std::size_t> length;
    while (!rest.empty()) {
        const std::string_view field = takeLine(rest);
        if (field.empty()) break;
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0 || field.front() == ' ' || field.front() == '\t') {
            return std::nullopt;  // no name, or an obsolete folded line
        }
        const std::string_view name = field.substr(0, colon);
        const std::string_view value = trimmed(field.substr(colon + 1));
        if (sameWord(name, "Content-Length")) {
            const auto given = decimal(value);
            // Values are compared as numbers, so a repeated "5" and "05" agree, while 5 and 6
            // refuse the request.
            if (!given || (length && *length != *given)) return std::nullopt;
            length = given;
        } else if (sameWord(name, "Transfer-Encoding")) {
            // Only the presence of the field is noted, not its value; what to do about such a body
            // is left to the caller.
            request.hasTransferEncoding = true;
        } else if (sameWord(name, "Connection")) {
            if (listHolds(value, "close")) request.keepAlive = false;
            if (listHolds(value, "keep-alive")) request.keepAlive = true;
        }
    }
    // A missing Content-Length becomes 0, so the caller cannot tell it from one given as 0.
    request.contentLength = length.value_or(0);
    return request;
}

std::string queryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t equals = pair.find('=');
        // The key is decoded before it is compared, so "n%61me=x" is found as "name". A key that
        // cannot be decoded is skipped and the search goes on.
        const auto key = decoded(pair.substr(0, equals));
        if (key && *key == name) {
            // The first matching key decides, even if its value is badly encoded and gives "". A
            // pair without '=' is all key and has an empty value.
            const auto value = decoded(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
            return value.value_or("");
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return "";
}

}  // namespace vantrell::model::http
