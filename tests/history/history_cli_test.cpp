// The command-line tool records every radio command, in either engine, and a
// history problem never changes what the radio command does or returns;
// `tolvan history` answers queries and refuses bad ones.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/archive_check.h"
#include "cli/fleet_texts.h"
#include "cli/history_texts.h"
#include "history/sha256.h"
#include "history_fixture.h"
#include "../cli/run_tool.h"
#include "sim/simulated_radio.h"

using namespace tolvan;
using namespace tolvan::testing;

namespace {

class ToolHistory : public ::testing::TestWithParam<EngineKind> {
protected:
    void SetUp() override
    {
        radio.start();
        radio.setSerial("TVN0012345");
        radio.setTempComp(0x0012ABCDu);
        ArchiveRecord r;
        r.address = 0x1000;
        r.length = 40;
        r.data.assign(40, 0x5A);
        archive = folder.path() + "/codeplug.tvn";
        std::ofstream(archive, std::ios::binary) << formatArchive({r});
        env["XDG_DATA_HOME"] = folder.path() + "/data";
        if (GetParam() == EngineKind::Postgres) {
            const history::Location where = locationFor(EngineKind::Postgres, folder.path());
            env["TOLVAN_HISTORY"] = where.url;
        }
    }
    void TearDown() override { radio.stop(); }

    RunResult tolvan(std::vector<std::string> args, bool onRadio = true)
    {
        if (onRadio)
            args.insert(args.begin(), {"--device", radio.devicePath()});
        return runTool(TOLVAN_CLI, args, folder.path(), env);
    }

    nlohmann::json rows(std::vector<std::string> query = {})
    {
        query.insert(query.begin(), {"history", "--format", "json", "--limit", "0"});
        const RunResult r = tolvan(query, false);
        EXPECT_EQ(r.status, 0) << r.err;
        return nlohmann::json::parse(r.out, nullptr, false);
    }

    TempFolder folder;
    sim::SimulatedRadio radio;
    std::string archive;
    std::map<std::string, std::string> env;
};

TEST_P(ToolHistory, EveryRadioCommandLeavesItsRow)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::pair<std::string, std::string>> fields;  // of the newest row
    };
    const std::string backup = folder.path() + "/backup.tvn";
    const Case cases[] = {
        {{"serial", "read"}, 0, {{"command", "serial-read"}, {"serial", "TVN0012345"}, {"outcome", "succeeded"}}},
        {{"tempcomp", "read"}, 0, {{"command", "tempcomp-read"}, {"tempcomp_before", "0012ABCD"}}},
        {{"tempcomp", "write", "0012abce"}, 0, {{"command", "tempcomp-write"}, {"tempcomp_after", "0012ABCE"}}},
        {{"tempcomp", "write", "12AB"}, 2, {{"command", "tempcomp-write"}, {"outcome", "refused"}}},
        {{"serial", "write", "TVN0099999"}, 0, {{"command", "serial-write"}, {"serial", "TVN0099999"}}},
        {{"program", archive},
         0,
         {{"command", "program"}, {"verify_result", "matches"}, {"serial", "TVN0099999"}, {"tempcomp_before", "0012ABCE"},
          {"tempcomp_after", "0012ABCE"}, {"archive_path", archive}}},
        {{"program", archive, "--no-verify", "--no-backup"}, 0, {{"command", "program"}, {"verify_result", "skipped"}}},
        {{"verify", archive}, 0, {{"command", "verify"}, {"verify_result", "matches"}}},
        {{"backup", archive, backup},
         0,
         {{"command", "backup"}, {"backup_path", backup}, {"archive_path", archive}, {"serial", "TVN0099999"}}},
        {{"restore", backup}, 0, {{"command", "restore"}, {"archive_path", backup}, {"verify_result", "matches"}}},
    };
    std::size_t expected = 0;
    for (const auto& c : cases) {
        const RunResult r = tolvan(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_TRUE(r.err.find("history") == std::string::npos) << r.err;
        ++expected;
        const auto all = rows();
        ASSERT_EQ(all.size(), expected) << c.args[0];
        for (const auto& [key, value] : c.fields)
            EXPECT_EQ(all[0][key], value) << c.args[0] << " " << key;
        EXPECT_EQ(all[0]["device"], radio.devicePath());
        EXPECT_EQ(all[0]["program"], "tolvan");
        EXPECT_EQ(all[0]["program_version"], "R01.04.00");
        EXPECT_FALSE(all[0]["user_name"].is_null());
        EXPECT_GE(all[0]["ended_ms"].get<std::int64_t>(), all[0]["started_ms"].get<std::int64_t>());
    }
    const auto program = rows({"--command", "program"});
    ASSERT_EQ(program.size(), 2u);
    EXPECT_TRUE(program[1]["backup_path"].is_string()) << "the safety net's backup is named in the row";
    EXPECT_TRUE(program[0]["backup_path"].is_null());
    EXPECT_EQ(program[0]["archive_path"], archive);
    EXPECT_EQ(program[0]["archive_sha256"], history::sha256Hex(readFile(archive)));
    EXPECT_EQ(program[0]["archive_bytes"], static_cast<std::int64_t>(readFile(archive).size()));
}

