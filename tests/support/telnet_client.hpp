#pragma once
// The far end of a telnet caller's line: a client that negotiates as a
// telnet client does, through libtelnet, over a real TCP connection.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace vantrell::testing {

// A connected TCP pair on the loopback: {client end, server end}. The server
// end is left inheritable (no close-on-exec) when `inheritable`.
std::pair<int, int> loopbackTcpPair(bool inheritable = false);

class TelnetClient {
public:
    // Takes over `fd`. The client agrees to the server's echo, go-ahead
    // suppression and binary mode, and offers window size and terminal type
    // as real clients do.
    explicit TelnetClient(int fd);
    ~TelnetClient();
    TelnetClient(const TelnetClient&) = delete;
    TelnetClient& operator=(const TelnetClient&) = delete;

    // Reads what arrived within `millis` (0: only what is there now). False
    // once the server closed the connection.
    bool pump(int millis);
    // Pumps until `done` holds or `patience` passed; true when it held.
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds patience = std::chrono::milliseconds(10'000));

    // Data as the client's user sees it, IAC doubling undone.
    const std::string& data() const { return data_; }
    // Every byte that came over the connection.
    const std::string& raw() const { return raw_; }
    // The server's negotiation as it came: "WILL 1", "DO 0", "DONT 31", ...
    const std::vector<std::string>& negotiation() const { return negotiation_; }
    bool saw(const std::string& negotiation) const;

    void send(std::string_view text);      // data, each 255 doubled
    void sendRaw(std::string_view bytes);  // bytes as they are
    void offer(unsigned char command, unsigned char option);
    void subnegotiate(unsigned char option, std::string_view bytes);
    // Ends the connection: an orderly close, or a reset.
    void close(bool reset = false);
    int fd() const { return fd_; }

private:
    static void onEvent(telnet_t*, telnet_event_t* event, void* self);

    int fd_;
    telnet_t* telnet_ = nullptr;
    std::string data_;
    std::string raw_;
    std::vector<std::string> negotiation_;
};

}  // namespace vantrell::testing
