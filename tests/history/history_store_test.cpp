// Both engines: what goes in comes out, queries, eight writers at once,
// a store that is away or older, and rows that wait in the pending file.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "history/pending.h"
#include "history/recorder.h"
#include "history/schema.h"
#include "history/store.h"
#include "history/texts.h"
#include "history_fixture.h"

using namespace tolvan;
using namespace tolvan::history;
using namespace tolvan::testing;

namespace {

class Engines : public ::testing::TestWithParam<EngineKind> {
protected:
    // locationFor reports its own problems through gtest and then returns a default Location. This
    // assertion stops the test when that Location has neither a path nor a URL, for example when
    // no PostgreSQL server could be found.
    void SetUp() override
    {
        where = locationFor(GetParam(), folder.path());
        ASSERT_FALSE(where.path.empty() && where.url.empty());
    }

    // Opens a new store on each call, so the rows are read through a connection other than the one
    // that wrote them. The empty Query sets no filter: the "everything" case below gets all five
    // rows from it.
    std::vector<Record> all()
    {
        auto store = openStore(where);
        return store->query({});
    }

    // Collapses rows to their ids. Comparing the size of this set with the number of rows tells
    // whether any id was stored twice.
    std::set<std::string> ids(const std::vector<Record>& rows)
    {
        std::set<std::string> s;
        for (const auto& r : rows)
            s.insert(r.id);
        return s;
    }

    // Runs SQL on the engine directly, as an older program or another tool would.
    void rawSql(const std::vector<std::string>& statements)
    {
        // The SQLite branch creates the parent folder first, because sqlite3_open can create the
        // database file but not the folders above it.
        if (GetParam() == EngineKind::Sqlite) {
            sqlite3* db = nullptr;
            std::filesystem::create_directories(std::filesystem::path(where.path).parent_path());
            ASSERT_EQ(sqlite3_open(where.path.c_str(), &db), SQLITE_OK);
            for (const auto& sql : statements)
                ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
            sqlite3_close(db);
            return;
        }
        // On PostgreSQL both COMMAND_OK and TUPLES_OK count as success, since a statement in the
        // list may return rows.
        PGconn* c = PQconnectdb(where.url.c_str());
        for (const auto& sql : statements) {
            PGresult* r = PQexec(c, sql.c_str());
            EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
                << sql << ": " << PQerrorMessage(c);
            PQclear(r);
        }
        PQfinish(c);
    }

    std::string setVersionSql(int v)
    {
        if (GetParam() == EngineKind::Sqlite)
            return "PRAGMA user_version = " + std::to_string(v);
        // Three statements in one string; PQexec runs them all in one call. The DELETE keeps the
        // table at a single row when it already exists. For v = 1 the string ends in "VALUES (1)".
        return "CREATE TABLE IF NOT EXISTS tolvan_history_schema (version integer NOT NULL); DELETE FROM "
               "tolvan_history_schema; INSERT INTO tolvan_history_schema VALUES ("
            + std::to_string(v) + ")";
    }

    // Declared before where, so the folder is made first and removed last.
    TempFolder folder;
    Location where;
};

// Each Record field is filled with awkward text: quotes, semicolons, commas, SQL, mixed-case hex
// and non-ASCII letters. If any of it were changed or spliced into a statement, the round trip
// would fail or a table would be dropped.
TEST_P(Engines, EveryFieldComesBackAsWrittenAndAnIdIsStoredOnce)
{
    Record full = sampleRow("full", 1'700'000'000'000);
    full.deviceById = "/dev/serial/by-id/usb-Bench_Cable_0001-if00-port0";
    full.archivePath = "/srv/archives/o'brien; DROP TABLE tolvan_operations;--.tvn";
    // 64 characters, the length of a SHA-256 digest written as hex.
    full.archiveSha256 = std::string(64, 'a');
    full.archiveBytes = 16000;
    full.backupPath = "/srv/backups/\"quoted\",comma.tvn";
    full.verifyResult = "differs";
    full.tempCompBefore = "12abcd";
    full.tempCompAfter = "0012ABCE";
    full.outcome = kFailed;
    full.errorClass = "Radio Not Responding";
    full.errorCode = 6002;
    // Holds a dash and an umlaut, so the comparison also checks that multi-byte UTF-8 text comes
    // back byte for byte.
    full.cause = "Radio Not Responding (6002) on /dev/ttyUSB0: record 2 of 3, address 0x004000 — Zeichen ü";
    full.framesWritten = 3;
    full.framesSkipped = 119;
    full.bytesWritten = 192;
    Record sparse = sampleRow("sparse", 1'700'000'000'001);
    // Cleared fields must come back as empty strings, and Record's equality would catch any other
    // value.
    sparse.host.clear();
    sparse.serial.clear();
    {
        auto store = openStore(where);
        EXPECT_EQ(store->schemaVersion(), kSchemaVersion);
        store->insert({full, sparse});
        // The second insert of the same id must neither throw nor add a row; the size check below
        // counts exactly two.
        store->insert({full});  // moved twice from a pending file: kept once
    }
    // sparse started 1 ms after full, so the newest-first order puts it at index 0.
    const auto rows = all();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], sparse);
    EXPECT_EQ(rows[1], full);
    // sampleRow sets endedMs to startedMs + 1234, so the duration is 1234.
    EXPECT_EQ(rows[1].durationMs(), 1234);
}

