#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/door_socket.hpp"
#include "runtime/console_system.hpp"

namespace vantrell::platform {

class TerminalRenderer;

// The console's side of the kernel: a Unix-domain stream socket to the door,
// standard input and output as the sysop's terminal (drawn by the door's own
// renderer), the termination signals on their self-pipe, and the sysop's
// shell ($SHELL, else /bin/sh).
class RealConsoleSystem final : public runtime::ConsoleSystem {
public:
    RealConsoleSystem();
    ~RealConsoleSystem() override;
    RealConsoleSystem(const RealConsoleSystem&) = delete;
    RealConsoleSystem& operator=(const RealConsoleSystem&) = delete;

    bool hasTerminal() const override;
    runtime::ConsoleConnection connect(const std::string& socketPath) override;
    Ready wait(int maxMillis, bool watchTerminal) override;
    std::optional<std::string> readDoor() override;
    bool sendDoor(std::string_view bytes) override;
    void closeDoor() override;
    std::optional<std::string> readTerminal() override;
    std::int64_t steadyMillis() override;
    bool show(const model::PcScreen& screen) override;
    void bell() override;
    void runShell() override;
    void restoreTerminal() override;
    void notice(const std::string& line) override;
    int takeSignal() override;

private:
    // Sends what the socket takes now; false when the link broke.
    bool flushToDoor();

    int socket_ = -1;
    std::string outbox_;
    std::unique_ptr<TerminalRenderer> renderer_;
    const model::PcScreen* shown_ = nullptr;
    bool terminalGone_ = false;
};

}  // namespace vantrell::platform
