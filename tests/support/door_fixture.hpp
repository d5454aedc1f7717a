#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "state/door_state.hpp"
#include "support/expected_bytes.hpp"
#include "support/scripted_machine.hpp"

namespace vantrell::testing {

// A fresh door state, as a new process starts with.
inline void resetState() { state::state() = state::DoorState{}; }

// Each case gets a fresh door state, a scripted machine and its own empty
// working directory (the door reads and writes files by bare names).
class DoorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `body`; returns the exit status when it ended the process, or
    // nullopt when it returned.
    std::optional<int> run(const std::function<void()>& body);

    // A remote run as after a successful line set-up on COM1 (2400, 8N1),
    // with the common initialisation and the call clock started.
    void startRemoteRun(const std::string& minutes = "30");
    // A local run after the common initialisation.
    void startLocalRun();

    void writeFile(const std::string& name, const std::string& bytes);
    std::string readFile(const std::string& name);

    state::DoorState& s();

    ScriptedMachine machine;
    ScriptedLine* line = nullptr;
    std::string directory;

private:
    std::string previousDirectory_;
};

}  // namespace vantrell::testing
