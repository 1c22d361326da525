// Backups follow the radio across benches: two benches (two data folders, two
// host names) on one PostgreSQL server, the server away during a backup,
// many processes at once, damaged bytes, and pruning under two roles.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include <libpq-fe.h>

#include <QApplication>
#include <QTableWidget>

#include "archive/archive_check.h"
#include "history/report.h"
#include "history/shared_backups.h"
#include "history_fixture.h"
#include "service/backup_sharing.h"
#include "service/backup_store.h"
#include "service/ui/backups_window.h"
#include "../cli/run_tool.h"
#include "sim/simulated_radio.h"

using namespace tolvan;
using namespace tolvan::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSerial = "TVN0012345";

std::vector<std::uint8_t> pattern(std::size_t n, int seed)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(seed * 37 + i * 11);
    return v;
}

std::size_t writeFrames(const sim::SimulatedRadio& radio)
{
    std::size_t n = 0;
    for (const auto& f : radio.frames())
        n += f.bytes.size() > 1 && f.bytes[1] == 0x17;
    return n;
}

std::vector<nlohmann::json> jsonLines(const std::string& out, const std::string& event)
{
    std::vector<nlohmann::json> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.value("event", "") == event)
            found.push_back(j);
    }
    return found;
}

std::string backupPathIn(const std::string& out)
{
    const std::string lead = "Radio codeplug backed up to ";
    const auto at = out.find(lead);
    if (at == std::string::npos)
        return {};
    return out.substr(at + lead.size(), out.find('\n', at) - at - lead.size());
}

class SharedBackups : public ::testing::Test {
protected:
    void SetUp() override
    {
        where = locationFor(EngineKind::Postgres, folder.path());
        ArchiveRecord r;
        r.address = 0x1000;
        r.length = 40;
        r.data.assign(40, 0x5A);
        archive = folder.path() + "/codeplug.tvn";
        std::ofstream(archive, std::ios::binary) << formatArchive({r});
    }

    // A bench: its own data folder and host name, the one server.
    std::map<std::string, std::string> bench(const std::string& name, const std::string& url = {}) const
    {
        return {{"XDG_DATA_HOME", folder.path() + "/" + name},
                {"TOLVAN_HISTORY", url.empty() ? where.url : url},
                {"TOLVAN_BENCH_HOST", name}};
    }
    RunResult tolvan(const std::string& onBench, const std::vector<std::string>& args, const std::string& url = {}) const
    {
        return runTool(TOLVAN_CLI, args, folder.path(), bench(onBench, url), std::chrono::seconds(120));
    }
    // The bench's queue of backups waiting for the server, beside its pending rows; empty when there is none.
    std::string queueOf(const std::string& onBench) const
    {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder.path() + "/" + onBench + "/tolvan", ec))
            if (e.path().filename().string().ends_with("-backups.pending.jsonl"))
                return e.path().string();
        return {};
    }

    // One value from the server, as text.
    std::string sql(const std::string& query) const
    {
        PGconn* c = PQconnectdb(where.url.c_str());
        PGresult* r = PQexec(c, query.c_str());
        const ExecStatusType st = PQresultStatus(r);
        EXPECT_TRUE(st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) << query << ": " << PQerrorMessage(c);
        std::string v = st == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        PQclear(r);
        PQfinish(c);
        return v;
    }
    long count(const std::string& table) const { return std::stol(sql("SELECT count(*) FROM " + table)); }

    TempFolder folder;
    history::Location where;
    std::string archive;
};