TEST_P(Engines, QueriesFilterAndGiveTheNewestFirst)
{
    const std::int64_t day = 86'400'000, t0 = 1'767'225'600'000;  // 2026-01-01T00:00Z
    {
        auto store = openStore(where);
        // d and e start 1 ms apart, so newest-first puts e before d. Serials, commands and
        // outcomes are mixed so that each filter below drops a different set of rows.
        store->insert({
            sampleRow("a", t0, "TVN0012345", "program"),
            sampleRow("b", t0 + day, "TVN0012345", "verify", kFailed),
            sampleRow("c", t0 + 2 * day, "TVN0099999", "program", kRefused),
            sampleRow("d", t0 + 3 * day, "TVN0012345", "tempcomp-write"),
            sampleRow("e", t0 + 3 * day + 1, "TVN0099999", "serial-read", kInterrupted),
        });
    }
    struct Case {
        const char* what;
        Query q;
        std::vector<std::string> ids;
    };
    // Builds a Query by running a lambda on a default one, so each case in the braced list sets
    // only the fields it tests.
    auto q = [](auto change) {
        Query x;
        change(x);
        return x;
    };
    // Worked cases. sinceMs = t0+day keeps b, which starts exactly then, so since is inclusive.
    // untilMs = t0+2·day drops c, which starts exactly then, so until is exclusive. failedOnly
    // keeps b (failed), c (refused) and e (interrupted). limit 2 takes the two newest, e and d.
    const Case cases[] = {
        {"everything", {}, {"e", "d", "c", "b", "a"}},
        {"serial", q([](Query& x) { x.serial = "TVN0012345"; }), {"d", "b", "a"}},
        {"since is inclusive", q([&](Query& x) { x.sinceMs = t0 + day; }), {"e", "d", "c", "b"}},
        {"until is exclusive", q([&](Query& x) { x.untilMs = t0 + 2 * day; }), {"b", "a"}},
        {"command", q([](Query& x) { x.command = "program"; }), {"c", "a"}},
        {"failed means every outcome but succeeded", q([](Query& x) { x.failedOnly = true; }), {"e", "c", "b"}},
        {"limit", q([](Query& x) { x.limit = 2; }), {"e", "d"}},
        {"all at once", q([&](Query& x) {
             // Trace: serial TVN0012345 leaves a, b and d. Since t0 keeps all three. Until
             // t0+3·day drops d. failedOnly drops the succeeded a, which leaves b.
             x.serial = "TVN0012345";
             x.sinceMs = t0;
             x.untilMs = t0 + 3 * day;
             x.failedOnly = true;
         }),
         {"b"}},
        {"a serial that is SQL", q([](Query& x) { x.serial = "' OR '1'='1"; }), {}},
    };
    // One store serves every case, since querying changes no rows.
    auto store = openStore(where);
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& r : store->query(c.q))
            got.push_back(r.id);
        EXPECT_EQ(got, c.ids) << c.what;
    }
}

