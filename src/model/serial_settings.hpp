#pragma once
#include <string>

namespace vantrell::model {

// A parsed serial open text ("COM1:2400,N,8,1,CS,DS,CD").
struct SerialSettings {
    int port = 0;              // 1..4
    int speed = 300;           // bits per second
    char parity = 'E';         // N, O, E, M, S
    int dataBits = 7;          // 5..8
    int stopBitsTimesTwo = 2;  // 2 = one stop bit, 3 = 1.5, 4 = 2
    int ctsTimeoutMs = 1000;   // 0: never look at CTS
    int dsrTimeoutMs = 1000;   // 0: never look at DSR
    int cdTimeoutMs = 0;       // 0: never look at DCD

    bool operator==(const SerialSettings&) const = default;
};

}  // namespace vantrell::model
