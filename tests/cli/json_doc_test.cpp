// The JSON every command prints, checked against docs/json.md: each line
// must match a documented shape of its event for that command, with no field
// the page does not list and every field it calls always there.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "archive/archive_check.h"
#include "run_tool.h"
#include "service/backup_store.h"
#include "sim/simulated_radio.h"
#include "tool_fixture.h"

using namespace tolvan;
using tolvan::testing::runTool;
using tolvan::testing::RunResult;
namespace fs = std::filesystem;

namespace {

struct Shape {
    std::string event;
    std::set<std::string> commands;  // "every command" matches any
    std::set<std::string> always, sometimes;
};

std::vector<Shape> documentedShapes()
{
    std::ifstream in(TOLVAN_JSON_DOC);
    std::vector<Shape> shapes;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("### ", 0) == 0) {
            shapes.push_back({line.substr(4), {}, {}, {}});
        } else if (!shapes.empty() && line.rfind("Commands: ", 0) == 0) {
            std::stringstream list(line.substr(10));
            for (std::string c; std::getline(list, c, ',');)
                shapes.back().commands.insert(c.substr(c.find_first_not_of(' ')));
        } else if (!shapes.empty() && line.rfind("- `", 0) == 0) {
            const std::string field = line.substr(3, line.find('`', 3) - 3);
            (line.find("(sometimes)") != std::string::npos ? shapes.back().sometimes : shapes.back().always).insert(field);
        }
    }
    return shapes;
}

// Empty when some documented shape fits; else why none does.
std::string mismatch(const std::vector<Shape>& shapes, const std::string& command, const nlohmann::json& j)
{
    const std::string event = j.contains("event") ? j["event"].get<std::string>() : "(object)";
    std::string why = "no shape for " + event + " of " + command;
    for (const Shape& s : shapes) {
        if (s.event != event || (!s.commands.count(command) && !s.commands.count("every command")))
            continue;
        std::string problem;
        for (const auto& [key, value] : j.items())
            if (key != "event" && !s.always.count(key) && !s.sometimes.count(key))
                problem += " undocumented " + key;
        for (const std::string& key : s.always)
            if (key != "event" && !j.contains(key))
                problem += " missing " + key;
        if (problem.empty())
            return {};
        why = event + " of " + command + ":" + problem;
    }
    return why;
}

std::string newestBackupId(const std::string& folder)
{
    std::string newest;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        newest = std::max(newest, e.path().string());
    const auto info = newest.empty() ? std::nullopt : tolvan::readBackupInfo(newest);
    return info ? info->id : "none";
}

class JsonDoc : public tolvan::testing::ToolTest {
protected:
    JsonDoc() : ToolTest("json") {}
    void SetUp() override
    {
        radio.setSerial("TVN0012345");
        ToolTest::SetUp();
    }
};

TEST_F(JsonDoc, EveryCommandsOutputIsDocumented)
{
    const std::vector<Shape> shapes = documentedShapes();
    ASSERT_GE(shapes.size(), 10u) << "docs/json.md not read";
    const std::string archive = oneRecordArchive(0x1000, 32, 0x5A);
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", dir + "/data"}, {"XDG_CONFIG_HOME", dir + "/config"},
                                                 {"TOLVAN_COM1", radio.devicePath()}};
    const std::string d = radio.devicePath();
    const struct {
        std::string command;
        std::vector<std::string> args;
    } runs[] = {
        {"check", {"check", archive}},
        {"check", {"check", dir + "/missing.tvn"}},
        {"port", {"port"}},
        {"port set", {"port", "set", "1"}},
        {"port list", {"port", "list"}},
        {"serial read", {"-d", d, "serial", "read"}},
        {"serial write", {"-d", d, "serial", "write", "TVN0012345"}},
        {"tempcomp read", {"-d", d, "tempcomp", "read"}},
        {"tempcomp write", {"-d", d, "tempcomp", "write", "0012ABCD"}},
        {"program", {"-d", d, "program", archive}},
        {"verify", {"-d", d, "verify", archive}},
        {"backup", {"-d", d, "backup", archive, dir + "/saved.tvn"}},
        {"backups", {"backups"}},
        {"restore", {"-d", d, "-d", dir + "/gone", "restore", "--force", dir + "/saved.tvn"}},
        {"backups prune", {"backups", "prune", "--keep", "1", "--dry-run"}},
        {"backups prune", {"backups", "prune", "--keep", "1"}},
        {"backups export", {"backups", "export", "@newest", dir + "/exported.tvn"}},
        {"doctor", {"doctor"}},
        {"config", {"config"}},
        {"serial read", {"--bogus", "serial", "read"}},
    };
    std::set<std::string> seen;
    for (const auto& run : runs) {
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), run.args.begin(), run.args.end());
        // The id of the backup that prune kept, known only once it was taken.
        for (std::string& a : args)
            if (a == "@newest")
                a = newestBackupId(dir + "/data/tolvan/backups/TVN0012345");
        const RunResult out = runTool(TOLVAN_CLI, args, dir, env);
        EXPECT_FALSE(out.out.empty()) << run.command << ": " << out.err;
        std::stringstream lines(out.out);
        for (std::string line; std::getline(lines, line);) {
            const auto j = nlohmann::json::parse(line, nullptr, false);
            ASSERT_FALSE(j.is_discarded()) << run.command << ": not JSON: " << line;
            EXPECT_EQ(mismatch(shapes, run.command, j), "") << line;
            seen.insert(j.contains("event") ? j["event"].get<std::string>() : "(object)");
        }
    }
    // The history is an array of rows, not JSON Lines.
    const RunResult history = runTool(TOLVAN_CLI, {"history", "--format", "json"}, dir, env);
    const auto rows = nlohmann::json::parse(history.out, nullptr, false);
    ASSERT_TRUE(rows.is_array() && !rows.empty()) << history.out;
    for (auto row : rows) {
        row["event"] = "(history row)";
        EXPECT_EQ(mismatch(shapes, "history", row), "") << row.dump();
        seen.insert("(history row)");
    }
    for (const Shape& s : shapes)
        EXPECT_TRUE(seen.count(s.event)) << "documented but never printed: " << s.event;
}

}  // namespace
