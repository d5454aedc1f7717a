#pragma once
// A sysop's console as the tests play it: the far end of a door's
// vantrell.sock, speaking the console protocol frame by frame.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/console_protocol.hpp"
#include "model/pc_key.hpp"
#include "model/pc_screen.hpp"

namespace vantrell::testing {

class ConsolePeer {
public:
    // Connects to the socket; connected() says whether it worked (errno in
    // connectError()).
    explicit ConsolePeer(const std::filesystem::path& socket);
    ~ConsolePeer();
    ConsolePeer(const ConsolePeer&) = delete;
    ConsolePeer& operator=(const ConsolePeer&) = delete;

    bool connected() const { return fd_ >= 0; }
    int connectError() const { return connectError_; }
    int fd() const { return fd_; }

    void send(model::console::FrameType type, std::string_view payload = {});
    void sendBytes(std::string_view bytes);
    void hello(std::uint16_t version = model::console::kVersion);
    void key(const model::PcKey& key);
    // Hello, then waits for Welcome and the first Screen; false when they
    // did not come.
    bool attach(std::chrono::milliseconds patience = std::chrono::seconds(10));
    void close();

    // The next whole frame; nullopt when none came within `patience` or the
    // door closed the socket (then closedByDoor() holds).
    std::optional<model::console::Frame> next(std::chrono::milliseconds patience = std::chrono::seconds(10));
    bool closedByDoor() const { return closed_; }
    // Reads frames until a Screen for which `done` holds (the last screen
    // seen is screen()); other frames are counted in framesOf().
    bool waitForScreen(const std::function<bool(const model::PcScreen&)>& done,
                       std::chrono::milliseconds patience = std::chrono::seconds(10));
    // Reads frames until one of `type`; false when it did not come.
    bool waitFor(model::console::FrameType type, std::chrono::milliseconds patience = std::chrono::seconds(10));
    // Reads until the door closes the socket; false when it stays open.
    bool waitForClose(std::chrono::milliseconds patience = std::chrono::seconds(10));

    const model::PcScreen& screen() const { return screen_; }
    int framesOf(model::console::FrameType type) const;
    std::string row(int row) const;

private:
    void note(const model::console::Frame& frame);

    int fd_ = -1;
    int connectError_ = 0;
    bool closed_ = false;
    model::console::FrameReader reader_;
    model::PcScreen screen_;
    int counts_[256] = {};
};

}  // namespace vantrell::testing
