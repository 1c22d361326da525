/*
 * Tests how a COM port number becomes a device path. A number with no source falls back to
 * /dev/ttyS(n-1), a ports.conf file in the working directory can name the device, and a
 * TOLVAN_COM<n> variable overrides both. Each test points workingDirectory() at a fresh temporary
 * directory, writes ports.conf there as needed, and then checks lookupComDevice or comDevicePath.
 * A file that cannot be parsed makes every port fail, with a problem that names the file and the
 * line.
 */
#include "link/device_map.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "archive/file_module.h"

namespace tolvan {
namespace {

// A scratch working directory with no TOLVAN_COM* variables in the way.
class DeviceMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/tolvan-devmap-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // workingDirectory() is assigned through, so the old value is saved here for TearDown to
        // put back.
        savedDirectory_ = workingDirectory();
        workingDirectory() = dir_;
        // Variables from the shell running the tests would override the file and the defaults, so
        // they are cleared first. Only the numbers in kPorts are cleared, and every variable these
        // tests set uses one of them.
        for (int n : kPorts)
            unsetenv(envName(n).c_str());
    }
    void TearDown() override
    {
        for (int n : kPorts)
            unsetenv(envName(n).c_str());
        // The directory is restored before the scratch directory is deleted, so no later lookup
        // points into a removed path.
        workingDirectory() = savedDirectory_;
        std::filesystem::remove_all(dir_);
    }

    static std::string envName(int n) { return "TOLVAN_COM" + std::to_string(n); }

    void writePortsFile(const std::string& content)
    {
        // Binary mode writes \r and NUL bytes exactly as given. Each call truncates the file, so
        // cases written in a loop do not pile up.
        std::ofstream out(std::filesystem::path(dir_) / "ports.conf", std::ios::binary);
        out << content;
    }

    static constexpr int kPorts[] = {0, 1, 2, 3, 4, 5, 6, 7, 30};
    std::string dir_;
    std::string savedDirectory_;
};