TEST_P(ToolHistory, FailuresCarryTheirClassCodeAndTheCauseLinePrinted)
{
    std::vector<std::uint8_t> other(40, 0xA5);
    radio.writeMemory(0x1000, other);
    RunResult r = tolvan({"verify", archive});
    EXPECT_EQ(r.status, 1);
    auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["outcome"], "failed");
    EXPECT_EQ(all[0]["verify_result"], "differs");
    EXPECT_TRUE(contains(all[0]["cause"].get<std::string>(), "first difference at address 0x001000")) << all[0];
    EXPECT_TRUE(contains(r.err, "  " + all[0]["cause"].get<std::string>() + "\n")) << r.err;

    // A port another program holds: refused, nothing sent, and the row says why.
    const int holder = open(radio.devicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    r = tolvan({"serial", "read"});
    close(holder);
    EXPECT_EQ(r.status, 2);
    all = rows({"--failed"});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["outcome"], "refused");
    EXPECT_EQ(all[0]["error_code"], 6005);
    EXPECT_EQ(all[0]["device"], radio.devicePath());
    EXPECT_TRUE(contains(all[0]["cause"].get<std::string>(), "(6005) on " + radio.devicePath())) << all[0];
    for (const std::string line : {"PortInUseError (6005) on", "held by another program"})
        EXPECT_TRUE(contains(all[0]["cause"].get<std::string>(), line)) << all[0];
    EXPECT_TRUE(contains(r.err, "  " + all[0]["cause"].get<std::string>())) << r.err;
    EXPECT_EQ(rows({"--failed", "--command", "verify"}).size(), 1u);
    EXPECT_EQ(rows({"--serial", "TVN0012345"}).size(), 0u) << "neither command read the serial number";
}

// Several radios in one command: each worker records its own radio, with its
// device, serial number and outcome, and a radio that is not there too.
TEST_P(ToolHistory, EachOfSeveralRadiosLeavesItsOwnRow)
{
    sim::SimulatedRadio second, third;
    second.start();
    third.start();
    second.setSerial("TVN0022222");
    third.setSerial("TVN0033333");
    ArchiveRecord r;
    r.address = 0x1000;
    r.length = 40;
    r.data.assign(40, 0x5A);
    for (sim::SimulatedRadio* s : {&second, &third})
        s->writeMemory(0x1000, r.data);
    radio.writeMemory(0x1000, r.data);
    const std::string absent = folder.path() + "/no-such-tty";
    const std::map<std::string, std::string> serials = {
        {radio.devicePath(), "TVN0012345"}, {second.devicePath(), "TVN0022222"}, {third.devicePath(), "TVN0033333"}};
    struct Case {
        std::vector<std::string> args;
        std::string command;
        std::string field, value;  // of every radio's row that succeeded
    };
    const Case cases[] = {
        {{"verify", archive}, "verify", "verify_result", "matches"},
        {{"tempcomp", "read"}, "tempcomp-read", "tempcomp_before", "0012ABCD"},
        {{"serial", "read"}, "serial-read", "outcome", "succeeded"},
        {{"program", archive, "--no-backup"}, "program", "verify_result", "matches"},
    };
    std::size_t total = 0;
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--device", radio.devicePath(), "--device", second.devicePath(),
                                         "--device", third.devicePath(), "--device", absent};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = tolvan(args, false);
        EXPECT_EQ(run.status, 1) << c.command << ": " << run.err;
        total += 4;
        const auto all = rows({"--command", c.command});
        ASSERT_EQ(all.size(), 4u) << c.command << ": one row a radio";
        std::set<std::string> devices;
        for (const auto& row : all) {
            const std::string device = row["device"].get<std::string>();
            devices.insert(device);
            SCOPED_TRACE(c.command + " on " + device);
            if (device == absent) {
                EXPECT_EQ(row["outcome"], "refused") << row;
                EXPECT_TRUE(row["serial"].is_null()) << row;
                EXPECT_TRUE(contains(row["cause"].get<std::string>(), absent)) << row;
                continue;
            }
            ASSERT_EQ(serials.count(device), 1u) << row;
            EXPECT_EQ(row["outcome"], "succeeded") << row;
            EXPECT_EQ(row["serial"], serials.at(device)) << row;
            EXPECT_EQ(row[c.field], c.value) << row;
        }
        EXPECT_EQ(devices.size(), 4u) << c.command << ": every radio names its own device";
    }
    EXPECT_EQ(rows().size(), total) << "no other rows";
    second.stop();
    third.stop();
}

