#pragma once
// What the history tests share: a temporary folder, a location for either
// engine (a SQLite file in the folder, or a fresh database on the test
// PostgreSQL server), and rows to record.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <libpq-fe.h>
#include <unistd.h>

#include "history/location.h"
#include "history/record.h"

namespace tolvan::testing {

// The server the ctest fixture started (its state folder in
// TOLVAN_TEST_PG_STATE), or, run by hand, one started here for this process.
class PostgresServer {
public:
    static PostgresServer& instance()
    {
        static PostgresServer server;
        return server;
    }
    ~PostgresServer()
    {
        if (own_)
            control("stop");
    }

    // Empty, with *why set, when there is no server.
    std::string baseUrl(std::string* why) const
    {
        *why = problem_;
        return url_;
    }
    // A new empty database on the server; its URL.
    std::string freshDatabase()
    {
        static std::atomic<int> counter{0};
        const std::string name = "h" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        PGconn* c = PQconnectdb(url_.c_str());
        PGresult* r = PQexec(c, ("CREATE DATABASE " + name).c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        const std::string error = PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
        if (!ok)
            ADD_FAILURE() << "cannot create database " << name << ": " << error;
        std::string url = url_;
        url.replace(url.find("/postgres?"), 10, "/" + name + "?");
        return url;
    }
    // halt or resume: the server goes away mid-run and comes back.
    bool control(const std::string& action) const
    {
        const std::string cmd = script_ + " " + action + " " + state_ + " >/dev/null";
        return std::system(cmd.c_str()) == 0;
    }

private:
    PostgresServer()
    {
        script_ = TOLVAN_PG_SCRIPT;
        if (const char* s = std::getenv("TOLVAN_TEST_PG_STATE"))
            state_ = s;
        else {
            char tmpl[] = "/tmp/tolvan-pgstate-XXXXXX";
            state_ = std::string(mkdtemp(tmpl)) + "/state";
            own_ = true;
            const std::string cmd = script_ + " start " + state_ + " >&2";
            if (std::system(cmd.c_str()) != 0) {
                problem_ = "the PostgreSQL test server did not start (see the lines above)";
                return;
            }
        }
        std::ifstream in(state_ + "/url");
        std::getline(in, url_);
        if (url_.empty())
            problem_ = "no PostgreSQL test server: " + state_ + "/url is missing (the fixture history_postgres_start failed?)";
    }

    std::string script_;
    std::string state_;
    std::string url_;
    std::string problem_;
    bool own_ = false;
};

class TempFolder {
public:
    TempFolder()
    {
        char tmpl[] = "/tmp/tolvan-history-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

enum class EngineKind { Sqlite, Postgres };

inline std::string engineName(const ::testing::TestParamInfo<EngineKind>& info)
{
    return info.param == EngineKind::Sqlite ? "SQLite" : "PostgreSQL";
}

// A location of the given engine whose files live in `folder`.
inline history::Location locationFor(EngineKind kind, const std::string& folder)
{
    std::string problem;
    if (kind == EngineKind::Sqlite) {
        auto loc = history::parseLocation("sqlite:" + folder + "/db/history.sqlite", &problem);
        EXPECT_TRUE(loc) << problem;
        return loc.value_or(history::Location{});
    }
    std::string why;
    auto& server = PostgresServer::instance();
    if (server.baseUrl(&why).empty()) {
        ADD_FAILURE() << why;
        return {};
    }
    auto loc = history::parseLocation(server.freshDatabase(), &problem);
    EXPECT_TRUE(loc) << problem;
    history::Location l = loc.value_or(history::Location{});
    l.pendingPath = folder + "/db/history-postgresql.pending.jsonl";
    return l;
}

inline history::Record sampleRow(const std::string& id, std::int64_t startedMs, const std::string& serial = "TVN0012345",
                                 const std::string& command = "program", const std::string& outcome = history::kSucceeded)
{
    history::Record r;
    r.id = id;
    r.startedMs = startedMs;
    r.endedMs = startedMs + 1234;
    r.host = "bench-3";
    r.user = "tech";
    r.program = "tolvan";
    r.programVersion = "R01.04.00";
    r.device = "/dev/ttyUSB0";
    r.serial = serial;
    r.command = command;
    r.outcome = outcome;
    return r;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::size_t lineCount(const std::string& path)
{
    std::size_t n = 0;
    for (char c : readFile(path))
        n += c == '\n';
    return n;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace tolvan::testing