TEST_F(DeviceMapTest, DefaultIsTheNumberedSerialDevice)
{
    // The default is off by one: COM1 gives ttyS0 and COM4 gives ttyS3.
    EXPECT_EQ(comDevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(comDevicePath(4), "/dev/ttyS3");
    // No COM 0 (com.ini naming no port) and nothing below: no made-up device.
    for (int port : {0, -1}) {
        const ComDevice device = lookupComDevice(port);
        EXPECT_FALSE(device.ok()) << port;
        EXPECT_EQ(device.path, "") << port;
        EXPECT_NE(device.problem.find("COM " + std::to_string(port) + " is no port"), std::string::npos)
            << device.problem;
        EXPECT_EQ(comDevicePath(port), "");
    }
}

TEST_F(DeviceMapTest, PortsFileLines)
{
    // A 100000-character path must come through whole, with no cut at some line length.
    const std::string longPath = "/dev/" + std::string(100000, 'x');
    // Names as /dev/serial/by-id and by-path hold them.
    const std::string byId = "/dev/serial/by-id/usb-Vendor_Co._USB-Serial_Cable+v2_A50285BI-if00-port0";
    const std::string byPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2.4:1.0-port0";
    // The file covers comments, blank and whitespace-only lines, spaces around both key and value,
    // a CRLF ending, an '=' inside the path and a last line with no newline. The '=' case shows
    // the line is split at the first '=' only.
    writePortsFile("# adapters on this bench\n"
                   "\n"
                   "#COM1=/dev/commented\n"
                   "   COM2   =   /dev/ttyUSB0   \n"
                   "COM3=/dev/ttyACM1\r\n"
                   "COM30=/dev/thirty\n"
                   "\t\n"
                   "COM5=" + longPath + "\n"
                   "COM6=" + byId + "\n"
                   "COM8=" + byPath + "\n"
                   "COM9=/dev/with=equals sign\n"
                   "COM7=/dev/last-line-without-newline");
    struct Row {
        int port;
        std::string path;
    };
    // COM1 is only in a comment and COM4 is not named, so both must fall back to the ttyS default.
    const Row rows[] = {
        {1, "/dev/ttyS0"}, {2, "/dev/ttyUSB0"}, {3, "/dev/ttyACM1"}, {30, "/dev/thirty"},
        {4, "/dev/ttyS3"}, {5, longPath},       {6, byId},           {8, byPath},
        {9, "/dev/with=equals sign"},           {7, "/dev/last-line-without-newline"},
    };
    for (const Row& row : rows) {
        const ComDevice device = lookupComDevice(row.port);
        EXPECT_TRUE(device.ok()) << "COM" << row.port << ": " << device.problem;
        EXPECT_EQ(device.path, row.path) << "COM" << row.port;
    }
}

// A ports.conf that cannot be understood names no device at all, not even
// the default for a port it does not mention: the fault is in the file, and
// the problem names it and the line.
TEST_F(DeviceMapTest, BrokenPortsFileIsAProblemForEveryPort)
{
    const std::string file = dir_ + "/ports.conf";
    struct Case {
        std::string name;
        std::string content;
        std::string problem;
    };
    const Case cases[] = {
        {"NUL bytes", std::string(64, '\0'), file + " line 1: holds a NUL byte"},
        {"NUL inside a path", "COM2=/dev/tty" + std::string(1, '\0') + "USB0\n", file + " line 1: holds a NUL byte"},
        {"no equals sign", "# bench\nno equals sign here\n", file + " line 2: expected COM<N>=<device path>"},
        {"empty device", "COM4=\n", file + " line 1: COM4 names no device"},
        {"blank device", "COM4=   \r\n", file + " line 1: COM4 names no device"},
        {"named twice", "COM6=/dev/first\n\nCOM6=/dev/second\n", file + " line 3: COM6 is named again (first on line 1)"},
        {"lower case", "com2=/dev/ttyUSB0\n", file + " line 1: expected COM<N>=<device path>, found \"com2=/dev/ttyUSB0\""},
        {"COM0", "COM0=/dev/zero-port\n", file + " line 1: \"COM0\" is no COM port number"},
        {"leading zero", "COM02=/dev/ttyUSB0\n", file + " line 1: \"COM02\" is no COM port number"},
        {"letters after COM", "COMx=/dev/ttyUSB0\n", file + " line 1: \"COMx\" is no COM port number"},
        {"other key", "PORT1=/dev/ttyUSB0\n", file + " line 1: expected COM<N>=<device path>"},
        {"binary", std::string("\x01\xFE\x7F\x80", 4) + "\n", file + " line 1: expected COM<N>=<device path>, found \"\\x01\\xFE\\x7F\\x80\""},
        {"good lines, then a bad one", "COM1=/dev/ttyUSB0\nCOM2=/dev/ttyUSB1\n[ports]\n", file + " line 3: expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writePortsFile(c.content);
        // Every port must fail, even one the file names correctly (COM1 in the last case) or does
        // not name at all (COM4 in most cases).
        for (int port : {1, 2, 4, 6}) {
            const ComDevice device = lookupComDevice(port);
            EXPECT_FALSE(device.ok()) << "COM" << port << " gave " << device.path;
            EXPECT_EQ(device.path, "");
            EXPECT_EQ(device.problem.compare(0, c.problem.size(), c.problem), 0) << device.problem;
            EXPECT_EQ(comDevicePath(port), "");
        }
        // A variable naming the device does not make the file right.
        setenv("TOLVAN_COM1", "/dev/from-env", 1);
        EXPECT_FALSE(lookupComDevice(1).ok());
        unsetenv("TOLVAN_COM1");
    }
}

TEST_F(DeviceMapTest, PortsFileThatIsNoFileIsRefusedWithoutWaiting)
{
    const std::string file = dir_ + "/ports.conf";
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string problem;
    };
    // Each make() puts something at ports.conf that is not a readable regular file of bounded
    // size. The lookup must report it rather than block or read it.
    const Case cases[] = {
        // A FIFO without a writer would block a plain open forever.
        {"FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "cannot open " + file + ": not a regular file (a FIFO)"},
        {"directory", [&] { std::filesystem::create_directory(file); }, "cannot open " + file + ": Is a directory"},
        {"character device", [&] { std::filesystem::create_symlink("/dev/zero", file); },
         "cannot open " + file + ": not a regular file (a character device)"},
        {"over the bound",
         [&] {
             std::ofstream out(file, std::ios::binary);
             std::string comment(1023, '#');
             // This writes kPortsConfLimit/1024 + 1 lines of 1024 bytes, which is always over the
             // limit. For a limit of 4096 it writes 5 lines, or 5120 bytes.
             for (std::size_t n = 0; n <= kPortsConfLimit / 1024; ++n)
                 out << comment << '\n';
         },
         file + " is larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const ComDevice device = lookupComDevice(2);
        EXPECT_FALSE(device.ok()) << device.path;
        EXPECT_EQ(device.problem.compare(0, c.problem.size(), c.problem), 0) << device.problem;
        // remove_all also deletes the directory case, so the next case can create its own
        // ports.conf.
        std::filesystem::remove_all(file);
    }
}

TEST_F(DeviceMapTest, EnvironmentBeatsFileBeatsDefault)
{
    writePortsFile("COM2=/dev/from-file\n");
    EXPECT_EQ(comDevicePath(2), "/dev/from-file");
    setenv("TOLVAN_COM2", "/dev/from-env", 1);
    EXPECT_EQ(comDevicePath(2), "/dev/from-env");
    // An empty variable counts as unset, so the file's entry applies again.
    setenv("TOLVAN_COM2", "", 1);
    EXPECT_EQ(comDevicePath(2), "/dev/from-file");
    setenv("TOLVAN_COM3", "/dev/env-only", 1);
    EXPECT_EQ(comDevicePath(3), "/dev/env-only");
    // Blanks name no device, and are not taken as "unset" either.
    setenv("TOLVAN_COM3", "  ", 1);
    // Whitespace alone is neither unset nor a path. The lookup gives a problem instead of falling
    // through to the file.
    EXPECT_EQ(lookupComDevice(3).problem, "TOLVAN_COM3 holds no device path");
    std::filesystem::remove(std::filesystem::path(dir_) / "ports.conf");
    EXPECT_EQ(comDevicePath(2), "/dev/ttyS1");
}

TEST_F(DeviceMapTest, FileIsLookedForInTheWorkingDirectoryOnly)
{
    writePortsFile("COM2=/dev/from-file\n");
    // A trailing slash on the working directory still finds the file.
    workingDirectory() = dir_ + "/";
    EXPECT_EQ(comDevicePath(2), "/dev/from-file");
    // A subdirectory that does not exist holds no ports.conf, so COM2 gets the default. The parent
    // directory that does hold the file is not searched.
    workingDirectory() = dir_ + "/elsewhere";
    EXPECT_EQ(comDevicePath(2), "/dev/ttyS1");
}

}  // namespace
}  // namespace tolvan