TEST_P(Engines, EightProcessesRecordingAtOnceLoseNoRow)
{
    constexpr int kWriters = 8, kRows = 200;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        // The children are forked before this process opens any store, so no connection is shared
        // between processes.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child ends with _exit, which skips gtest's teardown and static destructors;
        // PostgresServer's destructor can stop the server. The exit status is the only result the
        // parent sees.
        if (pid == 0) {
            int kept = 0;
            for (int i = 0; i < kRows; ++i) {
                Recorder recorder(where);  // one per row, as one tolvan process per command
                // Ids such as "w3-17" are unique across writers. Start times repeat from writer to
                // writer, so only the id tells rows apart. Each writer's serial, for example
                // "TVN003", is its own.
                recorder.record(sampleRow("w" + std::to_string(w) + "-" + std::to_string(i), 1'000'000 + i,
                                          "TVN00" + std::to_string(w)));
                ++kept;
            }
            _exit(kept == kRows ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Reaps every child. A child that was killed or exited non-zero fails the test here.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Nothing may have needed the pending file: the busy timeout made writers wait their turn.
    EXPECT_FALSE(std::filesystem::exists(where.pendingPath)) << readFile(where.pendingPath);
    // 8 × 200 = 1600 rows. An equal count of distinct ids rules out rows that were both lost and
    // duplicated.
    const auto rows = all();
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(kWriters * kRows));
    EXPECT_EQ(ids(rows).size(), static_cast<std::size_t>(kWriters * kRows));
    Query one;
    one.serial = "TVN003";
    // Only writer 3 used serial TVN003, so exactly its 200 rows must match.
    EXPECT_EQ(openStore(where)->query(one).size(), static_cast<std::size_t>(kRows));
}

// Several radios in one tolvan: one recorder, one store connection, a worker
// thread a radio finishing at the same time. Each row goes in once, and none
// has to wait in the pending file.
TEST_P(Engines, WorkerThreadsSharingOneRecorderLoseNoRow)
{
    constexpr int kWorkers = 6, kRows = 60;
    Recorder recorder(where);
    // Each worker gets its own warning vector, so the threads never write to the same container
    // and need no lock.
    std::vector<std::vector<std::string>> warnings(kWorkers);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < kRows; ++i)
                for (std::string& text : recorder.record(sampleRow("t" + std::to_string(w) + "-" + std::to_string(i),
                                                                   2'000'000 + i, "TVN10" + std::to_string(w))))
                    warnings[static_cast<std::size_t>(w)].push_back(std::move(text));
        });
    for (std::thread& t : workers)
        t.join();
    // front() in the message is only evaluated on failure, that is, when the vector is not empty.
    for (int w = 0; w < kWorkers; ++w)
        EXPECT_TRUE(warnings[static_cast<std::size_t>(w)].empty()) << warnings[static_cast<std::size_t>(w)].front();
    EXPECT_FALSE(std::filesystem::exists(where.pendingPath)) << readFile(where.pendingPath);
    const auto rows = all();
    // 6 × 60 = 360 rows, each under a distinct id.
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(kWorkers * kRows));
    EXPECT_EQ(ids(rows).size(), static_cast<std::size_t>(kWorkers * kRows));
}

TEST_P(Engines, ThePreviousSchemaIsMigratedAndItsRowsKept)
{
    // Builds the version-1 tables, marks them as version 1, and inserts a row with only the
    // version-1 columns. duration_ms is 3000 − 1000 = 2000.
    std::vector<std::string> old = schema::kVersion1;
    old.push_back(setVersionSql(1));
    old.push_back("INSERT INTO tolvan_operations (id, started_ms, ended_ms, duration_ms, user_name, serial, command, "
                  "outcome) VALUES ('old', 1000, 3000, 2000, 'tech', 'TVN0012345', 'program', 'succeeded')");
    rawSql(old);

    // The count fields are set to 0 and 122, so a new row's real zeros can be told apart from the
    // -1 an old row reads back.
    Record fresh = sampleRow("new", 5000);
    fresh.tempCompBefore = "1";
    fresh.tempCompAfter = "2";
    fresh.deviceById = "/dev/serial/by-id/x";
    fresh.framesWritten = 0;
    fresh.framesSkipped = 122;
    fresh.bytesWritten = 0;
    {
        // Opening the store must raise the marker to kSchemaVersion, and the old row must survive
        // that step.
        auto store = openStore(where);
        EXPECT_EQ(store->schemaVersion(), kSchemaVersion);
        store->insert({fresh});
    }
    const auto rows = all();
    ASSERT_EQ(rows.size(), 2u);
    // fresh started at 5000 and the old row at 1000, so fresh comes first.
    EXPECT_EQ(rows[0], fresh);
    EXPECT_EQ(rows[1].id, "old");
    EXPECT_EQ(rows[1].serial, "TVN0012345");
    EXPECT_EQ(rows[1].durationMs(), 2000);
    EXPECT_TRUE(rows[1].tempCompBefore.empty());
    EXPECT_EQ(rows[1].framesWritten, -1) << "a row from before the counts has none";
}