TEST_F(SharedBackups, ABackupTakenOnOneBenchIsRestoredBySerialNumberOnAnother)
{
    sim::SimulatedRadio radio;
    radio.start();
    radio.setSerial(kSerial);
    const auto before = pattern(40, 3);
    radio.writeMemory(0x1000, before);

    const RunResult taken = tolvan("bench-a", {"--device", radio.devicePath(), "program", archive});
    ASSERT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.err, "") << "the server took the backup";
    const std::string fileA = backupPathIn(taken.out);
    ASSERT_FALSE(fileA.empty()) << taken.out;
    const auto infoA = readBackupInfo(fileA);
    ASSERT_TRUE(infoA && infoA->id.size() == 32) << fileA;
    EXPECT_EQ(radio.readMemory(0x1000, 40), std::vector<std::uint8_t>(40, 0x5A));

    // Bench B sees it as shared, taken on bench A; bench A as kept in both places.
    struct Listing {
        std::string bench;
        std::string kept;
        bool hasPath;
    };
    for (const Listing& l : {Listing{"bench-b", "shared", false}, Listing{"bench-a", "local+shared", true}}) {
        const RunResult list = tolvan(l.bench, {"--json", "backups", kSerial});
        ASSERT_EQ(list.status, 0) << list.err;
        const auto rows = jsonLines(list.out, "backup");
        ASSERT_EQ(rows.size(), 1u) << list.out;
        EXPECT_EQ(rows[0]["id"], infoA->id);
        EXPECT_EQ(rows[0]["serial"], kSerial);
        EXPECT_EQ(rows[0]["bench"], "bench-a");
        EXPECT_EQ(rows[0]["kept"], l.kept) << l.bench;
        EXPECT_EQ(rows[0]["bytes"], 40);
        EXPECT_EQ(rows[0]["archive"], "codeplug.tvn");
        EXPECT_EQ(rows[0]["path"].is_string(), l.hasPath) << l.bench;
        const RunResult text = tolvan(l.bench, {"backups"});
        EXPECT_TRUE(contains(text.out, "     40  bench-a       " + l.kept)) << text.out;
    }

    // Exported on bench B, it is the very file bench A saved.
    const std::string exported = folder.path() + "/exported.tvn";
    const RunResult ex = tolvan("bench-b", {"backups", "export", infoA->id, exported});
    ASSERT_EQ(ex.status, 0) << ex.err;
    EXPECT_EQ(readFile(exported), readFile(fileA));
    EXPECT_EQ(tolvan("bench-b", {"backups", "export", infoA->id, exported}).status, 2) << "never over a file";

    // Into its own radio on bench B: the memory as it was before bench A programmed it.
    const RunResult restored = tolvan("bench-b", {"--device", radio.devicePath(), "restore", "--serial", kSerial});
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_TRUE(contains(restored.out, "Shared backup " + infoA->id + " fetched to " + folder.path() + "/bench-b/"))
        << restored.out;
    EXPECT_EQ(radio.readMemory(0x1000, 40), before);

    // Into another radio: refused, nothing written.
    sim::SimulatedRadio other;
    other.start();
    other.setSerial("TVN0099999");
    const RunResult wrong = tolvan("bench-b", {"--device", other.devicePath(), "restore", "--serial", kSerial});
    EXPECT_EQ(wrong.status, 2) << wrong.err;
    EXPECT_EQ(writeFrames(other), 0u);

    // The restore's own backup is shared too, named by bench B; the history row says where it ran.
    const auto rows = jsonLines(tolvan("bench-a", {"--json", "backups", kSerial}).out, "backup");
    ASSERT_EQ(rows.size(), 2u);
    const auto& fromB = rows[0]["bench"] == "bench-b" ? rows[0] : rows[1];
    EXPECT_EQ(fromB["bench"], "bench-b");
    EXPECT_EQ(fromB["kept"], "shared");
    const RunResult hist = tolvan("bench-a", {"history", "--command", "restore", "--format", "json"});
    const auto restores = nlohmann::json::parse(hist.out, nullptr, false);
    ASSERT_EQ(restores.size(), 2u) << hist.out;
    EXPECT_EQ(restores[1]["host"], "bench-b");
    EXPECT_EQ(restores[1]["outcome"], "succeeded");
    EXPECT_EQ(restores[0]["outcome"], "refused");

    // Choosing by time and by id; a choice that names nothing is refused before the radio is asked.
    radio.clearFrames();
    struct Choice {
        std::vector<std::string> args;
        std::string message;
    };
    const Choice refusals[] = {
        {{"--at", "2001-01-01"}, "No backup of radio TVN0012345 taken at or before 2001-01-01"},
        {{"--id", "0123"}, "No backup 0123 of radio TVN0012345"},
        {{"--at", "yesterday"}, "bad time yesterday for --at"},
        {{"--latest", "--id", infoA->id}, "give at most one"},
    };
    for (const Choice& c : refusals) {
        std::vector<std::string> args = {"--device", radio.devicePath(), "restore", "--serial", kSerial};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = tolvan("bench-b", args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    EXPECT_TRUE(radio.frames().empty());
    const RunResult byId = tolvan("bench-b", {"--device", radio.devicePath(), "restore", "--serial", kSerial, "--id",
                                              infoA->id, "--no-backup"});
    EXPECT_EQ(byId.status, 0) << byId.err;
    EXPECT_FALSE(contains(byId.out, "fetched")) << "bench B's copy of those bytes is used again";
    // A time as the list shows it chooses the newest taken by then.
    const RunResult byTime = tolvan("bench-b", {"--device", radio.devicePath(), "restore", "--serial", kSerial, "--at",
                                                rows[0]["taken"].get<std::string>(), "--no-backup"});
    EXPECT_EQ(byTime.status, 0) << byTime.err;
    other.stop();
    radio.stop();
}

TEST_F(SharedBackups, ABackupTakenWhileTheServerIsAwayMovesInOnceWithTheNextCommand)
{
    sim::SimulatedRadio radio;
    radio.start();
    radio.setSerial(kSerial);
    auto& server = PostgresServer::instance();
    ASSERT_EQ(tolvan("bench-a", {"backups"}).status, 0);  // the schema is there before the server goes

    ASSERT_TRUE(server.control("halt"));
    const RunResult taken = tolvan("bench-a", {"--device", radio.devicePath(), "program", archive});
    ASSERT_TRUE(server.control("resume"));
    EXPECT_EQ(taken.status, 0) << taken.err;
    const std::string file = backupPathIn(taken.out);
    ASSERT_TRUE(fs::exists(file)) << taken.out;
    const std::string queue = queueOf("bench-a");
    ASSERT_TRUE(contains(queue, "/bench-a/tolvan/history-postgresql-")) << queue;
    EXPECT_TRUE(contains(taken.err, "the backup waits in " + queue)) << taken.err;
    EXPECT_EQ(lineCount(queue), 1u);
    EXPECT_EQ(radio.readMemory(0x1000, 40), std::vector<std::uint8_t>(40, 0x5A)) << "the radio was written";
    EXPECT_EQ(count("tolvan_backups"), 0);

    // Three commands at once after the server is back: one of them moves it, once.
    std::vector<RunResult> runs(3);
    std::vector<std::thread> threads;
    const std::vector<std::vector<std::string>> commands = {
        {"--device", radio.devicePath(), "serial", "read"}, {"backups"}, {"history"}};
    for (std::size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] { runs[i] = tolvan("bench-a", commands[i]); });
    for (auto& t : threads)
        t.join();
    std::size_t moved = 0;
    for (const RunResult& r : runs) {
        EXPECT_EQ(r.status, 0) << r.err;
        moved += contains(r.err, "1 waiting backups moved from " + queue);
    }
    EXPECT_EQ(moved, 1u);
    EXPECT_FALSE(fs::exists(queue));
    EXPECT_EQ(count("tolvan_backups"), 1);
    EXPECT_EQ(sql("SELECT id FROM tolvan_backups"), readBackupInfo(file)->id);
    const RunResult again = tolvan("bench-a", {"--device", radio.devicePath(), "serial", "read"});
    EXPECT_FALSE(contains(again.err, "moved")) << again.err;
    EXPECT_EQ(count("tolvan_backups"), 1);
    radio.stop();
}

