// The command line's edges: its standard streams, the serial number text,
// the `port` command's view of com.ini, a device another program holds and a
// run killed in the middle.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/archive_check.h"
#include "cli/host_texts.h"
#include "run_tool.h"
#include "service/texts.h"
#include "sim/simulated_radio.h"
#include "tool_fixture.h"

using namespace tolvan;
using tolvan::testing::runTool;
using tolvan::testing::RunResult;
namespace fs = std::filesystem;

namespace {

// Handed to runTool as the time limit of every run this fixture starts.
constexpr auto kLimit = std::chrono::seconds(60);

// True when part occurs anywhere in text; an empty part always matches, so each expected message
// in the tables below must be non-empty to prove anything.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which is why
// the trace test checks for non-empty text as well as for a missing line.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the built tool against the base fixture's simulated radio, in a per-test folder named after
// "cli-edges", with a one-record archive ready in that folder.
class CliEdges : public tolvan::testing::ToolTest {
protected:
    CliEdges() : ToolTest("cli-edges") {}
    void SetUp() override
    {
        // The base SetUp must come first: it creates dir and starts the radio, and
        // oneRecordArchive writes codeplug.tvn into dir.
        ToolTest::SetUp();
        archive = oneRecordArchive(0x2000, 64, 0xA5);
    }

    // Runs TOLVAN_CLI with dir as its working directory; env adds variables, and inChild is the
    // hook the tests use to change the child before the tool starts (redirect, close or change
    // directory).
    RunResult tolvan(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                     const std::function<void()>& inChild = {})
    {
        return runTool(TOLVAN_CLI, args, dir, env, kLimit, inChild);
    }

    std::string archive;
};

}  // namespace

// With standard output on /dev/full every write fails, and the tool must say so on standard error
// and fail: with 2 when no radio was touched, with 1 when the radio did its work but the printed
// results were lost.
TEST_F(CliEdges, LostStandardOutputIsAFailure)
{
    const auto full = [] {
        // On Linux every write to /dev/full fails with ENOSPC; dup2 puts it on descriptor 1 in the
        // child.
        const int fd = ::open("/dev/full", O_WRONLY);
        dup2(fd, 1);
    };
    const std::string device = radio.devicePath();
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        // Nothing was sent to a radio: 2.
        {"check", {"check", archive}, 2},
        {"help", {"--help"}, 2},
        {"version", {"--version"}, 2},
        // The radio did its work, but its results are lost: 1.
        {"serial read", {"--device", device, "serial", "read"}, 1},
        {"program", {"--device", device, "program", archive}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // full is passed as the child hook, so only the tool's standard output is redirected.
        const RunResult r = tolvan(c.args, {}, full);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, "tolvan: cannot write standard output: ")) << r.err;
    }
    // The same commands with somewhere to write succeed.
    EXPECT_EQ(tolvan({"--device", device, "serial", "read"}).status, 0);
}