// A signal in the middle of programming: the tool stops between frames,
// releases each port, ends each trace with the interruption, and records each
// radio's run as interrupted.
TEST_P(ToolHistory, AnInterruptedRunFreesThePortEndsTheTraceAndIsRecordedInterrupted)
{
    std::vector<ArchiveRecord> records;
    for (int i = 0; i < 40; ++i) {
        ArchiveRecord r;
        r.address = 0x10000 + i * 64;
        r.length = 64;
        r.data.assign(64, static_cast<unsigned char>(i));
        records.push_back(r);
    }
    const std::string big = folder.path() + "/big.tvn";
    std::ofstream(big, std::ios::binary) << formatArchive(records);
    sim::SimulatedRadio second;
    second.start();
    second.setSerial("TVN0022222");
    struct Case {
        const char* what;
        int signal;
        std::vector<sim::SimulatedRadio*> radios;
    };
    const Case cases[] = {
        {"SIGINT, one radio", SIGINT, {&radio}},
        {"SIGTERM, two radios", SIGTERM, {&radio, &second}},
    };
    std::size_t programRows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string trace = folder.path() + "/trace-" + std::to_string(c.signal) + ".txt";
        std::vector<std::string> args;
        for (sim::SimulatedRadio* s : c.radios) {
            s->setPace(true);  // as slow as a real line: the signal comes while the records are written
            s->clearFrames();
            args.insert(args.end(), {"--device", s->devicePath()});
        }
        args.insert(args.end(), {"--trace", trace, "program", "--no-backup", big});
        const std::string errFile = folder.path() + "/err.txt";
        const pid_t pid = fork();
        if (pid == 0) {
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(err, 2);
            for (const auto& [k, v] : env)
                setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(TOLVAN_CLI)};
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(TOLVAN_CLI, argv.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // Two identity frames, then the writes have begun on every radio.
        for (sim::SimulatedRadio* s : c.radios)
            ASSERT_TRUE(s->waitForFrames(4, std::chrono::milliseconds(30000)));
        kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << readFile(errFile);
        EXPECT_TRUE(contains(readFile(errFile), "interrupted by")) << readFile(errFile);

        for (std::size_t i = 0; i < c.radios.size(); ++i) {
            sim::SimulatedRadio& s = *c.radios[i];
            EXPECT_LT(s.frameCount(), 2 + records.size()) << "the run ended before the signal";
            // Nothing holds the port: neither a lock nor the exclusive flag.
            const int fd = ::open(s.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << s.devicePath();
            int exclusive = -1;
            EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
            EXPECT_EQ(exclusive, 0);
            ::close(fd);
            // Each trace is complete: its last line is the interruption.
            const std::string text = readFile(c.radios.size() == 1 ? trace : trace + "." + std::to_string(i + 1));
            const std::size_t end = text.find_last_not_of('\n');
            ASSERT_NE(end, std::string::npos);
            const std::size_t start = text.rfind('\n', end);
            const std::string last = text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
            EXPECT_TRUE(contains(last, cli::kTraceInterrupted)) << last;
        }

        programRows += c.radios.size();
        const auto all = rows({"--command", "program"});
        ASSERT_EQ(all.size(), programRows) << "one row a radio";
        std::set<std::string> devices;
        for (std::size_t i = 0; i < c.radios.size(); ++i) {
            const auto& row = all[i];
            devices.insert(row["device"].get<std::string>());
            EXPECT_EQ(row["outcome"], "interrupted") << row;
            EXPECT_EQ(row["serial"], row["device"] == radio.devicePath() ? "TVN0012345" : "TVN0022222") << row;
            EXPECT_EQ(row["archive_path"], big) << row;
            EXPECT_TRUE(row["tempcomp_after"].is_null()) << row;
            EXPECT_TRUE(contains(row["cause"].get<std::string>(), "address 0x")) << row;
        }
        std::set<std::string> expected;
        for (sim::SimulatedRadio* s : c.radios)
            expected.insert(s->devicePath());
        EXPECT_EQ(devices, expected);
        for (sim::SimulatedRadio* s : c.radios)
            s->setPace(false);
    }
    // The port works again at once.
    const RunResult again = tolvan({"serial", "read"});
    EXPECT_EQ(again.status, 0) << again.err;
    const auto last = rows({"--command", "serial-read"});
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0]["outcome"], "succeeded");
    second.stop();
}

INSTANTIATE_TEST_SUITE_P(History, ToolHistory, ::testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         engineName);

