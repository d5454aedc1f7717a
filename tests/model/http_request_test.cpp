/*
 * Checks how raw HTTP text turns into the values a server decides on, using two tables of cases.
 * One gives whole request heads to parseRequestHead, whose result is empty for a head it refuses
 * and otherwise carries method, path, query, body length and connection handling. The other gives
 * query strings to queryValue, which answers with plain text and has no separate sign for failure.
 * Each row carries its own description, printed when a check on it fails.
 */
#include "model/http_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrell::model::http {
namespace {

TEST(HttpRequestHead, WhatTheServerDecidesOn) {
    struct Case {
        const char* what;
        std::string head;
        // False for a head that must be refused as a whole; the columns after it are then fillers
        // and are not compared.
        bool valid;
        std::string method, path, query;
        std::size_t length;
        // With no Connection header the version decides keepAlive: true for HTTP/1.1, false for
        // HTTP/1.0. A header can turn either round, so close ends a 1.1 connection and keep-alive
        // holds a 1.0 one.
        bool chunked, keepAlive;
    };
    const Case cases[] = {
        {"a page with its key", "GET /?key=ab HTTP/1.1\r\nHost: h", true, "GET", "/", "key=ab", 0, false, true},
        {"a key list", "POST /keys?node=1 HTTP/1.1\r\nContent-Length: 12", true, "POST", "/keys", "node=1", 12, false,
         true},
        {"names in any case, blanks around values", "POST / HTTP/1.1\r\ncontent-LENGTH:\t 7 \r\nconnection: Close",
         true, "POST", "/", "", 7, false, false},
        {"a connection list holding close", "GET / HTTP/1.1\r\nConnection: TE, close", true, "GET", "/", "", 0, false,
         false},
        {"HTTP/1.0 ends unless kept alive", "GET / HTTP/1.0", true, "GET", "/", "", 0, false, false},
        {"HTTP/1.0 kept alive", "GET / HTTP/1.0\r\nConnection: keep-alive", true, "GET", "/", "", 0, false, true},
        {"bare line ends", "GET /events HTTP/1.1\nHost: h", true, "GET", "/events", "", 0, false, true},
        {"a chunked body", "POST /keys HTTP/1.1\r\nTransfer-Encoding: chunked", true, "POST", "/keys", "", 0, true,
         true},
        {"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3", true, "POST", "/", "", 3,
         false, true},
        {"two lengths that disagree", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4", false, "", "", "", 0,
         false, false},
        {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: 3x", false, "", "", "", 0, false, false},
        {"a negative length", "POST / HTTP/1.1\r\nContent-Length: -1", false, "", "", "", 0, false, false},
        {"a length past any size", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999", false, "", "", "", 0,
         false, false},
        {"no version", "GET /", false, "", "", "", 0, false, false},
        {"another protocol", "GET / HTTP/2.0", false, "", "", "", 0, false, false},
        {"a target that is no path", "GET http://h/ HTTP/1.1", false, "", "", "", 0, false, false},
        {"a header without a colon", "GET / HTTP/1.1\r\nHost", false, "", "", "", 0, false, false},
        {"a folded header line", "GET / HTTP/1.1\r\nHost: h\r\n  more", false, "", "", "", 0, false, false},
        {"an empty head", "", false, "", "", "", 0, false, false},
    };
    for (const Case& c : cases) {
        const auto head = parseRequestHead(c.head);
        // A mismatch here ends the whole test, later rows included. Once it passes, an empty head
        // means the row expected refusal, so skipping it hides nothing.
        ASSERT_EQ(head.has_value(), c.valid) << c.what;
        if (!head) continue;
        EXPECT_EQ(head->method, c.method) << c.what;
        EXPECT_EQ(head->path, c.path) << c.what;
        EXPECT_EQ(head->query, c.query) << c.what;
        EXPECT_EQ(head->contentLength, c.length) << c.what;
        EXPECT_EQ(head->hasTransferEncoding, c.chunked) << c.what;
        EXPECT_EQ(head->keepAlive, c.keepAlive) << c.what;
    }
}

TEST(HttpQuery, ValuesDecodedAndMissingOnesEmpty) {
    struct Case {
        const char* what;
        std::string query, name, want;
    };
    const Case cases[] = {
        {"the first of two", "key=ab&node=3", "key", "ab"},
        {"the second of two", "key=ab&node=3", "node", "3"},
        {"percent and plus", "key=a%2Fb+c%3d", "key", "a/b c="},
        {"an encoded name", "k%65y=x", "key", "x"},
        {"missing", "node=3", "key", ""},
        {"a name that only starts the same", "keys=x", "key", ""},
        {"no value", "key", "key", ""},
        {"a broken escape", "key=ab%4", "key", ""},
        {"a bad escape", "key=%zz", "key", ""},
        {"an empty query", "", "key", ""},
    };
    // An empty answer stands for a missing name, a name without a value and a malformed escape
    // alike: key=ab%4 gives nothing, not ab. Names are decoded too: %65 is e, so k%65y is found as
    // key.
    for (const Case& c : cases) EXPECT_EQ(queryValue(c.query, c.name), c.want) << c.what;
}

}  // namespace
}  // namespace vantrell::model::http