// A program started with a standard descriptor closed gets that lowest free number back from its
// next open, so the trace file or the radio device could become standard output. Each case closes
// a different set and checks that the printed serial reached neither.
TEST_F(CliEdges, ClosedStandardDescriptorsAreNeverTakenByFilesOrDevices)
{
    const std::string device = radio.devicePath();
    const std::string trace = dir + "/trace.txt";
    struct Case {
        std::string name;
        std::vector<int> closed;
    };
    const Case cases[] = {{"output", {1}}, {"input and output", {0, 1}}, {"all three", {0, 1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first so slurp sees only this run's trace; clearFrames below does the same for
        // the radio's frames.
        fs::remove(trace);
        radio.clearFrames();
        const RunResult r = tolvan({"--trace", trace, "--device", device, "serial", "read"}, {}, [&] {
            for (int fd : c.closed)
                ::close(fd);
        });
        EXPECT_EQ(r.status, 0) << r.err;
        // The trace file (or the device) opened as descriptor 1 would receive the results.
        const std::string traced = slurp(trace);
        // "Radio Serial No." begins the line serial read prints, so finding it in the trace would
        // mean standard output landed on the trace file.
        EXPECT_FALSE(contains(traced, "Radio Serial No.")) << traced;
        EXPECT_FALSE(traced.empty());
        // Command frames stay within 8 bytes here; a longer one is taken as printed text written
        // to the device.
        for (const auto& f : radio.frames())
            EXPECT_LE(f.bytes.size(), 8u) << "a frame of printed text reached the radio";
    }
}

// serial write takes UTF-8 text of exactly ten characters, each in the Latin-1 range, and stores
// one byte per character: in the second case the two bytes C3 84 become the stored byte C4.
// Counting is by characters, so nine characters in ten bytes are refused. Input that is not valid
// UTF-8 (raw Latin-1, overlong, surrogate, cut short) gets its own message.
TEST_F(CliEdges, SerialNumberTextIsTenLatin1Characters)
{
    const std::string device = radio.devicePath();
    struct Case {
        std::string name;
        std::string text;
        int status;
        std::string stored;  // the radio's serial afterwards
        std::string message;
    };
    // Written to the radio before every case, so a refused case can be seen to leave the serial
    // unchanged.
    const std::string untouched = "ABCDEFGHIJ";
    const Case cases[] = {
        {"ASCII", "KLMNOPQRST", 0, "KLMNOPQRST", texts::kSerialProgrammed},
        {"Latin-1 letters", "\xC3\x84" "BCDEFGH\xC3\xB8\xC3\xBF", 0, "\xC4" "BCDEFGH\xF8\xFF", texts::kSerialProgrammed},
        {"nine characters, ten bytes", "\xC3\x84" "BCDEFGHI", 2, untouched, texts::kSerialLength},
        {"eleven characters", "ABCDEFGHIJK", 2, untouched, texts::kSerialLength},
        {"euro sign", "\xE2\x82\xAC" "BCDEFGHIJ", 2, untouched, "holds \"\xE2\x82\xAC\", which is not in the Latin-1 set"},
        {"emoji", "ABCDEFGHI\xF0\x9F\x93\xBB", 2, untouched, "which is not in the Latin-1 set"},
        {"raw Latin-1 byte", "\xC4" "BCDEFGHIJ", 2, untouched, cli::kSerialNotUtf8},
        {"overlong slash", "\xC0\xAF" "BCDEFGHIJ", 2, untouched, cli::kSerialNotUtf8},
        {"surrogate", "\xED\xA0\x80" "BCDEFGHIJ", 2, untouched, cli::kSerialNotUtf8},
        {"cut short", "ABCDEFGHI\xC3", 2, untouched, cli::kSerialNotUtf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        radio.setSerial(untouched);
        radio.clearFrames();
        const RunResult r = tolvan({"--device", device, "serial", "write", c.text});
        EXPECT_EQ(r.status, c.status) << r.err;
        // Success and error text go to different streams, so the message is looked for in both
        // together.
        EXPECT_TRUE(contains(r.out + r.err, c.message)) << r.out << r.err;
        EXPECT_EQ(radio.serial(), c.stored);
        if (c.status != 0) {
            // A refused text is checked before anything is sent: not one frame reaches the radio.
            EXPECT_EQ(radio.frameCount(), 0u);
        }
    }
}

// port reports which COM port com.ini selects and its device; TOLVAN_COM3 supplies COM 3's device,
// as the first case's expected text shows. Each other case leaves com.ini unusable in its own way
// and expects that precise reason.
TEST_F(CliEdges, PortCommandSaysWhatIsWrongWithComIni)
{
    const std::map<std::string, std::string> env{{"TOLVAN_COM3", radio.devicePath()}};
    struct Case {
        std::string name;
        std::function<void()> make;
        int status;
        std::string said;
        std::function<void()> inChild;
    };
    const std::string ini = dir + "/com.ini";
    // The tool starts in a directory that is deleted before it looks for com.ini.
    const std::string gone = dir + "/gone";
    // Runs in the child: enters gone, then removes it, so the tool starts in a directory that no
    // longer exists. If either step fails the child exits 126 instead of running the tool
    // elsewhere.
    const auto startInDeletedDirectory = [&gone] {
        if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0)
            _exit(126);
    };
    const Case cases[] = {
        {"names port 3", [&] { write("com.ini", "COM Port Id :3\n "); }, 0, "COM 3: " + radio.devicePath(), {}},
        {"missing", [] {}, 0, "COM port has not yet been configured (no com.ini in " + dir + ")", {}},
        {"a directory", [&] { fs::create_directory(ini); }, 2, "com.ini in " + dir + " cannot be read: Is a directory", {}},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0); }, 2,
         "com.ini in " + dir + " cannot be read: not a regular file (a FIFO)", {}},
        {"names no port", [&] { write("com.ini", "COM Port Id :x\n "); }, 2, "com.ini in " + dir + " names no COM port 1 to 9", {}},
        {"start directory deleted", [] {}, 2, "cannot be found (No such file or directory)",
         startInDeletedDirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made again each time because the deleted-directory case's child removes it.
        fs::create_directories(gone);
        c.make();
        const RunResult r = tolvan({"port"}, env, c.inChild);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // A working setup is reported on standard output, a broken one on standard error.
        EXPECT_TRUE(contains(c.status == 0 ? r.out : r.err, c.said)) << r.out << r.err;
        // The missing-file message with an empty folder name would read "no com.ini in " directly
        // followed by a newline.
        EXPECT_FALSE(contains(r.out + r.err, "no com.ini in \n")) << r.out << r.err;
        if (c.status != 0) {
            EXPECT_EQ(r.out, "");
            // Every failure other than a missing com.ini must be reported as what it is, not as
            // missing.
            EXPECT_FALSE(contains(r.err, "no com.ini")) << r.err;
            // A radio command says the same, and sends nothing.
            fs::create_directories(gone);
            // gone is made again because the first run removed it. A radio command must stop on
            // the same com.ini problem with status 2 and send nothing.
            const RunResult radioRun = tolvan({"serial", "read"}, env, c.inChild);
            EXPECT_EQ(radioRun.status, 2) << radioRun.err;
            EXPECT_TRUE(contains(radioRun.err, c.said)) << radioRun.err;
            EXPECT_FALSE(contains(radioRun.err, "/dev/ttyS-1")) << radioRun.err;
            EXPECT_EQ(radio.frameCount(), 0u);
        }
        // remove_all because in one case com.ini is a directory.
        fs::remove_all(ini);
    }
}