TEST_F(SharedBackups, EightProcessesAtOnceLoseNothingAndStoreTheSameBytesOnce)
{
    // Four radios, each with a twin of the same serial number and memory.
    std::vector<std::unique_ptr<sim::SimulatedRadio>> radios;
    for (int i = 0; i < 8; ++i) {
        radios.push_back(std::make_unique<sim::SimulatedRadio>());
        radios.back()->start();
        radios.back()->setSerial("TVN000000" + std::to_string(i / 2));
        radios.back()->writeMemory(0x1000, pattern(40, i / 2));
    }
    std::vector<RunResult> runs(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            runs[i] = tolvan(i % 2 ? "bench-b" : "bench-a", {"--device", radios[i]->devicePath(), "program", archive});
        });
    for (auto& t : threads)
        t.join();
    std::set<std::string> ids;
    for (const RunResult& r : runs) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const auto info = readBackupInfo(backupPathIn(r.out));
        ASSERT_TRUE(info) << r.out;
        ids.insert(info->id);
    }
    EXPECT_EQ(ids.size(), 8u);
    EXPECT_EQ(count("tolvan_backups"), 8);
    EXPECT_EQ(count("tolvan_backup_data"), 4) << "twins' bytes once";
    const auto listed = jsonLines(tolvan("bench-a", {"--json", "backups"}).out, "backup");
    ASSERT_EQ(listed.size(), 8u);
    for (const auto& b : listed)
        EXPECT_EQ(ids.count(b["id"].get<std::string>()), 1u) << b;
    for (auto& r : radios)
        r->stop();
}