TEST_P(Engines, ANewerSchemaIsRefusedAndTheRowWaits)
{
    std::vector<std::string> newer = schema::kVersion1;
    newer.push_back(setVersionSql(kSchemaVersion + 1));
    rawSql(newer);
    // The store is discarded; reaching the next line means openStore did not throw for a newer
    // schema.
    try {
        openStore(where);
        ADD_FAILURE() << "a newer schema was opened";
    } catch (const StoreError& e) {
        EXPECT_TRUE(contains(e.what(), "newer")) << e.what();
    }
    // A Recorder, unlike openStore, turns the refusal into one warning naming the pending file,
    // where the row is kept as one line.
    Recorder recorder(where);
    const auto warnings = recorder.record(sampleRow("r", 1));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(contains(warnings[0], where.pendingPath)) << warnings[0];
    EXPECT_EQ(lineCount(where.pendingPath), 1u);
}

TEST_P(Engines, PendingRowsMoveOnceAndUnreadableLinesStay)
{
    // appendPending returns an empty string on success, and text otherwise.
    ASSERT_EQ(appendPending(where, sampleRow("p1", 10)), "");
    {
        // A torn JSON line sits between p1 and p2. The temporary stream is flushed and closed at
        // the end of the block, before p2 is appended.
        std::ofstream(where.pendingPath, std::ios::app) << "{\"id\": \"torn\", \"comm\n";
    }
    ASSERT_EQ(appendPending(where, sampleRow("p2", 20)), "");

    Recorder recorder(where);
    // Recording moves the waiting rows along with the new one. It returns one warning for the two
    // rows moved and one for the single line it could not read.
    const auto warnings = recorder.record(sampleRow("now", 30));
    EXPECT_EQ(ids(all()), (std::set<std::string>{"p1", "p2", "now"}));
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(contains(warnings[0], "2 waiting rows moved")) << warnings[0];
    EXPECT_TRUE(contains(warnings[1], "1 lines")) << warnings[1];
    // After the move the file holds only the torn line, byte for byte, so unreadable text is kept
    // rather than dropped.
    EXPECT_EQ(readFile(where.pendingPath), "{\"id\": \"torn\", \"comm\n");
}

