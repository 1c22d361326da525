// The command line as a shell user meets it: per-verb help, --option=value
// and short options, options after the verb, suggestions for a misspelt
// option, "--", the per-user defaults, and a password hidden from ps.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/archive_check.h"
#include "cli/verb.h"
#include "run_tool.h"
#include "sim/simulated_radio.h"
#include "tool_fixture.h"

using namespace tolvan;
using tolvan::testing::runTool;
using tolvan::testing::RunResult;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ShellHabits : public tolvan::testing::ToolTest {
protected:
    ShellHabits() : ToolTest("shell") {}
    void SetUp() override
    {
        radio.setSerial("TVN0012345");
        ToolTest::SetUp();
        archive = oneRecordArchive(0x1000, 32, 0x5A);
        fs::create_directories(dir + "/config/tolvan");
    }
    void defaults(const std::string& text) { write("config/tolvan/tolvan.conf", text); }
    RunResult tolvan(const std::vector<std::string>& args, std::map<std::string, std::string> env = {})
    {
        env.emplace("XDG_DATA_HOME", dir + "/data");
        env.emplace("XDG_CONFIG_HOME", dir + "/config");
        return runTool(TOLVAN_CLI, args, dir, env);
    }

    std::string archive;
};

TEST_F(ShellHabits, EveryVerbHasItsOwnHelp)
{
    for (const cli::VerbInfo& verb : cli::allVerbs()) {
        if (verb.hidden)
            continue;
        std::vector<std::string> args;
        for (std::size_t at = 0, space; at <= verb.name.size(); at = space + 1) {
            space = std::min(verb.name.find(' ', at), verb.name.size());
            args.push_back(verb.name.substr(at, space - at));
        }
        for (const char* flag : {"--help", "-h"}) {
            std::vector<std::string> withFlag = args;
            withFlag.push_back(flag);
            const RunResult r = tolvan(withFlag);
            EXPECT_EQ(r.status, 0) << verb.name << " " << flag << ": " << r.err;
            EXPECT_TRUE(contains(r.out, verb.example)) << verb.name << "\n" << r.out;
            EXPECT_FALSE(contains(r.out, "tempcomp write HEX           write the Temp Comp value"))
                << verb.name << ": the whole tool's usage instead of the verb's";
        }
    }
    EXPECT_EQ(radio.frameCount(), 0u);
}

TEST_F(ShellHabits, ValuesWithEqualsShortOptionsAndOptionsAfterTheVerb)
{
    const std::string device = radio.devicePath();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--device=" + device, "serial", "read"},
          std::vector<std::string>{"-d", device, "serial", "read", "-q"},
          std::vector<std::string>{"serial", "read", "-d" + device},
          std::vector<std::string>{"serial", "-q", "read", "--device", device}}) {
        const RunResult r = tolvan(args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "Radio Serial No. :TVN0012345\n") << args[0];
    }
}

