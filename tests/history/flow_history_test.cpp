// The shared flows record alike for every user interface: the desktop's
// program form, Temp Comp with the value its window read before, and a
// radio that fails; the recorded row never changes the flow's result.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "archive/archive_check.h"
#include "archive/file_module.h"
#include "history/store.h"
#include "history_fixture.h"
#include "service/flow_history.h"
#include "sim/simulated_radio.h"

using namespace tolvan;
using namespace tolvan::testing;

namespace {

TEST(RecordedFlows, EachFlowLeavesTheRowItsInterfaceKnows)
{
    TempFolder folder;
    const history::Location where = locationFor(EngineKind::Sqlite, folder.path());
    history::Recorder recorder(where);
    std::vector<std::string> warnings;
    FlowHistory history(recorder, HistoryContext{"tolvan_ide", "R01.04.00", ""},
                        [&](const std::string& w) { warnings.push_back(w); });
    sim::SimulatedRadio radio;
    radio.start();
    radio.setTempComp(0x00ABCDEFu);

    ArchiveRecord rec;
    rec.address = 0x2000;
    rec.length = 16;
    rec.data.assign(16, 0x33);
    const std::string path = folder.path() + "/a.tvn";
    std::ofstream(path, std::ios::binary) << formatArchive({rec});
    fileModule loaded;
    ASSERT_TRUE(loaded.openForRead(path.c_str()));
    loaded.readAll();  // true only for a file that fills the whole buffer

    SilentReporter reporter;
    RecordedFlows flows(reporter, deviceConnection(radio.devicePath()), &history);
    EXPECT_TRUE(flows.programCodeplug(loaded, path).ok());
    radioStorage storage;
    EXPECT_TRUE(flows.readTempComp(storage).ok());
    EXPECT_TRUE(flows.writeTempComp("00abcdf0", "00ABCDEF").ok());
    radio.stop();
    const FlowResult gone = flows.readSerialNumber();
    EXPECT_FALSE(gone.ok());

    const auto rows = history::openStore(where)->query({});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].command, "program");
    EXPECT_EQ(rows[3].program, "tolvan_ide");
    EXPECT_EQ(rows[3].archivePath, path);
    EXPECT_EQ(rows[3].archiveBytes, static_cast<std::int64_t>(readFile(path).size()));
    EXPECT_EQ(rows[3].outcome, history::kSucceeded);
    EXPECT_EQ(rows[2].tempCompBefore, "00ABCDEF");
    EXPECT_EQ(rows[1].tempCompBefore, "00ABCDEF");
    EXPECT_EQ(rows[1].tempCompAfter, "00ABCDF0");
    EXPECT_EQ(rows[0].command, "serial-read");
    EXPECT_EQ(rows[0].outcome, history::kRefused);
    EXPECT_EQ(rows[0].errorCode, gone.errorCode);
    EXPECT_FALSE(rows[0].cause.empty());
    EXPECT_TRUE(warnings.empty());
}

// A connection on the COM port of com.ini that cannot be opened: its row and
// cause name the port its run settled on, although com.ini no longer names
// it, while another run, which never read com.ini, has no port at all.
TEST(RecordedFlows, ComIniPortThatCannotBeOpenedIsNamedAsItsRunSettledIt)
{
    TempFolder folder;
    const std::string savedDirectory = workingDirectory();
    workingDirectory() = folder.path();
    const std::string missing = folder.path() + "/no-such-tty";
    setenv("TOLVAN_COM2", missing.c_str(), 1);
    ASSERT_TRUE(fileModule().writeComPortId(2));
    const history::Location where = locationFor(EngineKind::Sqlite, folder.path());
    history::Recorder recorder(where);
    std::vector<std::string> warnings;
    FlowHistory history(recorder, HistoryContext{"tolvan_ide", "R01.04.00", ""},
                        [&](const std::string& w) { warnings.push_back(w); });
    SilentReporter reporter;
    const ConnectionFactory run = comIniConnection();
    const FlowResult first = RecordedFlows(reporter, run, &history).readSerialNumber();
    std::filesystem::remove(folder.path() + "/com.ini");
    const FlowResult again = RecordedFlows(reporter, run, &history).readSerialNumber();
    const FlowResult otherRun = RecordedFlows(reporter, comIniConnection(), &history).readSerialNumber();
    unsetenv("TOLVAN_COM2");
    workingDirectory() = savedDirectory;

    EXPECT_EQ(first.outcome, FlowResult::Outcome::Refused);
    EXPECT_EQ(first.comPort, 2);
    EXPECT_EQ(again.comPort, 2) << "com.ini gone: the port its run read last";
    EXPECT_EQ(otherRun.comPort, 0);
    const auto rows = history::openStore(where)->query({});
    ASSERT_EQ(rows.size(), 3u);
    // Three runs may share one millisecond, so the rows are told apart by what they say, not by order.
    std::size_t onMissing = 0, noComIni = 0;
    for (const history::Record& row : rows) {
        SCOPED_TRACE(row.cause);
        if (row.device == missing) {
            ++onMissing;
            EXPECT_NE(row.cause.find("on " + missing), std::string::npos);
        } else {
            ++noComIni;
            EXPECT_NE(row.cause.find("there is no com.ini in " + folder.path()), std::string::npos);
        }
    }
    EXPECT_EQ(onMissing, 2u) << "the first run and its second try, com.ini gone";
    EXPECT_EQ(noComIni, 1u) << "the other run, which never read com.ini";
    EXPECT_TRUE(warnings.empty());
}

}  // namespace