// Two different rows that drew one id: the later is stored under an id taken
// from its values, never dropped, and still only once when it is moved again;
// when every id it could take is held by other rows it is refused, and the
// recorder keeps it in the pending file.
TEST_P(Engines, ARowUnderATakenIdIsStoredUnderAnotherNeverDropped)
{
    const Record first = sampleRow("clash", 100, "TVN0000001");
    const Record second = sampleRow("clash", 200, "TVN0000002");
    const Record third = sampleRow("clash", 300, "TVN0000003");
    // A row that already holds the id third would take on its first clash.
    const Record squatter = sampleRow(schema::idAfterConflict(schema::values(third), 1), 400, "TVN0000004");
    {
        auto store = openStore(where);
        // first keeps "clash". squatter holds attempt 1 of third's derived ids.
        store->insert({first, squatter});
        // second clashes and takes its attempt-1 id. third clashes, finds its attempt-1 id held by
        // squatter, and takes attempt 2.
        store->insert({second, third});
        // The repeat of second derives the same id from the same values and adds no row, so the
        // count stays at 4.
        store->insert({second});  // moved twice from a pending file
    }
    auto rows = all();
    ASSERT_EQ(rows.size(), 4u);
    // The rows are keyed by serial, because their ids have been rewritten and each serial here is
    // unique.
    std::map<std::string, std::string> idOf;
    for (const Record& r : rows)
        idOf[r.serial] = r.id;
    EXPECT_EQ(idOf["TVN0000001"], "clash");
    EXPECT_EQ(idOf["TVN0000002"], schema::idAfterConflict(schema::values(second), 1));
    EXPECT_EQ(idOf["TVN0000003"], schema::idAfterConflict(schema::values(third), 2));
    EXPECT_EQ(idOf["TVN0000004"], squatter.id);
    EXPECT_EQ(ids(rows).size(), 4u);

    // Every id the row could take is held: refused, and the recorder keeps it.
    Record unlucky = sampleRow("clash", 500, "TVN0000005");
    std::vector<Record> holders;
    // Holders take every derived id from attempt 1 to kIdAttempts − 1, and first already holds
    // "clash". Each holder has its own start time and serial.
    for (int attempt = 1; attempt < schema::kIdAttempts; ++attempt)
        holders.push_back(sampleRow(schema::idAfterConflict(schema::values(unlucky), attempt), 600 + attempt,
                                    "HOLDER" + std::to_string(attempt)));
    openStore(where)->insert(holders);
    // The insert throws StoreError, and the count check after it shows no row was added.
    EXPECT_THROW(openStore(where)->insert({unlucky}), StoreError);
    EXPECT_EQ(all().size(), 4u + holders.size());
    // The Recorder catches the refusal, names texts::kIdsTaken in its one warning, and keeps the
    // row in the pending file.
    const auto warnings = Recorder(where).record(unlucky);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(contains(warnings[0], texts::kIdsTaken)) << warnings[0];
    EXPECT_TRUE(contains(readFile(where.pendingPath), "TVN0000005"));
}

// Runs every Engines test once per engine; engineName gives the instances the suffixes SQLite and
// PostgreSQL.
INSTANTIATE_TEST_SUITE_P(History, Engines, ::testing::Values(EngineKind::Sqlite, EngineKind::Postgres), engineName);

// ---- SQLite only: the file on this machine ------------------------------------

class SqliteFile : public ::testing::Test {
protected:
    void SetUp() override { where = locationFor(EngineKind::Sqlite, folder.path()); }
    TempFolder folder;
    Location where;
};

TEST_F(SqliteFile, ALockedDatabaseMakesTheRowWaitUntilTheNextCommand)
{
    // The returned store is a temporary, gone at the end of the statement; only the file it
    // created remains.
    openStore(where);  // created
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(where.path.c_str(), &holder), SQLITE_OK);
    // A second connection takes an exclusive transaction and holds it, so the recorder's write
    // waits out its busy timeout.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    StoreOptions shortWait;
    // 50 ms keeps the test from waiting the full default timeout.
    shortWait.busyTimeoutMs = 50;
    auto warnings = Recorder(where, shortWait).record(sampleRow("while-locked", 1));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(contains(warnings[0], where.path) && contains(warnings[0], "locked")) << warnings[0];
    EXPECT_TRUE(contains(warnings[0], where.pendingPath)) << warnings[0];
    EXPECT_EQ(lineCount(where.pendingPath), 1u);

    // Releasing the lock lets the next Recorder move the waiting row and store "after": two rows,
    // and the pending file is removed.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    warnings = Recorder(where).record(sampleRow("after", 2));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(contains(warnings[0], "1 waiting rows moved")) << warnings[0];
    EXPECT_EQ(openStore(where)->query({}).size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(where.pendingPath));
}

TEST_F(SqliteFile, AReadOnlyDatabaseMakesTheRowWait)
{
    openStore(where);
    // Root writes any file, so the recording runs as nobody there.
    const std::string dbFolder = std::filesystem::path(where.path).parent_path();
    // The uid change happens in a child process, so the test process keeps its own identity.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0) {
            // The -wal and -shm files may not exist, so only a failed chown of the database itself
            // ends the child.
            for (const auto& p : {folder.path(), dbFolder, where.path, where.path + "-wal", where.path + "-shm"})
                if (chown(p.c_str(), 65534, 65534) != 0 && p == where.path)
                    _exit(10);
            // setgid comes before setuid, because after the uid is dropped the process may no
            // longer change its group.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(11);
        }
        // The owner can now read the database but not write it.
        if (chmod(where.path.c_str(), 0400) != 0)
            _exit(12);
        const auto warnings = Recorder(where).record(sampleRow("ro", 1));
        const bool named = warnings.size() == 1 && contains(warnings[0], where.path)
            && contains(warnings[0], where.pendingPath);
        // The exit codes 10 to 13 are decoded in the message below.
        _exit(named && lineCount(where.pendingPath) == 1 ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11: cannot drop to nobody, 12: chmod, 13: row not kept with a warning";
    EXPECT_EQ(lineCount(where.pendingPath), 1u);
}