TEST_F(ShellHabits, CompletionOffersTheSerialNumbersOfTheHistory)
{
    RunResult r = tolvan({"__complete", "serials"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << "no history yet";
    EXPECT_FALSE(fs::exists(dir + "/data/tolvan/history.sqlite")) << "asking made no history";
    ASSERT_EQ(tolvan({"-d", radio.devicePath(), "serial", "read"}).status, 0);
    r = tolvan({"__complete", "serials"});
    EXPECT_EQ(r.out, "TVN0012345\n") << r.err;
}

TEST_F(ShellHabits, MisspeltOptionsAndVerbsAreRefusedWithASuggestion)
{
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--devce", radio.devicePath(), "serial", "read"}, "unknown option --devce; did you mean --device?"},
        {{"serial", "read", "--qiet"}, "unknown option --qiet; did you mean --quiet?"},
        {{"program", archive, "--no-bakup"}, "did you mean --no-backup?"},
        {{"progam", archive}, "unknown command: progam; did you mean program?"},
        {{"serial", "raed"}, "unknown command: serial raed; did you mean serial read?"},
        {{"history", "--sirial", "X"}, "history: unknown option --sirial; did you mean --serial?"},
        {{"--device"}, "--device needs a device"},
    };
    for (const auto& c : cases) {
        const RunResult r = tolvan(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
    EXPECT_EQ(radio.frameCount(), 0u);
}

TEST_F(ShellHabits, DoubleDashEndsTheOptions)
{
    fs::copy_file(archive, dir + "/-x.tvn");
    RunResult r = tolvan({"check", "--", "-x.tvn"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "-x.tvn: 1 records, 32 bytes: archive is valid")) << r.out;
    r = tolvan({"check", "-x.tvn"});
    EXPECT_EQ(r.status, 2) << "without --, a word with a dash is an option";
}

TEST_F(ShellHabits, DefaultsFileEnvironmentAndLineTakeTurns)
{
    const std::string conf = dir + "/config/tolvan/tolvan.conf";
    defaults("# bench\ndevice = " + radio.devicePath() + "\nverify = no\n");
    RunResult r = tolvan({"serial", "read"});
    EXPECT_EQ(r.status, 0) << "the device of the defaults file: " << r.err;

    r = tolvan({"config"}, {{"TOLVAN_BACKUP", "no"}});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& row : std::vector<std::string>{"device   " + radio.devicePath(), conf + ":2", "backup   no",
                                   "environment TOLVAN_BACKUP", "verify   no", conf + ":3", "history  (the default file)"})
        EXPECT_TRUE(contains(r.out, row)) << row << "\n" << r.out;
    r = tolvan({"config", "--device", "/dev/elsewhere"}, {{"TOLVAN_DEVICE", "/dev/env"}});
    EXPECT_TRUE(contains(r.out, "device   /dev/elsewhere")) << r.out;
    EXPECT_TRUE(contains(r.out, "command line")) << r.out;
    r = tolvan({"config"}, {{"TOLVAN_DEVICE", "/dev/env"}});
    EXPECT_TRUE(contains(r.out, "/dev/env")) << r.out;
    EXPECT_TRUE(contains(r.out, "environment TOLVAN_DEVICE")) << r.out;

    // verify = no from the file: program writes without reading back.
    r = tolvan({"program", archive, "--no-backup", "--trace", dir + "/without.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = tolvan({"program", archive, "--no-backup", "--verify", "--trace", dir + "/with.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(fs::file_size(dir + "/with.txt"), fs::file_size(dir + "/without.txt") + 32)
        << "--verify on the line reads the memory back despite the file";
}

TEST_F(ShellHabits, ABadDefaultsFileStopsEveryCommandBeforeTheRadio)
{
    const std::string conf = dir + "/config/tolvan/tolvan.conf";
    const struct {
        std::string text;
        std::string err;
    } cases[] = {
        {"device = " + radio.devicePath() + "\nverify: no\n", conf + ":2: not a setting"},
        {"\nhistory = postgresql://tech:hunter2@db/x\n", conf + ":2: history must not hold a password"},
        {"speed = 9600\n", conf + ":1: unknown setting speed"},
    };
    for (const auto& c : cases) {
        defaults(c.text);
        const RunResult r = tolvan({"-d", radio.devicePath(), "serial", "read"});
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        EXPECT_FALSE(contains(r.err, "hunter2")) << r.err;
    }
    fs::remove(conf);
    fs::create_directory(conf);
    const RunResult r = tolvan({"-d", radio.devicePath(), "serial", "read"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, conf)) << r.err;
    EXPECT_EQ(radio.frameCount(), 0u);
    const RunResult env = tolvan({"config"}, {{"TOLVAN_VERIFY", "sometimes"}});
    EXPECT_EQ(env.status, 2);
}

std::string cmdlineOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    return text;
}

TEST_F(ShellHabits, APasswordOnTheCommandLineLeavesTheProcessArguments)
{
    // A line nobody answers keeps the tool running while its arguments are looked at.
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(errPipe[1], 2);
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        execl(TOLVAN_CLI, TOLVAN_CLI, "--history", "postgresql://tech:hunter2@127.0.0.1:1/tolvan", "--device", name,
              "serial", "read", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(errPipe[1]);
    ASSERT_GT(pid, 0);
    // The first byte on the line comes long after the arguments were parsed.
    pollfd p{master, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "the tool never wrote to the line";
    const std::string shown = cmdlineOf(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::string err;
    char buffer[4096];
    for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, static_cast<std::size_t>(n));
    close(errPipe[0]);
    close(master);
    close(slave);
    EXPECT_FALSE(contains(shown, "hunter2")) << shown;
    EXPECT_TRUE(contains(shown, "postgresql://tech:*******@127.0.0.1:1/tolvan")) << shown;
    EXPECT_TRUE(contains(err, "a password on the command line can be read by other users")) << err;
    EXPECT_TRUE(contains(err, "~/.pgpass")) << err;
}

}  // namespace
