/*
 * Gives each test the door's process-wide state, runtime session and working directory in a known
 * condition, so cases can follow one another in one process. SetUp has to come first, because it
 * installs the scripted machine that the start helpers act on. Both helpers fill in the state that
 * a remote or a local start leaves behind and then pass through the same common initialisation.
 */
#include "support/door_fixture.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "start/startup.hpp"
#include "model/errors.hpp"
#include "model/serial_settings.hpp"
#include "runtime/steps.hpp"
#include "supervise/call_clock.hpp"
#include "term/dual_output.hpp"

namespace vantrell::testing {

using start::commonInitialisation;
using start::setLocalFixedValues;
using state::DoorState;
using state::state;
using term::buildColourTable;

namespace steps = runtime::steps;

void DoorTest::SetUp() {
    char cwd[PATH_MAX];
    previousDirectory_ = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    char pattern[] = "/tmp/vantrell-test-XXXXXX";
    directory = ::mkdtemp(pattern);
    std::filesystem::current_path(directory);
    resetState();
    runtime::resetSession();
    steps::install(&machine);
    machine.setTime(12, 0, 0);
    line = machine.line;
    state().programName = "Vantrell Door";
    state().programVersion = "2.0";
}

void DoorTest::TearDown() {
    runtime::resetSession();
    resetState();
    // The process must step out of the test's directory before that directory is removed, or the
    // next getcwd would fail.
    std::filesystem::current_path(previousDirectory_);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

std::optional<int> DoorTest::run(const std::function<void()>& body) {
    try {
        body();
    } catch (const model::ProcessExit& done) {
        // The door's request to end the process arrives as this exception, so the test survives
        // it. Other exceptions pass through to the test framework.
        return done.status;
    }
    return std::nullopt;
}

namespace {
void commonInit() {
    state().programName = "Vantrell Door";
    state().programVersion = "2.0";
    commonInitialisation();
}
}  // namespace

void DoorTest::startRemoteRun(const std::string& minutes) {
    DoorState& st = state();
    st.config.bbsName = "Test Board";
    st.config.bbsVersion = "3";
    st.dropFileLines[19] = minutes;
    st.portName = "COM1:";
    st.mcrAddress = 1020;
    st.msrAddress = 1022;
    st.callerSpeed = "2400";
    st.speedLabel = "2400";
    st.userName = "Jane Caller";
    buildColourTable();
    // What "COM1:2400,N,8,1,CS,DS,CD" opens: the door watches the lines itself.
    model::SerialSettings settings;
    settings.port = 1;
    settings.speed = 2400;
    settings.parity = 'N';
    settings.dataBits = 8;
    settings.ctsTimeoutMs = settings.dsrTimeoutMs = settings.cdTimeoutMs = 0;
    steps::openSerial(settings);
    // Taken again after the open, so the test holds the line the machine has now and not the one
    // from SetUp.
    line = machine.line;
    commonInit();
}

void DoorTest::startLocalRun() {
    setLocalFixedValues();
    commonInit();
}

void DoorTest::writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

std::string DoorTest::readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

DoorState& DoorTest::s() { return state(); }

}  // namespace vantrell::testing