TEST_F(SqliteFile, ACorruptFileIsRefusedByPathLeftAloneAndTheRowWaits)
{
    std::filesystem::create_directories(std::filesystem::path(where.path).parent_path());
    // 8192 copies of one byte, with no SQLite header, so opening the file reports "not a
    // database".
    const std::string garbage(8192, '\x5a');
    std::ofstream(where.path, std::ios::binary) << garbage;

    const auto warnings = Recorder(where).record(sampleRow("c1", 1));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(contains(warnings[0], where.path) && contains(warnings[0], "not a database")) << warnings[0];
    EXPECT_EQ(readFile(where.path), garbage) << "a corrupt history is evidence, not to be overwritten";
    // The second command also fails on the same file and appends its row, which makes two waiting
    // lines.
    Recorder(where).record(sampleRow("c2", 2));
    EXPECT_EQ(lineCount(where.pendingPath), 2u);
}

TEST_F(SqliteFile, TheFilesAreTheTechniciansAlone)
{
    auto open = openStore(where);  // the WAL file lives while a connection does
    open->insert({sampleRow("one", 1)});
    ASSERT_EQ(appendPending(where, sampleRow("two", 2)), "");
    struct stat st{};
    // st_mode & 0777 drops the file-type bits and keeps only the permissions. The files must be
    // 0600 and their folder 0700.
    for (const auto& [path, mode] : std::vector<std::pair<std::string, unsigned>>{
             {where.path, 0600u}, {where.path + "-wal", 0600u}, {where.pendingPath, 0600u},
             {std::filesystem::path(where.path).parent_path().string(), 0700u}}) {
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, mode) << path;
    }
}

// ---- PostgreSQL only: a server that goes away ---------------------------------

TEST(PostgresServerGone, RowsWaitWhileItIsDownAndMoveWhenItIsBack)
{
    TempFolder folder;
    const Location where = locationFor(EngineKind::Postgres, folder.path());
    ASSERT_FALSE(where.url.empty());
    auto& server = PostgresServer::instance();

    // This Recorder keeps its connection open across the halt, to exercise a connection that
    // breaks mid-run.
    Recorder running(where);
    EXPECT_TRUE(running.record(sampleRow("before", 1)).empty());
    ASSERT_TRUE(server.control("halt"));
    // A guard that resumes the server if the test leaves while it is down, so that a failed ASSERT
    // does not leave the shared server halted for later tests.
    struct Restart {
        PostgresServer& s;
        bool down = true;
        bool resume()
        {
            // down stays true when resume fails, so the destructor tries once more.
            down = !s.control("resume");
            return !down;
        }
        ~Restart()
        {
            if (down)
                resume();  // also when an assertion below fails
        }
    } restart{server};

    // The open connection breaks, and a new command finds no server.
    auto warnings = running.record(sampleRow("broken-connection", 2));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(contains(warnings[0], where.pendingPath)) << warnings[0];
    // A new Recorder finds no server at all; its warning differs from the one for the broken
    // connection.
    warnings = Recorder(where).record(sampleRow("no-server", 3));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(contains(warnings[0], "cannot be used")) << warnings[0];
    EXPECT_EQ(lineCount(where.pendingPath), 2u);

    // Once the server is back, the next command moves both waiting rows and then stores its own.
    ASSERT_TRUE(restart.resume());
    warnings = Recorder(where).record(sampleRow("after", 4));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(contains(warnings[0], "2 waiting rows moved")) << warnings[0];
    std::set<std::string> got;
    for (const auto& r : openStore(where)->query({}))
        got.insert(r.id);
    EXPECT_EQ(got, (std::set<std::string>{"before", "broken-connection", "no-server", "after"}));
    EXPECT_FALSE(std::filesystem::exists(where.pendingPath));
}

}  // namespace