TEST_F(SharedBackups, BytesThatNoLongerMatchTheirHashAreNeverWrittenIntoARadio)
{
    sim::SimulatedRadio radio;
    radio.start();
    radio.setSerial(kSerial);
    radio.writeMemory(0x1000, pattern(40, 1));
    const RunResult taken = tolvan("bench-a", {"--device", radio.devicePath(), "program", archive});
    ASSERT_EQ(taken.status, 0) << taken.err;
    const std::string id = readBackupInfo(backupPathIn(taken.out))->id;
    // One digit of the stored memory changed behind the tool's back.
    sql("UPDATE tolvan_backup_data SET content = overlay(content placing"
        " (CASE WHEN substr(content, 20, 1) = '0' THEN '1' ELSE '0' END) from 20 for 1)");

    radio.clearFrames();
    const std::string exported = folder.path() + "/exported.tvn";
    struct Case {
        std::string bench;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"bench-b", {"--device", radio.devicePath(), "restore", "--serial", kSerial}},
        {"bench-a", {"--device", radio.devicePath(), "restore", "--serial", kSerial, "--id", id}},
        {"bench-b", {"backups", "export", id, exported}},
    };
    for (const Case& c : cases) {
        const RunResult r = tolvan(c.bench, c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, "Shared backup " + id + " of radio TVN0012345 is damaged: its bytes no longer"
                                    " match their SHA-256"))
            << r.err;
    }
    EXPECT_EQ(writeFrames(radio), 0u);
    EXPECT_EQ(radio.readMemory(0x1000, 40), std::vector<std::uint8_t>(40, 0x5A));
    EXPECT_FALSE(fs::exists(exported));
    EXPECT_FALSE(fs::exists(folder.path() + "/bench-b/tolvan/backups")) << "nothing fetched is kept";
    radio.stop();
}

