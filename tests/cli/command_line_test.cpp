// The command line's own parts without a process: suggestions, the
// per-user defaults file and its precedence, passwords in arguments, help.

#include <gtest/gtest.h>

#include <cstring>

#include "cli/command_line.h"
#include "cli/defaults.h"
#include "cli/password.h"

using namespace tolvan::cli;

namespace {

// The cases cover a letter left out, a beginning that must resolve to the shortest name it begins
// ("--dev" gives "--device", not "--devices"), two letters swapped, and words near no option,
// which must give an empty string.
TEST(Suggestion, ClosestNameOrNone)
{
    const std::vector<std::string> options{"--device", "--devices", "--diff", "--history", "--quiet"};
    const struct {
        const char* word;
        const char* expected;
    } cases[] = {
        {"--devce", "--device"},    // a letter left out
        {"--dev", "--device"},      // a beginning: the shortest name it begins
        {"--hsitory", "--history"}, // two letters swapped
        {"--quite", "--quiet"},
        {"--zebra", ""},            // nothing near
        {"-x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(closest(c.word, options), c.expected) << c.word;
    // The same matching works on bare names without dashes, so it serves verbs as well as options.
    EXPECT_EQ(closest("progrm", {"program", "restore", "port"}), "program");
}

// Only the password's characters are replaced, one star for each: "hunter2" has seven letters and
// becomes seven stars. The user, host, port and query around it stay as they were.
TEST(Password, SpansCoverOnlyThePassword)
{
    const struct {
        std::string argument;
        std::string hidden;
    } cases[] = {
        {"postgresql://tech:hunter2@db/tolvan", "postgresql://tech:*******@db/tolvan"},
        {"--history=postgres://tech:pw@db:5432/x", "--history=postgres://tech:**@db:5432/x"},
        {"postgresql://db/x?user=tech&password=s3cret&sslmode=require",
         "postgresql://db/x?user=tech&password=******&sslmode=require"},
        {"postgresql://tech@db/x", "postgresql://tech@db/x"},  // no password: nothing to hide
        {"postgresql://db/x?service=bench", "postgresql://db/x?service=bench"},
        {"archive:with@signs.tvn", "archive:with@signs.tvn"},  // not a URL of the history
        {"sqlite:/tmp/a:b@c", "sqlite:/tmp/a:b@c"},
    };
    for (const auto& c : cases) {
        // hidePasswordsInArguments writes into the argument strings themselves, so each case gets
        // a writable buffer with its own terminating NUL.
        std::string copy = c.argument;
        std::vector<char> buffer(copy.begin(), copy.end());
        buffer.push_back('\0');
        // argv[0] is the program name and argc is 2, so only the second entry holds the case under
        // test.
        char* argv[] = {const_cast<char*>("tolvan"), buffer.data()};
        // The return value tells whether any argument changed. It must be true exactly when the
        // expected text differs from the input.
        EXPECT_EQ(hidePasswordsInArguments(2, argv), c.hidden != c.argument) << c.argument;
        EXPECT_STREQ(buffer.data(), c.hidden.c_str()) << c.argument;
    }
}

TEST(Defaults, FileLinesAreReadOrRefusedWithTheirLine)
{
    DefaultsFile good;
    std::string problem;
    ASSERT_TRUE(parseDefaults("/c/tolvan.conf",
                              "# bench 3\n\n device = /dev/ttyUSB0   # the left one\nbackup=no\nverify = yes\n"
                              "history = sqlite:/srv/tolvan/history.sqlite\n",
                              &good, &problem))
        << problem;
    EXPECT_EQ(good.settings["device"].value, "/dev/ttyUSB0");
    EXPECT_EQ(good.settings["device"].line, 3);
    EXPECT_EQ(good.settings["backup"].value, "no");
    EXPECT_EQ(good.settings["history"].line, 6);

    const struct {
        const char* text;
        const char* expected;
    } bad[] = {
        {"device /dev/ttyUSB0\n", "/c/tolvan.conf:1: not a setting"},
        {"# fine\ncolour = yes\n", "/c/tolvan.conf:2: unknown setting colour"},
        {"backup = maybe\n", "/c/tolvan.conf:1: backup must be yes or no"},
        {"device =\n", "/c/tolvan.conf:1: device has no value"},
        {"\n\nhistory = postgresql://tech:hunter2@db/x\n", "/c/tolvan.conf:3: history must not hold a password"},
        {"history = mysql://db/x\n", "/c/tolvan.conf:1: history: "},
    };
    // Each case gets a fresh DefaultsFile and message, so nothing carries over from an earlier
    // failure.
    for (const auto& c : bad) {
        DefaultsFile file;
        std::string why;
        EXPECT_FALSE(parseDefaults("/c/tolvan.conf", c.text, &file, &why)) << c.text;
        // rfind at position 0 checks that the message begins with the expected text. The "history:
        // " case therefore accepts any reason that follows, but every message must lead with
        // path:line.
        EXPECT_EQ(why.rfind(c.expected, 0), 0u) << why;
        // A refusal must not repeat the password it refused.
        EXPECT_EQ(why.find("hunter2"), std::string::npos) << why;
    }
}

// choose takes the first value present among the command line, the environment, the file and the
// built-in default passed last. where names the environment variable, or path:line for a file
// value, and is empty for the other two sources.
TEST(Defaults, CommandLineBeatsEnvironmentBeatsFileBeatsBuiltIn)
{
    DefaultsFile file;
    file.path = "/c/tolvan.conf";
    file.settings["device"] = {"/dev/from-file", 4};
    DefaultsFile empty;
    const std::optional<std::string> none;
    const struct {
        const char* name;
        std::optional<std::string> line, environment;
        const DefaultsFile* file;
        std::string value;
        Source source;
        std::string where;
    } cases[] = {
        {"all four", "/dev/line", "/dev/env", &file, "/dev/line", Source::CommandLine, ""},
        {"no line", none, "/dev/env", &file, "/dev/env", Source::Environment, "TOLVAN_DEVICE"},
        {"file only", none, none, &file, "/dev/from-file", Source::File, "/c/tolvan.conf:4"},
        {"nothing", none, none, &empty, "", Source::BuiltIn, ""},
        {"line over file", "/dev/line", none, &file, "/dev/line", Source::CommandLine, ""},
    };
    for (const auto& c : cases) {
        const Effective e = choose("device", c.line, "TOLVAN_DEVICE", c.environment, *c.file, "");
        EXPECT_EQ(e.value, c.value) << c.name;
        EXPECT_EQ(e.source, c.source) << c.name;
        EXPECT_EQ(e.where, c.where) << c.name;
    }
    // --no-verify on the line beats verify = yes in the file; only program and restore take it up.
    DefaultsFile noBackup;
    noBackup.settings["backup"] = {"no", 1};
    Options line;
    std::vector<Effective> settings;
    std::string problem;
    // With nothing on the line, backup = no from the file becomes an effective setting. The
    // boolean passed to applySettings decides whether it turns into noBackup.
    ASSERT_TRUE(effectiveSettings(line, false, false, noBackup, &settings, &problem));
    Options writes = line, reads = line;
    applySettings(settings, true, &writes);
    applySettings(settings, false, &reads);
    EXPECT_TRUE(writes.noBackup);
    EXPECT_FALSE(reads.noBackup);
    // Setting backup on the line outranks the file, so after recomputing, even a writing verb
    // keeps noBackup false.
    line.backup = true;
    // The vector is reused for a second call, so it is emptied first.
    settings.clear();
    ASSERT_TRUE(effectiveSettings(line, false, false, noBackup, &settings, &problem));
    writes = line;
    applySettings(settings, true, &writes);
    EXPECT_FALSE(writes.noBackup) << "--backup beats backup = no";
}

// Verbs marked hidden are skipped. Each remaining verb's help must show its example, which starts
// with "tolvan ", the shared --device option and every option the verb lists.
TEST(Help, EveryVerbHasItsUsageAndAnExample)
{
    for (const VerbInfo& verb : allVerbs()) {
        if (verb.hidden)
            continue;
        const std::string help = verbHelp(verb);
        EXPECT_NE(help.find(verb.example), std::string::npos) << verb.name;
        EXPECT_EQ(std::string(verb.example).rfind("tolvan ", 0), 0u) << verb.name;
        EXPECT_NE(help.find("--device"), std::string::npos) << verb.name << ": every command's options";
        for (const std::string& option : verb.options)
            EXPECT_NE(help.find(option), std::string::npos) << verb.name << " " << option;
        // When verb.help is unset, the generated help must contain the standard usage line ending
        // in the verb's name.
        if (!verb.help) {
            EXPECT_NE(help.find("usage: tolvan [OPTIONS] " + verb.name), std::string::npos) << help;
        }
    }
}

}  // namespace
