/*
 * Runs loadPortMap against real files in a scratch directory and checks either the map it returns
 * or the PortMapError it throws. The fixture makes the directory before each test and removes it
 * afterwards, and its write helper puts a vantrell.ports there and hands back the path to load. A
 * missing file counts as no configuration, while a bad line or something other than a regular file
 * in its place must raise an error.
 */
#include "platform/files/port_map_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "model/errors.hpp"
#include "support/bounded_child.hpp"

namespace vantrell::platform {

using model::PortMap;
using model::PortMapError;
using model::PortTarget;
using model::defaultPortMap;
namespace {

namespace fs = std::filesystem;

PortTarget device(const std::string& path) { return PortTarget{model::LineKind::Device, path}; }
PortTarget stdio() { return PortTarget{model::LineKind::Stdio, ""}; }

// Loading from disk: a scratch directory per test.
class PortMapFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vantrell-ports-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so the pattern has to be writable and
        // holds the real directory name only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string write(const std::string& contents) {
        std::string path = (dir_ / "vantrell.ports").string();
        // The temporary stream is closed at the end of this statement, so the contents are on disk
        // before the path is returned; binary mode keeps "\r\n" as given.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    fs::path dir_;
};

TEST_F(PortMapFileTest, MissingFileOrDirectoryGivesTheDefaults) {
    EXPECT_EQ(loadPortMap((dir_ / "vantrell.ports").string()).ports, defaultPortMap().ports);
    EXPECT_EQ(loadPortMap((dir_ / "nodir/vantrell.ports").string()).ports, defaultPortMap().ports);
}

TEST_F(PortMapFileTest, ReadsTheFile) {
    const PortMap map = loadPortMap(write("# door line\r\nCOM2 = stdio\r\n"));
    EXPECT_EQ(map.forPort(2), stdio());
    // The file names only COM2, so COM1 must still have its device.
    EXPECT_EQ(map.forPort(1), device("/dev/ttyS0"));
}

TEST_F(PortMapFileTest, AMistakeInTheFileNamesItsLine) {
    try {
        // The first line is valid, so the reported number 2 shows that lines are counted from one.
        loadPortMap(write("COM1=stdio\nCOM9=stdio\n"));
        ADD_FAILURE() << "accepted";
    } catch (const PortMapError& error) {
        EXPECT_EQ(std::string(error.what()), "vantrell.ports line 2: unknown port COM9");
    }
}

TEST_F(PortMapFileTest, ADirectoryInThePlaceOfTheFileIsAnError) {
    fs::create_directory(dir_ / "vantrell.ports");
    try {
        loadPortMap((dir_ / "vantrell.ports").string());
        ADD_FAILURE() << "accepted";
    } catch (const PortMapError& error) {
        EXPECT_NE(std::string(error.what()).find((dir_ / "vantrell.ports").string()), std::string::npos)
            << error.what();
    }
}

}  // namespace
// A FIFO in the file's place would block the door's start for ever.
TEST_F(PortMapFileTest, AFifoInThePlaceOfTheFileIsAnError) {
    const std::string path = (dir_ / "vantrell.ports").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // The child gives 75 only for the exact message, 1 for any other PortMapError and 0 if the
    // load returns.
    EXPECT_EQ(
        vantrell::testing::resultInBoundedChild([&] {
            try {
                loadPortMap(path);
            } catch (const PortMapError& error) {
                return std::string(error.what()) == "vantrell.ports: cannot read " + path + ": not a readable file" ? 75
                                                                                                                    : 1;
            }
            return 0;
        }),
        75);
}

}  // namespace vantrell::platform