// Ids come from the kernel: unique over many draws, in this process and in
// processes forked from it after a draw (which a generator seeded once per
// process would repeat), and every one of the 128 bits takes both values.
TEST(RecordIds, AreUniqueAcrossDrawsAndForkedProcessesAndCarry128Bits)
{
    constexpr int kChildren = 8, kDraws = 2000;
    // Starts with one id drawn before any fork, so the children inherit a process that has already
    // drawn.
    std::set<std::string> seen{newRecordId()};
    int pipeFds[2];
    // The children send their ids to the parent through this pipe.
    ASSERT_EQ(pipe(pipeFds), 0);
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipeFds[0]);
            bool whole = true;
            for (int i = 0; i < kDraws; ++i) {
                // One line a write: shorter than PIPE_BUF, so the children's lines never mix.
                const std::string line = newRecordId() + "\n";
                whole = whole && write(pipeFds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
            }
            _exit(whole ? 0 : 1);
        }
        children.push_back(pid);
    }
    // The parent closes its write end; otherwise read would never see end-of-file after the
    // children exit.
    close(pipeFds[1]);
    std::vector<std::string> drawn;
    // The parent draws its own 2000 ids while the children draw theirs.
    for (int i = 0; i < kDraws; ++i)
        drawn.push_back(newRecordId());
    std::string fromChildren;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        fromChildren.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream lines(fromChildren);
    for (std::string id; std::getline(lines, id);)
        drawn.push_back(id);
    // (8 + 1) × 2000 = 18000 ids, one per line.
    ASSERT_EQ(drawn.size(), static_cast<std::size_t>((kChildren + 1) * kDraws));

    std::array<int, 128> ones{};
    for (const std::string& id : drawn) {
        // 32 lowercase hex digits make 128 bits.
        ASSERT_EQ(id.size(), 32u) << id;
        ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        EXPECT_TRUE(seen.insert(id).second) << "drawn twice: " << id;
        for (std::size_t bit = 0; bit < 128; ++bit) {
            // Bit b sits in digit b/4, counted from that digit's high end. Bit 5, for example, is
            // digit 1 shifted right by 2.
            const char digit = id[bit / 4];
            const int value = digit <= '9' ? digit - '0' : digit - 'a' + 10;
            ones[bit] += (value >> (3 - bit % 4)) & 1;
        }
    }
    // Each bit must be set in at least one id and clear in at least one.
    for (std::size_t bit = 0; bit < 128; ++bit) {
        EXPECT_GT(ones[bit], 0) << "bit " << bit << " never set";
        EXPECT_LT(ones[bit], static_cast<int>(drawn.size())) << "bit " << bit << " always set";
    }
}

// ---- The pending file: several writers and movers at once -------------------

namespace {

// Counts every row it is given, twice-given ones included.
class CountingStore : public Store {
public:
    // Three mover threads call insert at once, so the count map is guarded.
    void insert(const std::vector<Record>& rows) override
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        for (const auto& r : rows)
            ++seen_[r.id];
    }
    std::vector<Record> query(const Query&) override { return {}; }
    int schemaVersion() override { return kSchemaVersion; }
    // Returns a copy taken under the lock.
    std::map<std::string, int> seen()
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::map<std::string, int> seen_;
};

}  // namespace

// A mover that waited for the lock on a file another mover has already
// emptied and removed must neither move its rows again nor remove the newer
// file now under the name.
TEST(PendingFile, WritersAndMoversAtOnceLoseAndRepeatNothing)
{
    TempFolder folder;
    // Only the pending path is used; CountingStore never touches the database.
    const Location where = locationFor(EngineKind::Sqlite, folder.path());
    CountingStore store;
    constexpr int kWriters = 4;
    constexpr int kRows = 150;
    // Counts the writers still appending. The movers keep looping until it reaches zero.
    std::atomic<int> writing{kWriters};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < kRows; ++i)
                if (!appendPending(where, sampleRow("w" + std::to_string(w) + "-" + std::to_string(i), i)).empty())
                    failed = true;
            --writing;
        });
    for (int m = 0; m < 3; ++m)
        threads.emplace_back([&] {
            // Movers run again and again while writers append, to reach the case where one mover
            // waits for the lock on a file another has already removed.
            while (writing > 0)
                movePending(where, store);
        });
    for (auto& t : threads)
        t.join();
    // One last move after the join picks up rows appended after the movers' final pass.
    movePending(where, store);
    EXPECT_FALSE(failed);
    const auto seen = store.seen();
    // 4 × 150 = 600 distinct ids means no row was lost, and every count of 1 means none moved
    // twice.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kRows)) << "rows lost";
    std::vector<std::string> repeated;
    for (const auto& [id, times] : seen)
        if (times != 1)
            repeated.push_back(id);
    EXPECT_TRUE(repeated.empty()) << repeated.size() << " rows moved more than once, " << repeated.front() << " first";
    EXPECT_FALSE(std::filesystem::exists(where.pendingPath));
}

