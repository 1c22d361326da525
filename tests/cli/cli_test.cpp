/*
 * Runs the tolvan command-line tool as a child process against simulated radios on
 * pseudo-terminals and checks its exit status, standard output and error, the files it leaves and
 * what reached each radio. The Cli fixture writes a three-record archive, points --device at the
 * base fixture's radio and sends backups to a data folder inside the test folder through
 * XDG_DATA_HOME. Radio memory is set and read through SimulatedRadio directly, and its frame
 * record shows what was sent: where a test checks it, status 2 comes with no frames, 1 marks a
 * failure part way and 0 success.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive_check.h"
#include "cli/cli_texts.h"
#include "cli/safety_texts.h"
#include "run_tool.h"
#include "service/backup_store.h"
#include "service/texts.h"
#include "sim/simulated_radio.h"
#include "tool_fixture.h"

using namespace tolvan;
using tolvan::testing::runTool;
using tolvan::testing::RunResult;
namespace fs = std::filesystem;

namespace {

// Byte i is (29·i + 7·seed + 3) mod 256, so seed 1 starts 0x0A, 0x27 and seed 2 starts 0x11;
// different seeds let a test tell which contents a memory holds.
std::vector<unsigned char> pattern(std::size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 29 + seed * 7 + 3) & 0xFF);
    return v;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Cli : public tolvan::testing::ToolTest {
protected:
    Cli() : ToolTest("cli") {}
    void SetUp() override
    {
        ToolTest::SetUp();
        // Three records of 150, 3 and 64 bytes at 0x1000, 0x4000 and 0x5000, 217 bytes in all, the
        // count the check command reports below.
        for (auto [address, data] : {std::pair{0x1000L, pattern(150, 1)}, std::pair{0x4000L, pattern(3, 2)},
                                     std::pair{0x5000L, pattern(64, 3)}}) {
            ArchiveRecord r;
            r.address = address;
            r.length = static_cast<long>(data.size());
            r.data = data;
            records.push_back(r);
        }
        archive = write("codeplug.tvn", formatArchive(records));
    }

    // Backups go to the test's own folder, never to the user's.
    std::map<std::string, std::string> withData(std::map<std::string, std::string> env) const
    {
        // emplace keeps a caller's own XDG_DATA_HOME, which is how tests below aim backups at
        // planted folders.
        env.emplace("XDG_DATA_HOME", dir + "/data");
        return env;
    }
    RunResult tolvan(std::vector<std::string> args, const std::map<std::string, std::string>& env = {})
    {
        // The device goes in front of the command's own arguments, so every call through tolvan
        // talks to the fixture's radio.
        args.insert(args.begin(), {"--device", radio.devicePath()});
        return runTool(TOLVAN_CLI, args, dir, withData(env));
    }
    RunResult tolvanPlain(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {})
    {
        return runTool(TOLVAN_CLI, args, dir, withData(env));
    }
    // A radio's backups are looked for in a folder named after its serial number under the
    // redirected data folder.
    std::string backupsOf(const std::string& serial) const { return dir + "/data/tolvan/backups/" + serial; }

    void expectMemoryHoldsArchive()
    {
        for (const auto& r : records)
            EXPECT_EQ(radio.readMemory(static_cast<std::uint32_t>(r.address), r.data.size()), r.data) << r.address;
    }

    std::vector<ArchiveRecord> records;
    std::string archive;
};

}  // namespace

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file())
            out.push_back(e.path().string());
    return out;
}

std::size_t writeFrames(const sim::SimulatedRadio& radio)
{
    std::size_t n = 0;
    for (const auto& f : radio.frames())
        n += f.bytes.size() > 1 && f.bytes[1] == 0x17;
    return n;
}

std::string backupPathIn(const std::string& out)
{
    const std::string head = "Radio codeplug backed up to ";
    const auto at = out.find(head);
    // Returns the rest of the announcing line, or an empty string when the tool printed none;
    // without a final LF end is npos and substr takes the rest of the text.
    if (at == std::string::npos)
        return {};
    const auto end = out.find('\n', at);
    return out.substr(at + head.size(), end - at - head.size());
}

}  // namespace

TEST_F(Cli, ProgramWithVerifyWritesResetsAndMatches)
{
    // --verify reads back after writing; the output checked below runs backup announcement,
    // programmed, status, verified, in that order.
    const RunResult r = tolvan({"program", archive, "--verify"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string backup = backupsOf("ABCDEFGHIJ") + "/";
    ASSERT_TRUE(contains(r.out, "Radio codeplug backed up to " + backup)) << r.out;
    EXPECT_TRUE(contains(r.out, "-codeplug.tvn\n" + std::string(texts::kProgrammed) + "\n" + texts::kCodeplugStatus + "\n"
                                    + texts::kVerified + "\n"))
        << r.out;
    EXPECT_TRUE(r.err.empty()) << "no progress bar when standard error is not a terminal: " << r.err;
    expectMemoryHoldsArchive();
    bool reset = false;
    for (const auto& f : radio.frames())
        reset = reset || f.bytes == std::vector<std::uint8_t>{0xF1, 0x10, 0xFE};
    EXPECT_TRUE(reset);
}

TEST_F(Cli, EachCommandPrintsItsOwnWordsAndStatus)
{
    // A value with the top bit set shows that read prints it as unsigned hexadecimal, 80000001.
    radio.setTempComp(0x80000001u);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    // Cases run in order on one radio, so the writes change what later reads print; after writing
    // 0012abcd the read shows 12abcd, without leading zeros.
    const Case cases[] = {
        {{"serial", "read"}, 0, "Radio Serial No. :ABCDEFGHIJ\n", ""},
        {{"tempcomp", "read"}, 0, "80000001\n", ""},
        {{"tempcomp", "write", "0012abcd"}, 0, std::string(texts::kTempCompWritten) + "\n", ""},
        {{"tempcomp", "read"}, 0, "12abcd\n", ""},
        {{"tempcomp", "write", "12AB"}, 2, "", std::string(texts::kTempCompLength) + "\n"},
        {{"serial", "write", "QRSTUVWXYZ"}, 0, std::string(texts::kSerialProgrammed) + "\n", ""},
        {{"serial", "write", "SHORT"}, 2, "", std::string(texts::kSerialLength) + "\n"},
        {{"serial", "read"}, 0, "Radio Serial No. :QRSTUVWXYZ\n", ""},
        {{"frobnicate"}, 2, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        // Counted before each run so a command refused with status 2 can be shown to have sent
        // nothing.
        const std::size_t before = radio.frameCount();
        const RunResult r = tolvan(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        if (c.status == 2) {
            EXPECT_EQ(radio.frameCount(), before) << "nothing may reach the radio";
        }
    }
}

TEST_F(Cli, MalformedArchiveIsRefusedBeforeAnythingIsSent)
{
    const std::string bad = write("bad.tvn", "2\n4096\n4\n0403020\n");
    const RunResult r = tolvan({"program", bad});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "line 4")) << r.err;
    EXPECT_EQ(radio.frameCount(), 0u);

    const RunResult c = tolvanPlain({"check", bad});
    EXPECT_EQ(c.status, 2);
    const RunResult good = tolvanPlain({"check", archive});
    EXPECT_EQ(good.status, 0);
    EXPECT_TRUE(contains(good.out, "3 records, 217 bytes")) << good.out;
}

TEST_F(Cli, RadioFailureNamesTheErrorTheDeviceAndWhereItStopped)
{
    std::string error;
    // 0x4001 lies inside the 3-byte record at 0x4000, so the failure is reported at record 2 of 3
    // after the backup was taken, and stderr names that backup and the restore command that undoes
    // the run.
    radio.setFaults({*sim::FaultRule::parse("fail-write:address=0x4001", &error)});
    const RunResult r = tolvan({"program", archive});
    EXPECT_EQ(r.status, 1);
    const std::string backup = backupPathIn(r.out);
    ASSERT_FALSE(backup.empty()) << r.out;
    EXPECT_FALSE(contains(r.out, texts::kProgrammed)) << r.out;
    // The way back is named beneath the cause.
    EXPECT_TRUE(contains(r.err, "\n  backup: " + backup + "\n  advice: the radio was not reset; to undo: tolvan restore "
                                    + backup + "\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, std::string(texts::kCannotProgram) + "\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "BadWrite (6206) on " + radio.devicePath())) << r.err;
    EXPECT_TRUE(contains(r.err, "record 2 of 3, address 0x004000")) << r.err;
}

TEST_F(Cli, BackupThenProgramRoundTrips)
{
    // The radio first holds other contents (seeds 9, 8, 7), so the saved backup differs from the
    // archive and the second radio ends up holding what the first one held.
    radio.writeMemory(0x1000, pattern(150, 9));
    radio.writeMemory(0x4000, pattern(3, 8));
    radio.writeMemory(0x5000, pattern(64, 7));
    const RunResult b = tolvan({"backup", archive, dir + "/saved.tvn"});
    ASSERT_EQ(b.status, 0) << b.err;
    // The same output path a second time: the tool refuses with status 2 instead of overwriting.
    EXPECT_EQ(tolvan({"backup", archive, dir + "/saved.tvn"}).status, 2) << "never overwrite";

    sim::SimulatedRadio other;
    other.start();
    const RunResult p = runTool(TOLVAN_CLI, {"--device", other.devicePath(), "program", dir + "/saved.tvn", "--verify"}, dir);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(other.readMemory(0x1000, 150), pattern(150, 9));
    EXPECT_EQ(other.readMemory(0x4000, 3), pattern(3, 8));
    EXPECT_EQ(other.readMemory(0x5000, 64), pattern(64, 7));
}

TEST_F(Cli, VerifyReportsTheFirstDifference)
{
    ASSERT_EQ(tolvan({"program", archive}).status, 0);
    auto changed = pattern(64, 3);
    // Flipping the low bit of byte 10 of the record at 0x5000 makes 0x00500A the first differing
    // address.
    changed[10] ^= 1;
    radio.writeMemory(0x5000, changed);
    const RunResult r = tolvan({"verify", archive});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "0x00500A")) << r.err;
}

TEST_F(Cli, TraceShowsFramesEchoesAndAcknowledgements)
{
    const RunResult r = tolvan({"--trace", dir + "/trace.txt", "serial", "read"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(dir + "/trace.txt");
    std::stringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    // ">>" marks what the tool sent and "<<" what came back: the echo of the frame, the 50
    // acknowledgement, then a reply carrying the serial's characters in hex.
    EXPECT_TRUE(contains(t, ">> F2 23 01 E9\n")) << t;
    EXPECT_TRUE(contains(t, "<< F2 23 01 E9  (echo)\n")) << t;
    EXPECT_TRUE(contains(t, "<< 50\n")) << t;
    EXPECT_TRUE(contains(t, " 41 42 43 44 45 46 47 48 49 4A ")) << t;
}

TEST_F(Cli, TraceMarksRetries)
{
    std::string error;
    // nak:count=1 refuses only the first frame, so the second attempt succeeds and the trace marks
    // it as retry 2.
    radio.setFaults({*sim::FaultRule::parse("nak:count=1", &error)});
    const RunResult r = tolvan({"--trace", dir + "/trace.txt", "serial", "read"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(dir + "/trace.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(contains(text.str(), "-- retry 2 after MessageNotAcknowledged (6203)")) << text.str();
}

TEST_F(Cli, PortHeldByAnotherProgramIsRefusedWithStatusTwo)
{
    const int fd = open(radio.devicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // An exclusive flock on the device is held while the tool runs; it has to give up with status
    // 2 and PortInUseError without sending a frame.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const RunResult r = tolvan({"serial", "read"});
    close(fd);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, texts::kCannotReadSerial)) << r.err;
    EXPECT_TRUE(contains(r.err, "PortInUseError (6005) on " + radio.devicePath())) << r.err;
    EXPECT_TRUE(contains(r.err, "held by another program")) << r.err;
    EXPECT_EQ(radio.frameCount(), 0u);
}

TEST_F(Cli, ComIniPicksThePortAndPortCommandsManageIt)
{
    // TOLVAN_COM3 maps COM 3 to the simulated device, so the port commands run without --device.
    const std::map<std::string, std::string> env{{"TOLVAN_COM3", radio.devicePath()}};
    RunResult r = tolvanPlain({"port"}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "not yet been configured")) << r.out;

    r = tolvanPlain({"port", "set", "3"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream ini(dir + "/com.ini", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    // port set writes com.ini with exactly these bytes, trailing blank included.
    EXPECT_EQ(bytes, "COM Port Id :3\n ");

    r = tolvanPlain({"port"}, env);
    EXPECT_EQ(r.out, "COM 3: " + radio.devicePath() + "\n");
    r = tolvanPlain({"port", "list"}, env);
    EXPECT_TRUE(contains(r.out, "* COM 3  " + radio.devicePath())) << r.out;

    // Without --device the serial read reaches the radio through the port com.ini names.
    r = tolvanPlain({"serial", "read"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Radio Serial No. :ABCDEFGHIJ\n");

    // 0 and 10 lie outside what port set accepts, and a non-number or a negative is refused as
    // well.
    for (const char* bad : {"0", "10", "x", "-1"})
        EXPECT_EQ(tolvanPlain({"port", "set", bad}, env).status, 2) << bad;
}

TEST_F(Cli, HelpAndVersion)
{
    const RunResult h = tolvanPlain({"--help"});
    EXPECT_EQ(h.status, 0);
    for (const char* word : {"program ARCHIVE", "--no-backup", "--no-verify", "--verify", "restore BACKUP", "--force",
                             "backups [SERIAL]", "--diff FILE", "XDG_DATA_HOME", "verify ARCHIVE", "backup ARCHIVE OUTPUT",
                             "check ARCHIVE", "serial write TEXT", "tempcomp write HEX", "port set N", "port list",
                             "--device DEVICE", "port set N DEVICE", "doctor", "usb:VID:PID",
                             "--trace FILE", "--quiet", "exit status",
                             "--devices FILE", "--json", "130 interrupted", "143 by SIGTERM"})
        EXPECT_TRUE(contains(h.out, word)) << word;
    EXPECT_EQ(tolvanPlain({"--version"}).out, std::string(cli::kVersion) + "\n");
    // With no arguments at all the tool exits 2.
    EXPECT_EQ(tolvanPlain({}).status, 2);
}

TEST_F(Cli, ProgramThenRestoreBringsBackTheMemoryOnlyIntoTheSameRadio)
{
    // Memory before programming differs from the archive so that restore can be shown to bring it
    // back.
    const std::vector<std::pair<std::uint32_t, std::vector<unsigned char>>> before{
        {0x1000, pattern(150, 9)}, {0x4000, pattern(3, 8)}, {0x5000, pattern(64, 7)}};
    for (const auto& [address, data] : before)
        radio.writeMemory(address, data);

    const RunResult p = tolvan({"program", archive});
    ASSERT_EQ(p.status, 0) << p.err;
    const std::string backup = backupPathIn(p.out);
    ASSERT_FALSE(backup.empty()) << p.out;
    struct stat st{};
    ASSERT_EQ(stat(backup.c_str(), &st), 0);
    // The backup file is readable only by its owner, 0600, and the radio's folder is 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(backupsOf("ABCDEFGHIJ").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    expectMemoryHoldsArchive();

    const RunResult list = tolvanPlain({"backups", "ABCDEFGHIJ"});
    EXPECT_EQ(list.status, 0);
    EXPECT_TRUE(contains(list.out, "ABCDEFGHIJ  codeplug.tvn")) << list.out;
    EXPECT_TRUE(contains(list.out, " 217  ")) << list.out;
    // The listing line ends with the backup's id, as readBackupInfo reads it from the file, then
    // its path.
    EXPECT_TRUE(contains(list.out, "  local         " + readBackupInfo(backup)->id + "  " + backup + "\n")) << list.out;
    EXPECT_TRUE(contains(tolvanPlain({"backups", "OTHERRADIO"}).out, "No backups of radio OTHERRADIO")) << "filtered";

    // Another radio: refused, nothing written, unless forced.
    sim::RadioOptions otherOptions;
    otherOptions.serial = "OTHERRADIO";
    sim::SimulatedRadio other(otherOptions);
    other.start();
    // The other radio's serial differs from the one in the backup, so restore is refused with
    // status 2 and no write frame reaches it.
    const RunResult refused = runTool(TOLVAN_CLI, {"--device", other.devicePath(), "restore", backup}, dir, withData({}));
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(contains(refused.err, std::string(texts::kWrongRadio) + "\n  cause: ")) << refused.err;
    EXPECT_TRUE(contains(refused.err, "radio serial number is OTHERRADIO; the backup was taken from ABCDEFGHIJ"))
        << refused.err;
    EXPECT_EQ(writeFrames(other), 0u);
    // --force overrides the serial check and --no-backup skips saving the other radio first.
    const RunResult forced =
        runTool(TOLVAN_CLI, {"--device", other.devicePath(), "restore", backup, "--force", "--no-backup"}, dir, withData({}));
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(other.readMemory(0x1000, 150), pattern(150, 9));

    // The right radio: its memory is as it was before the program run.
    const RunResult restored = tolvan({"restore", backup});
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_TRUE(contains(restored.out, texts::kVerified)) << restored.out;
    for (const auto& [address, data] : before)
        EXPECT_EQ(radio.readMemory(address, data.size()), data) << address;
    // Two files: the backup from program and the one restore saved before overwriting.
    EXPECT_EQ(filesIn(backupsOf("ABCDEFGHIJ")).size(), 2u) << "restore backs up what it overwrites too";
}

TEST_F(Cli, SeveralRadiosEachRunTheSafetyNetAndScriptsSeeItsSteps)
{
    sim::RadioOptions otherOptions;
    otherOptions.serial = "OTHERRADIO";
    sim::SimulatedRadio other(otherOptions);
    other.start();
    // Repeating --device names two radios; the helper appends the command after them and calls the
    // tool with no other device.
    const std::vector<std::string> both{"--device", radio.devicePath(), "--device", other.devicePath()};
    auto with = [&](std::vector<std::string> devices, const std::vector<std::string>& args) {
        devices.insert(devices.end(), args.begin(), args.end());
        return tolvanPlain(devices);
    };

    const RunResult p = with(both, {"program", archive, "--diff", dir + "/diff.txt"});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_TRUE(contains(p.out, "2 radios: 2 succeeded")) << p.out;
    for (const char* serial : {"ABCDEFGHIJ", "OTHERRADIO"}) {
        EXPECT_TRUE(contains(p.out, serial)) << p.out;
        EXPECT_EQ(filesIn(backupsOf(serial)).size(), 1u) << serial;
    }
    EXPECT_FALSE(contains(p.out, "Radio codeplug backed up to")) << "one radio's texts stay out of the table";
    // With two radios --diff writes one file per radio, the path plus .1 and .2, and none under
    // the bare path.
    for (const char* n : {".1", ".2"})
        EXPECT_TRUE(contains(slurp(dir + "/diff.txt" + n), "# no differences")) << n;
    EXPECT_FALSE(fs::exists(dir + "/diff.txt"));
    expectMemoryHoldsArchive();
    // The second radio holds the archive as well: pattern(150, 1) is record 1's data.
    EXPECT_EQ(other.readMemory(0x1000, 150), pattern(150, 1));

    // One radio for a script: every step of the run, the backup before the first write.
    const RunResult j = tolvan({"--json", "program", archive});
    ASSERT_EQ(j.status, 0) << j.out << j.err;
    std::vector<std::string> steps;
    std::string backup;
    std::istringstream lines(j.out);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(line.front(), '{') << line;
        // 9 is the length of "\"phase\":\"", so the phase name runs from there to the next quote;
        // only lines whose event is phase count.
        if (const auto at = line.find("\"phase\":\""); at != std::string::npos && contains(line, "\"event\":\"phase\""))
            steps.push_back(line.substr(at + 9, line.find('"', at + 9) - at - 9));
        if (contains(line, "\"event\":\"backup\"")) {
            steps.push_back("(saved)");
            // 8 is the length of "\"path\":\"".
            const auto at = line.find("\"path\":\"") + 8;
            backup = line.substr(at, line.find('"', at) - at);
        }
    }
    // The backup event has to fall between the backup phase and the write phase, before anything
    // is written.
    EXPECT_EQ(steps, (std::vector<std::string>{"identity", "backup", "(saved)", "write", "verify", "identity"}));
    ASSERT_TRUE(fs::exists(backup)) << j.out;
    EXPECT_TRUE(contains(j.out, "\"outcome\":\"success\",\"exit\":0")) << j.out;
    EXPECT_TRUE(contains(j.out, "\"backup\":\"" + backup + "\"")) << j.out;

    // A backup of the first radio goes back into it only; the other is refused, nothing written to it.
    other.clearFrames();
    // Frames were cleared just before, so writeFrames counts only this restore; one refused radio
    // makes the status 1 although the other succeeded.
    const RunResult r = with(both, {"restore", backup});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "1 succeeded, 0 failed, 1 refused")) << r.out;
    EXPECT_TRUE(contains(r.out, "the backup was taken from ABCDEFGHIJ")) << r.out;
    EXPECT_EQ(writeFrames(other), 0u);
    other.stop();
}

TEST_F(Cli, VerifyListsTheDifferingRangesAndDiffWritesThemAll)
{
    // --no-backup keeps the backup folder out of this test.
    ASSERT_EQ(tolvan({"program", archive, "--no-backup"}).status, 0);
    // 24 single bytes in record 1, and 40 bytes in a row in record 3: 25 ranges.
    auto changed1 = pattern(150, 1);
    // Bytes 0, 2, ..., 46 of record 1 flip: 24 separate one-byte ranges from 0x1000 to 0x102E.
    for (std::size_t i = 0; i < 48; i += 2)
        changed1[i] ^= 0xFF;
    radio.writeMemory(0x1000, changed1);
    auto changed3 = pattern(64, 3);
    // Bytes 10 to 49 of record 3: one 40-byte range at 0x500A, giving 25 ranges and 24 + 40 = 64
    // bytes.
    for (std::size_t i = 10; i < 50; ++i)
        changed3[i] ^= 0x01;
    radio.writeMemory(0x5000, changed3);

    const RunResult r = tolvan({"verify", archive, "--diff", dir + "/diff.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, std::string(texts::kVerifyDiffers) + "\n  cause: ")) << r.err;
    EXPECT_TRUE(contains(r.err, "  25 differing ranges, 64 bytes:\n")) << r.err;
    char first[64];
    // The first range's line shows the radio's byte: record 1's first byte with all bits flipped.
    std::snprintf(first, sizeof first, "  0x001000      1  radio   %02X\n", pattern(150, 1)[0] ^ 0xFF);
    EXPECT_TRUE(contains(r.err, first)) << r.err;
    // Standard error shows the first 20 ranges; the 20th starts at 0x1000 + 2·19 = 0x1026, and the
    // 21st, 0x1028, is left to the count of 5 more.
    EXPECT_TRUE(contains(r.err, "  0x001026      1  radio ")) << "the 20th range" << r.err;
    EXPECT_FALSE(contains(r.err, "  0x001028 ")) << "the 21st range is not shown" << r.err;
    EXPECT_TRUE(contains(r.err, "  ... 5 more ranges (25 in all)")) << r.err;

    const std::string listing = slurp(dir + "/diff.txt");
    EXPECT_TRUE(contains(listing, "0x00500A 40\n")) << listing;
    // 0x502A is 32 bytes into the long range, so the file lists each of its bytes; 0x102E is 2·23
    // past 0x1000.
    EXPECT_TRUE(contains(listing, "  0x00502A radio   ")) << "every byte of a long range" << listing;
    EXPECT_TRUE(contains(listing, "0x00102E 1\n")) << "the 24th range" << listing;

    // Records that overlap verify against what the archive leaves.
    const std::string overlapping = write("overlap.tvn", formatArchive({records[0], [&] {
                                                                          // Record 3 moves to 0x1064, inside record 1's 150
                                                                          // bytes, so its 64 bytes replace record 1's tail;
                                                                          // verify compares against what the archive leaves
                                                                          // after all records.
                                                                          ArchiveRecord r2 = records[2];
                                                                          r2.address = 0x1000 + 100;
                                                                          return r2;
                                                                      }()}));
    ASSERT_EQ(tolvan({"program", overlapping, "--no-backup"}).status, 0);
    const RunResult again = tolvan({"verify", overlapping, "--diff", dir + "/diff.txt"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contains(slurp(dir + "/diff.txt"), "# no differences")) << "the listing is replaced";
}

TEST_F(Cli, NothingIsSentWhenTheOutputCannotBeMade)
{
    // Setup for the refusals: a plain file where a folder is expected, a backups folder that is a
    // symbolic link, a tool folder writable by all, a trace path that is a link, and a FIFO.
    std::ofstream(dir + "/afile") << "x";
    fs::create_directories(dir + "/elsewhere");
    fs::create_directories(dir + "/planted/tolvan");
    fs::create_directory_symlink(dir + "/elsewhere", dir + "/planted/tolvan/backups");
    fs::create_directories(dir + "/open/tolvan");
    // chmod sets 0777 directly, which folder creation under the usual umask would not leave.
    chmod((dir + "/open/tolvan").c_str(), 0777);
    fs::create_symlink(dir + "/afile", dir + "/tracelink");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string err;
    };
    const Case cases[] = {
        {"backup into a missing folder", {"backup", archive, dir + "/missing/out.tvn"}, {},
         std::string(texts::kCannotBackUp) + "\n  cause: cannot create a file in " + dir + "/missing: No such file"},
        {"backups folder under a file", {"program", archive}, {{"XDG_DATA_HOME", dir + "/afile"}},
         std::string(texts::kCannotBackUp) + "\n  cause: cannot create " + dir + "/afile: it exists and is not a folder"},
        {"diff into a missing folder", {"verify", archive, "--diff", dir + "/missing/d.txt"}, {}, "--diff: cannot create"},
        {"restore of an archive that names no radio", {"restore", archive}, {}, "names no radio serial number"},
        {"backups folder planted as a link", {"program", archive}, {{"XDG_DATA_HOME", dir + "/planted"}},
         std::string(texts::kCannotBackUp) + "\n  cause: cannot create " + dir
             + "/planted/tolvan/backups: it is a symbolic link"},
        {"tool folder open to every user", {"program", archive}, {{"XDG_DATA_HOME", dir + "/open"}},
         "cannot open " + dir + "/open/tolvan: other users may write into it (mode 0777)"},
        {"trace onto a link", {"serial", "read", "--trace", dir + "/tracelink"}, {}, "Cannot open trace file"},
        {"trace onto a FIFO", {"serial", "read", "--trace", dir + "/fifo"}, {}, "Cannot open trace file"},
        {"devices list that is a FIFO", {"serial", "read", "--devices", dir + "/fifo"}, {},
         "Cannot read devices file " + dir + "/fifo: not a regular file (a FIFO)"},
        {"force outside restore", {"program", archive, "--force"}, {}, "--force belongs to restore"},
        {"no-verify outside program", {"verify", archive, "--no-verify"}, {}, "belong to program and restore"},
        {"verify and no-verify", {"program", archive, "--verify", "--no-verify"}, {}, "contradict"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = tolvan(c.args, c.env);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        // Each case is refused with status 2 before a single frame.
        EXPECT_EQ(radio.frameCount(), 0u);
    }
    EXPECT_FALSE(fs::exists(dir + "/missing"));
    // Nothing went through the planted link, and the plain file is unchanged.
    EXPECT_TRUE(fs::is_empty(dir + "/elsewhere")) << "nothing through the planted link";
    EXPECT_EQ(slurp(dir + "/afile"), "x");
}

TEST_F(Cli, FullDiskWhileSavingABackupSendsNoWriteAndLeavesNoFile)
{
    // A backup larger than the file size limit; the history's pending row is not.
    ArchiveRecord big;
    big.address = 0x8000;
    // 2500 bytes of data make a backup larger than the 2048-byte file size limit set below, while
    // the history row the run records stays under it.
    big.data = pattern(2500, 4);
    big.length = static_cast<long>(big.data.size());
    const std::string bigArchive = write("big.tvn", formatArchive({big}));
    radio.writeMemory(0x8000, pattern(2500, 9));
    // history runs first so the history exists before the limit is in force.
    ASSERT_EQ(tolvanPlain({"history"}).status, 0) << "the history exists before";
    // ulimit -f as a shell leaves it: the signal at its default, which would kill the tool.
    auto smallFiles = [] {
        // Restores SIGXFSZ to its default for the tool's run and caps files at 2048 bytes; the
        // test still expects status 1 with "File too large", not death by the signal.
        signal(SIGXFSZ, SIG_DFL);
        rlimit limit{2048, 2048};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    const RunResult r = runTool(TOLVAN_CLI, {"--device", radio.devicePath(), "program", bigArchive}, dir, withData({}),
                                std::chrono::seconds(60), smallFiles);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, std::string(texts::kCannotBackUp) + "\n  cause: ")) << r.err;
    EXPECT_TRUE(contains(r.err, "File too large")) << r.err;
    EXPECT_FALSE(contains(r.out, texts::kProgrammed));
    // No write frame and unchanged memory: the failed backup stopped the run before programming.
    EXPECT_EQ(writeFrames(radio), 0u);
    EXPECT_EQ(radio.readMemory(0x8000, 2500), pattern(2500, 9));
    EXPECT_TRUE(filesIn(backupsOf("ABCDEFGHIJ")).empty()) << "no partial backup, under any name";

    // The backup command alike; and a file that merely looks like its temporary is left alone.
    write("saved.tvn.part", "someone else's");
    // The backup command under the same limit must not leave saved.tvn, nor touch the existing
    // file named like its temporary.
    const RunResult b = runTool(TOLVAN_CLI, {"--device", radio.devicePath(), "backup", bigArchive, dir + "/saved.tvn"},
                                dir, withData({}), std::chrono::seconds(60), smallFiles);
    EXPECT_EQ(b.status, 1) << b.err;
    EXPECT_TRUE(contains(b.err, texts::kCannotBackUp)) << b.err;
    EXPECT_FALSE(fs::exists(dir + "/saved.tvn"));

    // Both runs left their rows, failed, for the history to show.
    const RunResult h = tolvanPlain({"history", "--format", "json"});
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_TRUE(contains(h.out, "\"command\": \"program\"") && contains(h.out, "\"command\": \"backup\""))
        << h.out << h.err;

    // Without the limit the same backup succeeds and still leaves the decoy saved.tvn.part alone.
    const RunResult ok = tolvan({"backup", bigArchive, dir + "/saved.tvn"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(slurp(dir + "/saved.tvn.part"), "someone else's");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".saved", 0) == 0)
            left.push_back(e.path().string());
    // left.front() is only evaluated when the expectation fails, that is when left is not empty.
    EXPECT_TRUE(left.empty()) << left.front();
    const ArchiveCheck saved = checkArchiveFile(dir + "/saved.tvn");
    ASSERT_TRUE(saved.ok) << saved.message();
    // The saved file passes the archive check and holds the radio's contents, pattern(2500, 9),
    // not the archive's.
    EXPECT_EQ(saved.records.at(0).data, pattern(2500, 9));
}

// A backup whose header names one radio but lies in another radio's folder
// (edited or moved) is not restored into either, unless the technician insists.
TEST_F(Cli, RestoreRefusesABackupWhoseFolderNamesAnotherRadio)
{
    // The backup is taken with pattern(150, 9) in the radio; the copy then goes into OTHERRADIO's
    // folder and the memory changes to pattern(150, 1), so any restore would show.
    radio.writeMemory(0x1000, pattern(150, 9));
    const RunResult p = tolvan({"backup", archive, dir + "/taken.tvn"});
    ASSERT_EQ(p.status, 0) << p.err;
    fs::create_directories(backupsOf("OTHERRADIO"));
    const std::string moved = backupsOf("OTHERRADIO") + "/20260101T000000Z-codeplug.tvn";
    fs::copy_file(dir + "/taken.tvn", moved);
    radio.writeMemory(0x1000, pattern(150, 1));
    const std::size_t framesBefore = radio.frameCount();

    const RunResult refused = tolvan({"restore", moved, "--no-backup"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(contains(refused.err, moved + " says it was taken from radio ABCDEFGHIJ but lies in the folder of radio "
                                               "OTHERRADIO; restore it anyway with --force"))
        << refused.err;
    // Refused with status 2 and no frame sent; the memory keeps pattern(150, 1).
    EXPECT_EQ(radio.frameCount(), framesBefore);
    EXPECT_EQ(radio.readMemory(0x1000, 150), pattern(150, 1));

    const RunResult forced = tolvan({"restore", moved, "--no-backup", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(radio.readMemory(0x1000, 150), pattern(150, 9));

    // In its own radio's folder the same file is restored as it is.
    radio.writeMemory(0x1000, pattern(150, 1));
    fs::create_directories(backupsOf("ABCDEFGHIJ"));
    fs::rename(moved, backupsOf("ABCDEFGHIJ") + "/20260101T000000Z-codeplug.tvn");
    const RunResult own = tolvan({"restore", backupsOf("ABCDEFGHIJ") + "/20260101T000000Z-codeplug.tvn", "--no-backup"});
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(radio.readMemory(0x1000, 150), pattern(150, 9));
}

// A FIFO named like a backup, or like a radio's folder, is passed over at once.
TEST_F(Cli, BackupsListingNeverWaitsOnAFifo)
{
    const RunResult p = tolvan({"program", archive});
    ASSERT_EQ(p.status, 0) << p.err;
    const std::string backup = backupPathIn(p.out);
    // One FIFO named like a backup inside the radio's folder, another named like a radio's folder;
    // the 20-second limit ends the run if listing blocks on either.
    ASSERT_EQ(mkfifo((backupsOf("ABCDEFGHIJ") + "/20260101T000000Z-fifo.tvn").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(backupsOf("FIFORADIO").c_str(), 0600), 0);
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json);
        std::vector<std::string> args{"backups"};
        if (json)
            args.push_back("--json");
        const RunResult r = runTool(TOLVAN_CLI, args, dir, withData({}), std::chrono::seconds(20));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, backup)) << r.out;
        EXPECT_FALSE(contains(r.out, "fifo")) << r.out;
    }
}

TEST_F(Cli, ProgramWritesOnlyTheFramesThatDifferSaysHowManyAndResumes)
{
    // 150, 3 and 64 bytes: 3 + 1 + 1 frames.
    const RunResult first = tolvan({"program", archive});
    // 150 bytes make 3 frames and 3 and 64 bytes one each: 5 frames.
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(contains(first.out, std::string(texts::kVerified) + "\nWrote 5 of 5 frames\n")) << first.out;

    const auto flip = [&](std::uint32_t address) {
        // Inverts one byte of the radio's memory behind the tool's back.
        radio.writeMemory(address, {static_cast<std::uint8_t>(~radio.readMemory(address, 1)[0])});
    };
    flip(0x1040);
    radio.clearFrames();
    const RunResult one = tolvan({"--json", "program", archive});
    ASSERT_EQ(one.status, 0) << one.out << one.err;
    EXPECT_EQ(writeFrames(radio), 1u);
    // 0x1040 lies 64 bytes into record 1; exactly one frame differs, so its 64 bytes are written
    // and the other 4 frames skipped.
    EXPECT_TRUE(contains(one.out, "\"frames\":5,\"frames_written\":1,\"frames_skipped\":4,\"bytes_written\":64"))
        << one.out;

    radio.clearFrames();
    const RunResult none = tolvan({"program", archive});
    EXPECT_TRUE(contains(none.out, "\nWrote 0 of 5 frames (5 already held the archive)\n")) << none.out;
    EXPECT_EQ(writeFrames(radio), 0u);

    radio.clearFrames();
    // --full writes every frame even though all five already match.
    const RunResult full = tolvan({"program", archive, "--full"});
    EXPECT_TRUE(contains(full.out, "\nWrote 5 of 5 frames\n")) << full.out;
    EXPECT_EQ(writeFrames(radio), 5u);

    // A failed run says how to go on; the same command then writes what is left.
    flip(0x1000);
    flip(0x5000);
    // Bytes at 0x1000 and 0x5000 differ now; the fault refuses the write covering 0x5000, so the
    // run fails with the resume advice and prints no "Wrote" line.
    radio.setFaults({*sim::FaultRule::parse("fail-write:address=0x5000", nullptr)});
    const RunResult failed = tolvan({"program", archive});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(contains(failed.err, std::string(cli::kResumeAdvice) + "\n")) << failed.err;
    EXPECT_FALSE(contains(failed.out, "Wrote ")) << failed.out;
    radio.setFaults({});
    radio.clearFrames();
    const RunResult resumed = tolvan({"program", archive});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    // The write at 0x1000 got through before the failure, so the resumed run finds only the frame
    // at 0x5000 still differing.
    EXPECT_TRUE(contains(resumed.out, "\nWrote 1 of 5 frames (4 already held the archive)\n")) << resumed.out;
    expectMemoryHoldsArchive();

    // The service history keeps each run's counts.
    const RunResult h = tolvanPlain({"history", "--format", "json", "--limit", "1"});
    // --limit 1 returns the latest run, the resumed one.
    EXPECT_TRUE(contains(h.out, "\"frames_written\": 1")) << h.out;
    EXPECT_TRUE(contains(h.out, "\"frames_skipped\": 4")) << h.out;
    EXPECT_TRUE(contains(h.out, "\"bytes_written\": 64")) << h.out;

    const RunResult misplaced = tolvan({"verify", archive, "--full"});
    // --full with verify is refused with status 2.
    EXPECT_EQ(misplaced.status, 2);
    EXPECT_TRUE(contains(misplaced.err, "--full belongs to program and restore")) << misplaced.err;
}