// Backups of three radios at known times, in both places, then pruned.
TEST_F(SharedBackups, PruneKeepsEachRadiosNewestAndATechnicianCannotPrune)
{
    ASSERT_EQ(tolvan("bench-a", {"backups"}).status, 0);  // creates the schema
    auto server = history::openSharedBackups(where);
    const auto at = [](const char* day) { return *history::parseDate(day); };
    struct Seed {
        std::string serial;
        const char* day;
        bool local, shared;
    };
    const Seed seeds[] = {
        {"TVN000000X", "2020-01-01", false, true}, {"TVN000000X", "2020-02-01", false, true},
        {"TVN000000X", "2020-03-01", false, true}, {"TVN000000X", "2020-04-01", true, true},
        {"TVN000000X", "2020-05-01", true, false}, {"TVN000000Y", "2019-01-01", false, true},
        {"TVN000000Z", "2020-01-01", true, false}, {"TVN000000Z", "2020-06-01", true, false},
    };
    std::string root = folder.path() + "/bench-a/tolvan/backups";
    int n = 0;
    for (const Seed& s : seeds) {
        ArchiveRecord r;
        r.address = 0x2000;
        r.data = pattern(16, ++n);
        r.length = 16;
        BackupInfo info;
        info.serial = s.serial;
        info.taken = static_cast<std::time_t>(at(s.day).startMs / 1000);
        info.archiveName = "fleet.tvn";
        info.id = history::newRecordId();
        if (s.local) {
            std::string error;
            const files::Folder radioFolder =
                openBackupFolder(files::FolderPlace{folder.path() + "/bench-a", "tolvan/backups"}, s.serial, &error);
            ASSERT_TRUE(radioFolder.ok()) << error;
            ASSERT_FALSE(saveBackup(radioFolder, info, backupText({r}, info), &error).empty()) << error;
        }
        if (s.shared) {
            history::SharedBackup b = sharedBackupOf({r}, info, "R01.04.00");
            b.host = "bench-b";
            server->add({b});
        }
    }
    const auto localFiles = [&] {
        std::size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(root))
            files += e.is_regular_file();
        return files;
    };
    ASSERT_EQ(localFiles(), 4u);
    ASSERT_EQ(count("tolvan_backups"), 5);

    // The technicians' and managers' roles as docs/ gives them.
    sql(readFile(TOLVAN_ROLES_SQL));
    sql("DO $$ BEGIN CREATE ROLE tech1 LOGIN IN ROLE tolvan_technician; EXCEPTION WHEN duplicate_object THEN NULL; END $$");
    sql("DO $$ BEGIN CREATE ROLE boss1 LOGIN IN ROLE tolvan_manager; EXCEPTION WHEN duplicate_object THEN NULL; END $$");
    const auto as = [&](const std::string& role) {
        std::string url = where.url;
        url.replace(url.find("user=tolvan"), 11, "user=" + role);
        return url;
    };

    const RunResult dry = tolvan("bench-a", {"backups", "prune", "--keep", "1", "--dry-run"}, as("boss1"));
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(contains(dry.out, "5 backups would be removed (2 local files, 4 shared), 3 kept")) << dry.out;
    EXPECT_EQ(localFiles(), 4u);
    EXPECT_EQ(count("tolvan_backups"), 5);

    const RunResult refused = tolvan("bench-a", {"backups", "prune", "--keep", "1"}, as("tech1"));
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(contains(refused.err, "Cannot prune shared backups: ")
                && contains(refused.err, "permission denied for table tolvan_backups"))
        << refused.err;
    EXPECT_EQ(localFiles(), 4u);
    EXPECT_EQ(count("tolvan_backups"), 5);
    // What a technician may do: list them, and add a backup of their own.
    EXPECT_EQ(jsonLines(tolvan("bench-a", {"--json", "backups"}, as("tech1")).out, "backup").size(), 8u);
    sim::SimulatedRadio radio;
    radio.start();
    const RunResult program = tolvan("bench-c", {"--device", radio.devicePath(), "program", archive}, as("tech1"));
    EXPECT_EQ(program.status, 0);
    EXPECT_EQ(program.err, "") << "a technician records history and backups";
    radio.stop();

    struct Step {
        std::vector<std::string> args;
        std::size_t localLeft;
        long sharedLeft;  // the technician's own backup of ABCDEFGHIJ included
        std::size_t pruneRows;
    };
    const Step steps[] = {
        {{"--keep", "2"}, 4, 3, 3},                 // X's three oldest, all shared only
        {{"--keep", "1", "--older-than", "3000"}, 4, 3, 3},  // nothing that old
        {{"--older-than", "1"}, 2, 2, 5},           // X's 04-01 in both places, Z's 01-01; Y's only one stays
    };
    for (const Step& s : steps) {
        std::vector<std::string> args = {"backups", "prune"};
        args.insert(args.end(), s.args.begin(), s.args.end());
        const RunResult r = tolvan("bench-a", args, as("boss1"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(localFiles(), s.localLeft) << r.out;
        EXPECT_EQ(count("tolvan_backups"), s.sharedLeft) << r.out;
        const auto rows = nlohmann::json::parse(
            tolvan("bench-a", {"history", "--command", "prune", "--format", "json", "--limit", "0"}).out, nullptr,
            false);
        EXPECT_EQ(rows.size(), s.pruneRows) << r.out;
    }
    EXPECT_EQ(count("tolvan_backup_data"), 2) << "bytes no backup names any more are gone";
    // Each radio keeps its newest.
    const auto left = jsonLines(tolvan("bench-a", {"--json", "backups"}).out, "backup");
    std::map<std::string, std::string> newest;
    for (const auto& b : left)
        newest[b["serial"]] = b["taken"];
    EXPECT_EQ(newest["TVN000000X"], "2020-05-01 00:00:00 UTC");
    EXPECT_EQ(newest["TVN000000Y"], "2019-01-01 00:00:00 UTC");
    EXPECT_EQ(newest["TVN000000Z"], "2020-06-01 00:00:00 UTC");
    EXPECT_EQ(left.size(), 4u);
}

// The choice itself, without a server: which entries prune takes.
TEST(PruneChoice, NeverTakesARadiosNewestAndNeedsBothRulesWhenBothAreGiven)
{
    const std::int64_t day = 86400000;
    const std::int64_t now = 1000 * day;
    std::vector<CatalogEntry> entries;
    // Oldest first: radio A at days 100, 200, 900, 990; radio B at day 10 only.
    for (const auto& [serial, d] : std::vector<std::pair<std::string, std::int64_t>>{
             {"B", 10}, {"A", 100}, {"A", 200}, {"A", 900}, {"A", 990}}) {
        CatalogEntry e;
        e.serial = serial;
        e.takenMs = d * day;
        entries.push_back(e);
    }
    struct Case {
        std::optional<long> keep, days;
        std::vector<std::size_t> taken;
    };
    const Case cases[] = {
        {1, {}, {1, 2, 3}},
        {3, {}, {1}},
        {{}, 500, {1, 2}},
        {{}, 0, {1, 2, 3}},
        {2, 500, {1, 2}},
        {3, 850, {1}},
        {1, 5000, {}},
        {{}, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pruneChoice(entries, PruneRule{c.keep, c.days}, now), c.taken)
            << c.keep.value_or(-1) << " " << c.days.value_or(-1);
}

// A queue line spoilt on the disk is kept, not sent as a good backup.
TEST(BackupQueue, LinesRoundTripAndASpoiltOneIsRefused)
{
    ArchiveRecord r;
    r.address = 0x10;
    r.data = pattern(8, 1);
    r.length = 8;
    BackupInfo info;
    info.serial = "TVN 1/2";
    info.taken = 1700000000;
    info.tempComp = 0x12AB;
    info.archiveName = "a b.tvn";
    info.id = history::newRecordId();
    const history::SharedBackup b = sharedBackupOf({r}, info, "R01.04.00");
    const std::string line = history::toQueueLine(b);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(history::fromQueueLine(line), b);
    std::string spoilt = line;
    spoilt.replace(spoilt.find("\"content\":\"") + 11, 1, "9");
    EXPECT_FALSE(history::fromQueueLine(spoilt));
    EXPECT_FALSE(history::fromQueueLine("{\"id\":\"x\"}"));

    // The file a fetched backup makes is the one its bench saved.
    FetchProblem problem = FetchProblem::None;
    std::string actual;
    EXPECT_EQ(backupFileText(b, &problem, &actual), backupText({r}, info));
    EXPECT_EQ(problem, FetchProblem::None);
}

// The desktop's Restore Radio on bench B lists bench A's backup as shared,
// fetches it into bench B's folder when chosen, and refuses damaged bytes.
TEST_F(SharedBackups, TheDesktopsBackupChooserShowsAndFetchesSharedBackups)
{
    sim::SimulatedRadio radio;
    radio.start();
    radio.setSerial(kSerial);
    radio.writeMemory(0x1000, pattern(40, 5));
    const RunResult taken = tolvan("bench-a", {"--device", radio.devicePath(), "program", archive});
    ASSERT_EQ(taken.status, 0) << taken.err;
    const std::string fileA = backupPathIn(taken.out);

    int argc = 1;
    char name[] = "shared_backups_test";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (const auto& [key, value] : bench("bench-b"))
        qputenv(key.c_str(), QByteArray::fromStdString(value));
    BackupSharing sharing(where);
    QString problem;
    const auto chooser = [&] {
        auto w = std::make_unique<BackupsWindow>(kSerial, nullptr, &sharing);
        w->setProblemNote([&problem](QWidget*, const QString& text) { problem = text; });
        return w;
    };

    auto window = chooser();
    ASSERT_EQ(window->table()->rowCount(), 1);
    const auto cell = [&](int column) { return window->table()->item(0, column)->text().toStdString(); };
    EXPECT_EQ(cell(4), "bench-a");
    EXPECT_EQ(cell(5), backups_texts::kKeptShared);
    EXPECT_EQ(cell(6), "") << "not on this bench";
    window->choose(0);
    ASSERT_EQ(window->result(), int(QDialog::Accepted)) << problem.toStdString();
    const std::string fetched = window->chosen();
    EXPECT_EQ(fetched.rfind(folder.path() + "/bench-b/tolvan/backups/" + kSerial + "/", 0), 0u) << fetched;
    EXPECT_EQ(readFile(fetched), readFile(fileA));

    // Now kept here too; damaged on the server, neither copy is offered as good.
    fs::remove(fetched);
    sql("UPDATE tolvan_backup_data SET content = overlay(content placing"
        " (CASE WHEN substr(content, 20, 1) = '0' THEN '1' ELSE '0' END) from 20 for 1)");
    window = chooser();
    ASSERT_EQ(window->table()->rowCount(), 1);
    window->choose(0);
    EXPECT_NE(window->result(), int(QDialog::Accepted));
    EXPECT_TRUE(window->chosen().empty());
    EXPECT_TRUE(problem.contains(QStringLiteral("no longer match their SHA-256"))) << problem.toStdString();
    EXPECT_TRUE(fs::is_empty(folder.path() + "/bench-b/tolvan/backups/" + kSerial)) << "nothing unchecked is kept";
    for (const auto& [key, value] : bench("bench-b"))
        qunsetenv(key.c_str());
}

}  // namespace