namespace {

// A program (sleep) that holds the device open without its lock, as a
// terminal program would.
class DeviceHolder {
public:
    // The child opens the device, then execs sleep 60 with it still open. The pipe's write end is
    // close-on-exec and the parent closes its own copy, so the parent's read sees end of file once
    // the child has exec'd or exited; nothing is ever written. A failed pipe leaves pid_ at -1.
    explicit DeviceHolder(const std::string& device)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
            // Exiting also closes the pipe, so the constructor still returns; the caller's
            // assertions then find no holder.
            if (fd < 0)
                _exit(127);
            // The exec closes the pipe: the holder then runs with the device open.
            execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(ready[1]);
        char byte;
        // Waits only for end of file; any byte read is discarded.
        while (::read(ready[0], &byte, 1) > 0) {
        }
        ::close(ready[0]);
    }
    // Kills and reaps the child so the device is released and no sleep outlives the test.
    ~DeviceHolder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Copying is removed so two objects cannot kill and reap the same PID.
    DeviceHolder(const DeviceHolder&) = delete;
    DeviceHolder& operator=(const DeviceHolder&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace

// While sleep holds the device, both a read and a program run must stop with status 2, name
// PortInUseError 6005 with the PID and program, give advice, and send no frame.
TEST_F(CliEdges, DeviceAnotherProgramHoldsIsRefusedNamingItWithAdvice)
{
    DeviceHolder holder(radio.devicePath());
    ASSERT_GT(holder.pid(), 0);
    const std::string pid = std::to_string(holder.pid());
    for (const auto& args : std::vector<std::vector<std::string>>{{"serial", "read"}, {"program", archive}}) {
        std::vector<std::string> all{"--device", radio.devicePath()};
        all.insert(all.end(), args.begin(), args.end());
        const RunResult r = tolvan(all);
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, "PortInUseError (6005) on " + radio.devicePath()
                                        + ": held by another program (PID " + pid + ", sleep)"))
            << r.err;
        EXPECT_TRUE(contains(r.err, "  advice: end sleep (PID " + pid + "), which has the port open")) << r.err;
        EXPECT_EQ(radio.frameCount(), 0u);
    }
}

// A run killed in the middle leaves nothing in the device: the next run opens it at once.
TEST_F(CliEdges, KilledRunLeavesTheDeviceFree)
{
    // Forty contiguous records of 64 bytes from 0x10000 (0x10000, 0x10040, 0x10080, ...), each
    // filled with its index, give a run long enough to kill after its first two frames, once with
    // SIGKILL and once with SIGTERM.
    std::vector<ArchiveRecord> records;
    for (int i = 0; i < 40; ++i) {
        ArchiveRecord r;
        r.address = 0x10000 + i * 64;
        r.length = 64;
        r.data.assign(64, static_cast<unsigned char>(i));
        records.push_back(r);
    }
    const std::string big = write("big.tvn", formatArchive(records));
    // An ordinary user (root passes through the terminal's exclusive flag)
    // needs to reach the archive and the device.
    const auto asOrdinaryUser = [] {
        // Only as root: the group is dropped before the user, since after setuid the process could
        // no longer change its group. Failure exits 126.
        if (::geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
    };
    // Mode 755 on the folder and 666 on the device let uid 65534 reach the archive and open the
    // device.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                             | fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(::chmod(radio.devicePath().c_str(), 0666), 0);
    for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(sig == SIGKILL ? "SIGKILL" : "SIGTERM");
        radio.clearFrames();
        const pid_t pid = fork();
        if (pid == 0) {
            // The tool's output is discarded; only the radio's frames and the exit status count.
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            asOrdinaryUser();
            execl(TOLVAN_CLI, TOLVAN_CLI, "--device", radio.devicePath().c_str(), "program", "--no-backup", big.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // Waits up to 20 seconds for two frames, so the signal lands after programming has begun.
        ASSERT_TRUE(radio.waitForFrames(2, std::chrono::milliseconds(20000)));
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        // SIGTERM is a stop request: the tool ends the frame in progress and exits 143 itself.
        if (sig == SIGKILL)
            ASSERT_TRUE(WIFSIGNALED(status));
        else
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
        // Fewer frames than records shows the signal cut the run short; the assertion takes a
        // finished run to send at least one frame per record.
        ASSERT_LT(radio.frameCount(), records.size()) << "the run ended before it was killed";

        // O_NONBLOCK keeps the open from waiting on the line. TIOCGEXCL reads the terminal's
        // exclusive flag, which must be 0: the killed run left it cleared.
        const int fd = ::open(radio.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int exclusive = -1;
        EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
        ::close(fd);
        // Run as uid 65534 because an exclusive flag left set would refuse this user but not root.
        const RunResult again = tolvan({"--device", radio.devicePath(), "serial", "read"}, {}, asOrdinaryUser);
        EXPECT_EQ(again.status, 0) << again.err;
    }
}
