// The history's texts: where it lives, passwords never shown, dates of a
// query, the pending file's lines, digests, and the table, CSV and JSON views.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "history/device_name.h"
#include "history/location.h"
#include "history/pending.h"
#include "history/report.h"
#include "history/sha256.h"
#include "history_fixture.h"

using namespace tolvan;
using namespace tolvan::history;
using namespace tolvan::testing;

namespace {

TEST(HistoryLocation, UrlsAreCheckedAndPasswordsNeverShown)
{
    struct Case {
        std::string text;
        bool ok;
        Location::Engine engine;
        std::string problemPart;
    };
    const auto pg = Location::Engine::Postgres;
    const auto lite = Location::Engine::Sqlite;
    const Case cases[] = {
        {"postgresql://tech:s3cret@db.centre.example:5433/tolvan", true, pg, ""},
        {"postgres://db/tolvan?sslmode=require", true, pg, ""},
        {"postgresql:///tolvan?host=/run/postgresql&port=5432", true, pg, ""},
        {"postgresql://[::1]:5432/tolvan", true, pg, ""},
        {"postgresql://h1:5432,h2:5433/tolvan", true, pg, ""},
        {"sqlite:/var/lib/tolvan/h.sqlite", true, lite, ""},
        {"sqlite:///var/lib/tolvan/h.sqlite", true, lite, ""},
        {"mysql://tech:s3cret@db/tolvan", false, pg, "must be a URL"},
        {"db.centre.example", false, pg, "must be a URL"},
        {"sqlite:relative.sqlite", false, pg, "absolute"},
        {"postgresql://tech:s3cret@db:port/tolvan", false, pg, "host or port"},
        {"postgresql://tech:s3cret@db:99999/tolvan", false, pg, "host or port"},
        {"postgresql://tech:s3 cret@db/tolvan", false, pg, "blank"},
        {"postgresql://tech:s3cret@db/tolvan?bogus=1", false, pg, "refused"},
        {"postgresql://tech:s3%zzcret@db/tolvan", false, pg, "%-escape"},
    };
    for (const auto& c : cases) {
        std::string problem;
        const auto loc = parseLocation(c.text, &problem);
        EXPECT_EQ(bool(loc), c.ok) << c.text << ": " << problem;
        EXPECT_FALSE(contains(problem, "s3cret") || contains(problem, "s3 cret")) << problem;
        if (loc) {
            EXPECT_EQ(loc->engine, c.engine) << c.text;
            EXPECT_FALSE(contains(loc->shown(), "s3cret")) << loc->shown();
            EXPECT_FALSE(loc->pendingPath.empty());
        } else {
            EXPECT_TRUE(contains(problem, c.problemPart)) << c.text << ": " << problem;
        }
    }
    EXPECT_EQ(maskPassword("postgresql://tech:p@ss:w0rd@db:5432/t?password=x&sslmode=disable"),
              "postgresql://tech:***@db:5432/t?password=***&sslmode=disable");
    EXPECT_EQ(maskPassword("host=db password=hidden user=tech"), "host=db password=*** user=tech");
}

TEST(HistoryLocation, TheDefaultFileLivesUnderTheDataHome)
{
    struct Case {
        const char* xdg;   // nullptr: unset
        const char* home;  // nullptr: unset
        std::string expect;
    };
    // Without HOME the passwd entry says where home is: never a shared place like /tmp.
    const passwd* me = getpwuid(geteuid());
    ASSERT_NE(me, nullptr);
    const std::string own = std::string(me->pw_dir) + "/.local/share/tolvan/history.sqlite";
    const Case cases[] = {
        {"/srv/data", "/h", "/srv/data/tolvan/history.sqlite"},
        {"relative/ignored", "/h", "/h/.local/share/tolvan/history.sqlite"},
        {nullptr, "/h", "/h/.local/share/tolvan/history.sqlite"},
        {nullptr, nullptr, own},
    };
    const auto saved = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto xdg = saved("XDG_DATA_HOME");
    const auto home = saved("HOME");
    for (const auto& c : cases) {
        c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        std::string problem;
        const auto loc = parseLocation("", &problem);
        ASSERT_TRUE(loc) << problem;
        EXPECT_EQ(loc->path, c.expect);
        EXPECT_EQ(loc->pendingPath, c.expect.substr(0, c.expect.size() - 7) + ".pending.jsonl");
        EXPECT_EQ(loc->folder.path(), c.expect.substr(0, c.expect.rfind('/')));
        EXPECT_EQ(loc->folder.tail, "tolvan") << "the tool's folder is private";
    }
    xdg ? setenv("XDG_DATA_HOME", xdg->c_str(), 1) : unsetenv("XDG_DATA_HOME");
    home ? setenv("HOME", home->c_str(), 1) : unsetenv("HOME");
}

// One pending file per store: named after the server, database and user,
// never the password, which may change while the store stays the same.
TEST(HistoryLocation, EachServerHasItsOwnPendingFile)
{
    const std::string base = "postgresql://tech:s3cret@db.centre/tolvan";
    std::string problem;
    const auto pendingOf = [&](const std::string& url) {
        const auto loc = parseLocation(url, &problem);
        EXPECT_TRUE(loc) << url << ": " << problem;
        return loc ? loc->pendingPath : std::string();
    };
    const std::string first = pendingOf(base);
    EXPECT_FALSE(contains(first, "s3cret")) << first;
    EXPECT_EQ(first.rfind(dataDirectory().path() + "/history-postgresql-", 0), 0u) << first;
    EXPECT_EQ(pendingOf("postgresql://tech:changed@db.centre/tolvan"), first) << "same store, new password";
    for (const std::string other : {"postgresql://tech:s3cret@db.other/tolvan", "postgresql://tech:s3cret@db.centre/bench2",
                                    "postgresql://lead:s3cret@db.centre/tolvan", "postgresql://tech:s3cret@db.centre:5433/tolvan"})
        EXPECT_NE(pendingOf(other), first) << other;
}

TEST(HistoryDates, UtcDatesAndTheirSpans)
{
    struct Case {
        const char* text;
        bool ok;
        std::int64_t start;
        std::int64_t span;
    };
    const Case cases[] = {
        {"2026-01-31", true, 1'769'817'600'000, 86'400'000},
        {"2024-02-29", true, 1'709'164'800'000, 86'400'000},
        {"2026-01-31T12:30", true, 1'769'862'600'000, 60'000},
        {"2026-01-31 12:30:15Z", true, 1'769'862'615'000, 1'000},
        {"2025-02-29", false, 0, 0},
        {"2026-13-01", false, 0, 0},
        {"2026-1-31", false, 0, 0},
        {"31.01.2026", false, 0, 0},
        {"2026-01-31T24:00", false, 0, 0},
        {"2026-01-31T12:30:15.5", false, 0, 0},
        {"yesterday", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto d = parseDate(c.text);
        ASSERT_EQ(bool(d), c.ok) << c.text;
        if (d) {
            EXPECT_EQ(d->startMs, c.start) << c.text;
            EXPECT_EQ(d->spanMs, c.span) << c.text;
            EXPECT_EQ(utcText(d->startMs).substr(0, 10), std::string(c.text).substr(0, 10));
        }
    }
}

TEST(HistoryDigest, KnownSha256Values)
{
    struct Case {
        std::string input;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sha256Hex(c.input), c.hex) << c.input.size() << " bytes";

    TempFolder folder;
    const std::string path = folder.path() + "/a.tvn";
    std::ofstream(path, std::ios::binary) << "abc";
    const auto d = digestFile(path);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bytes, 3);
    EXPECT_EQ(d->sha256, cases[1].hex);
    EXPECT_FALSE(digestFile(folder.path() + "/missing.tvn"));
}

TEST(HistoryPendingLine, RowsSurviveTheirLineAndBadLinesAreRefused)
{
    Record r = sampleRow("id1", 1'700'000'000'123);
    r.cause = "line\nbreak \"quoted\" \\ tab\t ü";
    r.archiveBytes = 0;
    r.errorCode = -5;
    const std::string line = toJsonLine(r);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one row, one line";
    const auto back = fromJsonLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);

    for (const char* bad : {"", "[]", "{\"id\":\"x\"}", "{\"id\":\"x\",\"command\":\"program\",\"outcome\":7}",
                            "{\"id\":\"x\",\"command\":\"program\",\"outcome\":\"succeeded\"", "not json"})
        EXPECT_FALSE(fromJsonLine(bad)) << bad;
}

TEST(HistoryReport, TableFitsTheTerminalCsvAndJsonKeepEveryField)
{
    Record a = sampleRow("a", 1'769'862'615'000);
    a.archivePath = "/very/long/path/to/an/archive/folder/with/many/levels/codeplug-for-the-fire-brigade.tvn";
    a.cause = "Radio Not Responding (6002) on /dev/ttyUSB0: record 2 of 3, address 0x004000";
    a.verifyResult = "matches";
    Record b = sampleRow("b", 1'769'862'600'000, "", "tempcomp-write");
    b.tempCompAfter = "0012ABCD";
    b.cause = "comma, and \"quote\"";
    const std::vector<Record> rows = {a, b};

    for (std::size_t width : {80u, 120u, 400u}) {
        const std::string table = formatTable(rows, width);
        std::size_t lines = 0, start = 0;
        for (std::size_t end; (end = table.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
            EXPECT_LE(end - start, width) << table;
        EXPECT_EQ(lines, 3u);
        EXPECT_TRUE(contains(table, "2026-01-31 12:30:15")) << table;
        EXPECT_TRUE(contains(table, "TVN0012345")) << table;
    }
    EXPECT_TRUE(contains(formatTable(rows, 400), a.archivePath));
    const std::string narrow = formatTable(rows, 100);
    EXPECT_TRUE(contains(narrow, "brigade.tvn") && !contains(narrow, a.archivePath)) << "a cut path keeps its file name\n"
                                                                                     << narrow;

    const std::string csv = formatCsv(rows);
    EXPECT_TRUE(contains(csv, "\"comma, and \"\"quote\"\"\"")) << csv;
    EXPECT_TRUE(contains(csv, "2026-01-31T12:30:15.000Z,2026-01-31T12:30:16.234Z,a,")) << csv;

    const auto json = nlohmann::json::parse(formatJson(rows));
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[1]["tempcomp_after"], "0012ABCD");
    EXPECT_EQ(json[0]["duration_ms"], 1234);
    EXPECT_TRUE(json[1]["serial"].is_null());
    EXPECT_EQ(json[0]["started_utc"], "2026-01-31T12:30:15.000Z");
}

TEST(HistoryDevice, TheByIdLinkNamesTheDevice)
{
    TempFolder folder;
    const std::string dev = folder.path() + "/ttyUSB7";
    const std::string byId = folder.path() + "/by-id";
    std::filesystem::create_directories(byId);
    std::ofstream(dev) << "";
    std::ofstream(folder.path() + "/ttyUSB8") << "";
    std::filesystem::create_symlink("../ttyUSB8", byId + "/usb-Other-if00");
    std::filesystem::create_symlink("../ttyUSB7", byId + "/usb-Bench_Cable_0001-if00");
    EXPECT_EQ(stableDeviceName(dev, byId), byId + "/usb-Bench_Cable_0001-if00");
    EXPECT_EQ(stableDeviceName(byId + "/usb-Other-if00", byId), byId + "/usb-Other-if00");
    EXPECT_EQ(stableDeviceName(folder.path() + "/ttyS0", byId), "");
    EXPECT_EQ(stableDeviceName(dev, folder.path() + "/no-such-folder"), "");
}

}  // namespace
