#pragma once
// Moving bytes through a serial line in tests, from both of its ends: the
// far side's descriptor (a pty master, a pipe, a socket) and the door's
// SerialPort. Each is bounded in time, so a line that stops fails the test
// instead of hanging it.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "model/serial_settings.hpp"
#include "runtime/serial_port.hpp"

namespace vantrell::testing {

// Settings for COM1 at a speed and format, the open's waits left as they are.
inline model::SerialSettings lineSettings(int speed = 9600, char parity = 'N', int dataBits = 8,
                                          int stopBitsTimesTwo = 2) {
    model::SerialSettings settings;
    settings.port = 1;
    settings.speed = speed;
    settings.parity = parity;
    settings.dataBits = dataBits;
    settings.stopBitsTimesTwo = stopBitsTimesTwo;
    return settings;
}

// Reads `fd` until `count` bytes came, the far end closed or `limit` passed.
std::string readFor(int fd, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
// Writes all of `bytes` to `fd`; a write that fails fails the test.
void writeAll(int fd, std::string_view bytes);

// Takes `count` bytes through bytesWaiting/takeByte, waiting on inputFd the
// way the door does. Any error the line raises fails the test.
std::string receive(runtime::SerialPort& port, std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(5));
// Sends all of `bytes` through trySend, waiting on outputFd while the line
// is full; fails the test when it has not all gone within 5 seconds.
void sendAll(runtime::SerialPort& port, std::string_view bytes);

}  // namespace vantrell::testing