// Rows that wait for one PostgreSQL server never go into another one.
TEST(PendingFile, EachServerKeepsItsOwnRows)
{
    TempFolder folder;
    std::string why;
    const std::string reachable = PostgresServer::instance().baseUrl(&why).empty()
        ? std::string()
        : PostgresServer::instance().freshDatabase();
    ASSERT_FALSE(reachable.empty()) << why;
    // XDG_DATA_HOME points into the temporary folder only while the two locations are parsed; then
    // its old value, or its absence, is restored.
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string keep = saved ? saved : "";
    setenv("XDG_DATA_HOME", (folder.path() + "/data").c_str(), 1);
    std::string problem;
    // A host that starts with a slash names a socket folder to libpq. This folder does not exist,
    // so the connection fails.
    const auto away = parseLocation("postgresql://tech:pw@/tolvan?host=" + folder.path() + "/no-server", &problem);
    const auto here = parseLocation(reachable, &problem);
    saved ? setenv("XDG_DATA_HOME", keep.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(away && here) << problem;
    EXPECT_NE(away->pendingPath, here->pendingPath);

    StoreOptions quick;
    // A connect timeout of 2 s bounds the attempt to reach the absent server.
    quick.connectTimeoutS = 2;
    Recorder(*away, quick).record(sampleRow("for-away", 1));
    EXPECT_EQ(lineCount(away->pendingPath), 1u);
    // Recording to the reachable server must give no warning and must leave the other server's
    // waiting row alone.
    const auto warnings = Recorder(*here, quick).record(sampleRow("for-here", 2));
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    const auto rows = openStore(*here)->query({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "for-here");
    EXPECT_EQ(lineCount(away->pendingPath), 1u) << "still waiting for its own server";
}

// The default folder of the history is the user's alone: one planted by
// another user, or open to others' writes, is refused and nothing is written there.
TEST(HistoryFolder, AFolderNotTheUsersAloneIsRefused)
{
    TempFolder folder;
    const std::string own = folder.path() + "/data/tolvan";
    Location where;
    where.folder = {folder.path() + "/data", "tolvan"};
    where.path = own + "/history.sqlite";
    where.pendingPath = own + "/history.pending.jsonl";
    struct Case {
        const char* what;
        const char* said;
    };
    const Case cases[] = {
        {"a link", "symbolic link"},
        {"writable by others", "other users may write into it"},
        {"another user's", "belongs to user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty data folder, with a separate target for the link case.
        std::filesystem::remove_all(folder.path() + "/data");
        std::filesystem::create_directories(folder.path() + "/data/elsewhere");
        if (std::string(c.what) == "a link") {
            std::filesystem::create_directory_symlink(folder.path() + "/data/elsewhere", own);
        } else {
            std::filesystem::create_directories(own);
            if (std::string(c.what) == "writable by others")
                chmod(own.c_str(), 0777);
            else if (geteuid() == 0)
                ASSERT_EQ(chown(own.c_str(), 4321, 4321), 0);
            else
                GTEST_SKIP() << "a folder of another user needs root to make";
        }
        // Instead of writing, appendPending returns text naming the folder and the reason.
        const std::string kept = appendPending(where, sampleRow("r", 1));
        EXPECT_TRUE(contains(kept, own) && contains(kept, c.said)) << kept;
        try {
            openStore(where);
            ADD_FAILURE() << "opened";
        } catch (const StoreError& e) {
            EXPECT_TRUE(contains(e.what(), c.said)) << e.what();
        }
        // Nothing may be written in the folder, nor through the link into its target.
        EXPECT_TRUE(std::filesystem::is_empty(std::string(c.what) == "a link" ? folder.path() + "/data/elsewhere" : own));
    }
}