class ToolHistoryProblems : public ::testing::Test {
protected:
    void SetUp() override
    {
        radio.start();
        radio.setSerial("TVN0012345");
        env["XDG_DATA_HOME"] = folder.path() + "/data";
    }
    void TearDown() override { radio.stop(); }
    RunResult tolvan(const std::vector<std::string>& args)
    {
        return runTool(TOLVAN_CLI, args, folder.path(), env);
    }
    TempFolder folder;
    sim::SimulatedRadio radio;
    std::map<std::string, std::string> env;
};

TEST_F(ToolHistoryProblems, AStoreThatCannotTakeTheRowChangesNothingForTheRadio)
{
    const std::string db = folder.path() + "/data/tolvan/history.sqlite";
    const std::string pending = folder.path() + "/data/tolvan/history.pending.jsonl";
    std::filesystem::create_directories(folder.path() + "/data/tolvan");
    std::ofstream(db) << std::string(4096, 'x');
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::string named;  // in the warning
        std::string pending;
    };
    const std::string away = "postgresql://tech:hunter2@/tolvan?host=" + folder.path() + "/no-server";
    // The server's own pending file, where the program itself would put it.
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string keep = saved ? saved : "";
    setenv("XDG_DATA_HOME", env["XDG_DATA_HOME"].c_str(), 1);
    std::string problem;
    const auto awayLocation = history::parseLocation(away, &problem);
    saved ? setenv("XDG_DATA_HOME", keep.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(awayLocation) << problem;
    const Case cases[] = {
        {"corrupt SQLite file", {}, db, pending},
        {"server that is not there", {{"TOLVAN_HISTORY", away}}, "postgresql://tech:***@", awayLocation->pendingPath},
    };
    for (const auto& c : cases) {
        for (const auto& [k, v] : c.env)
            env[k] = v;
        const RunResult r = tolvan({"--device", radio.devicePath(), "serial", "read"});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, "Radio Serial No. :TVN0012345\n") << c.what;
        EXPECT_TRUE(contains(r.err, c.named) && contains(r.err, c.pending)) << c.what << ": " << r.err;
        EXPECT_FALSE(contains(r.err, "hunter2")) << r.err;
        EXPECT_EQ(lineCount(c.pending), 1u) << c.what;
        EXPECT_FALSE(contains(readFile(c.pending), "hunter2"));
    }
}

TEST_F(ToolHistoryProblems, BadQueriesAndLocationsAreRefusedBeforeAnyRadioWork)
{
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string message;
    };
    const Case cases[] = {
        {{"history", "--since", "2026-02-30"}, {}, "bad date 2026-02-30 for --since"},
        {{"history", "--until", "last week"}, {}, "bad date last week for --until"},
        {{"history", "--command", "format"}, {}, "unknown command format for --command"},
        {{"history", "--limit", "-1"}, {}, "--limit needs a whole number"},
        {{"history", "--format", "xml"}, {}, "--format must be"},
        {{"history", "--serial"}, {}, "--serial needs a value"},
        {{"history", "--verbose"}, {}, "unknown option --verbose"},
        {{"history", "--since", "2026-02-02", "--until", "2026-02-01"}, {}, "--since is after --until"},
        {{"--device", "DEVICE", "serial", "read"}, {{"TOLVAN_HISTORY", "mysql://tech:hunter2@db/x"}}, "TOLVAN_HISTORY"},
        {{"--device", "DEVICE", "--history", "postgresql://tech:hunter2@db:http/x", "serial", "write", "TVN0000001"},
         {},
         "--history"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        for (auto& a : args)
            if (a == "DEVICE")
                a = radio.devicePath();
        auto e = env;
        for (const auto& [k, v] : c.env)
            e[k] = v;
        const RunResult r = runTool(TOLVAN_CLI, args, folder.path(), e);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(contains(r.err + r.out, "hunter2")) << r.err;
    }
    EXPECT_TRUE(radio.frames().empty()) << "a bad history location stops before the radio";

    env["TOLVAN_HISTORY"] = "postgresql://tech:hunter2@db.example/tolvan";
    const RunResult help = tolvan({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "history: postgresql://tech:***@db.example/tolvan")) << help.out;
    EXPECT_FALSE(contains(help.out + help.err, "hunter2"));
    const RunResult historyHelp = tolvan({"history", "--help"});
    EXPECT_TRUE(contains(historyHelp.out, cli::kHistoryUsage));
}

TEST_F(ToolHistoryProblems, AnEmptyHistorySaysSo)
{
    const RunResult r = tolvan({"history"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(cli::kHistoryEmpty) + "\n");
    EXPECT_EQ(tolvan({"history", "--format", "json"}).out, "[]\n");
}

}  // namespace
