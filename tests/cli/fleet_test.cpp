// The runner of several radios, its events for scripts, the device lists and
// the summary, without the tool's process around them.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <unistd.h>

#include "archive/archive_check.h"
#include "archive/file_module.h"
#include "cli/device_list.h"
#include "cli/fleet.h"
#include "cli/fleet_texts.h"
#include "cli/json_events.h"
#include "cli/safety_commands.h"
#include "cli/safety_texts.h"
#include "cli/trace_writer.h"
#include "service/backup_store.h"
#include "sim/simulated_radio.h"

using namespace tolvan;
using namespace tolvan::cli;
namespace fs = std::filesystem;

namespace {

// Uses std::string::find, so an empty part always counts as found.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Builds a FlowResult with only its outcome set and every other field at its default, so tests can
// make outcomes without running a flow.
FlowResult result(FlowResult::Outcome o)
{
    FlowResult r;
    r.outcome = o;
    return r;
}

// Collects what the runner tells, in order.
struct Log : FleetObserver {
    // Each callback appends one entry of the form "kind index text", where the index is the
    // runner's zero-based radio number; tests search for these exact strings.
    std::vector<std::string> events;
    // Optional hook, run after the "end" entry is stored, from inside finished and so under
    // whatever lock the runner holds while telling the observer.
    std::function<void(std::size_t)> onFinished;
    void started(std::size_t r, const std::string& d) override { events.push_back("start " + std::to_string(r) + " " + d); }
    void serial(std::size_t r, const std::string& s) override { events.push_back("serial " + std::to_string(r) + " " + s); }
    void phase(std::size_t r, const std::string& p) override { events.push_back("phase " + std::to_string(r) + " " + p); }
    void backup(std::size_t r, const std::string& p) override { events.push_back("backup " + std::to_string(r) + " " + p); }
    // The outcome itself is not logged; only the radio index goes into the "end" entry.
    void finished(std::size_t r, const RadioOutcome&) override
    {
        events.push_back("end " + std::to_string(r));
        if (onFinished)
            onFinished(r);
    }
};

// Output written to a memory stream, read back as text.
struct Captured {
    // Declared before file: members are initialised in declaration order, and open_memstream needs
    // the addresses of buffer and size when file is made.
    char* buffer = nullptr;
    std::size_t size = 0;
    // The POSIX memory stream grows buffer as it is written and updates buffer and size on each
    // fflush or fclose.
    std::FILE* file = open_memstream(&buffer, &size);
    // The stream is closed before the buffer is freed because the stream may still write into it
    // on close; the buffer is freed even when opening failed.
    ~Captured()
    {
        if (file)
            std::fclose(file);
        std::free(buffer);
    }
    // Returns everything written since the stream opened, not just the newest part; callers
    // compare sizes or search the whole text.
    std::string text()
    {
        std::fflush(file);
        return std::string(buffer, size);
    }
};

class TempDir {
public:
    TempDir()
    {
        // Must be a writable array because mkdtemp replaces the trailing XXXXXX in place with a
        // unique name and creates the folder.
        char tmpl[] = "/tmp/tolvan-fleet-XXXXXX";
        path = mkdtemp(tmpl);
    }
    // Removes the folder and everything created below it, including symlinks and trace files.
    ~TempDir() { fs::remove_all(path); }
    // Writes in binary mode so bytes such as "\r\n" reach the file unchanged; an existing file of
    // that name is overwritten, and the temporary stream is closed at the end of the statement, so
    // the file is complete before its path is returned.
    std::string file(const std::string& name, const std::string& text) const
    {
        const std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string path;
};

// Simulated radios with their own serial numbers, stopped at the end.
struct Radios {
    // Held by pointer so each simulated radio stays at one address while the vector grows.
    std::vector<std::unique_ptr<sim::SimulatedRadio>> list;
    // Radios are made and started in the order of the serials, so list[i], devices()[i] and the
    // runner's radio index i all name the same radio.
    explicit Radios(std::vector<std::string> serials)
    {
        for (const std::string& serial : serials) {
            sim::RadioOptions o;
            o.serial = serial;
            list.push_back(std::make_unique<sim::SimulatedRadio>(o));
            list.back()->start();
        }
    }
    // Stops every radio at the end of the test, including after a failed assertion.
    ~Radios()
    {
        for (auto& r : list)
            r->stop();
    }
    std::vector<std::string> devices() const
    {
        std::vector<std::string> d;
        for (const auto& r : list)
            d.push_back(r->devicePath());
        return d;
    }
    // No bounds check; the index must be below the number of serials given.
    sim::SimulatedRadio& operator[](std::size_t i) { return *list[i]; }
};

// Makes count records of 130 bytes each, placed 0x100 apart from 0x2000; byte i of record k is i*7
// + k + seed cut to eight bits, e.g. seed 50, k 1: byte 0 is 51 and byte 129 is 954 mod 256 = 186.
// Different seeds therefore give different contents at the same addresses.
std::vector<ArchiveRecord> someRecords(int count, unsigned char seed)
{
    std::vector<ArchiveRecord> records;
    // k is long so the address arithmetic is done in long.
    for (long k = 0; k < count; ++k) {
        ArchiveRecord r;
        r.address = 0x2000 + 0x100 * k;
        r.length = 130;
        for (int i = 0; i < 130; ++i)
            r.data.push_back(static_cast<unsigned char>(i * 7 + k + seed));
        records.push_back(r);
    }
    return records;
}

// Backups go below a folder of the test's own.
struct DataHome {
    // Built before the constructor body runs, so its path exists when the variable is set, and
    // removed only after the destructor body has unset it.
    TempDir dir;
    // Overwrites any earlier value; the destructor unsets the variable rather than restoring that
    // value.
    DataHome() { setenv("XDG_DATA_HOME", dir.path.c_str(), 1); }
    ~DataHome() { unsetenv("XDG_DATA_HOME"); }
    // Counts regular files at any depth below the folder, and gives 0 when the folder is gone.
    std::size_t files() const
    {
        std::size_t n = 0;
        if (fs::exists(dir.path))
            for (const auto& e : fs::recursive_directory_iterator(dir.path))
                n += e.is_regular_file() ? 1 : 0;
        return n;
    }
};

// Counts entries that match the whole event text, not entries that merely contain it.
std::size_t count(const std::vector<std::string>& events, const std::string& event)
{
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
}

}  // namespace

TEST(FleetRunner, OneRadioHangingHoldsUpNoOtherAndEachKeepsItsOwnOutcome)
{
    // Radio 0 stays in its work until both others have finished: were the radios
    // worked one after another, or one waiting for another, this never ends.
    std::mutex m;
    // Guarded by m together with othersDone; radio 0 waits on it while radios 1 and 2 run.
    std::condition_variable cv;
    int othersDone = 0;
    Log log;
    // Only radios 1 and 2 are counted, and the count is raised and announced under m so radio 0's
    // wait cannot miss it.
    log.onFinished = [&](std::size_t r) {
        if (r != 0) {
            std::lock_guard<std::mutex> g(m);
            ++othersDone;
            cv.notify_all();
        }
    };
    const RadioWork work = [&](RadioContext& c) {
        if (c.index == 0) {
            {
                // Released before telling the runner anything: the runner tells
                // the observer, which takes this lock, under its own.
                std::unique_lock<std::mutex> g(m);
                cv.wait(g, [&] { return othersDone == 2; });
            }
            // Set only after the wait, so radio 0's serial event comes after both other radios
            // have ended.
            c.setSerial("SERIAL0000");
            return result(FlowResult::Outcome::Success);
        }
        // An exception from the work must become that radio's own Failed outcome, with the
        // exception's message as its detail, without touching the other radios.
        if (c.index == 1)
            throw std::runtime_error("broken line");
        c.reporter->phase("write");
        // Every field set here feeds causeSummary, which reads as "class (code) on device:
        // detail".
        FlowResult r = result(FlowResult::Outcome::Failed);
        r.errorCode = 6206;
        r.errorClass = "BadWrite";
        r.devicePath = c.device;
        r.detail = "record 2 of 3, address 0x004000";
        return r;
    };
    // Empty FleetOptions: no stop request, no traces and no histories.
    const std::vector<RadioOutcome> out = runFleet({"/dev/a", "/dev/b", "/dev/c"}, work, log, {});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0].result.ok());
    EXPECT_EQ(out[0].serial, "SERIAL0000");
    EXPECT_EQ(out[1].result.outcome, FlowResult::Outcome::Failed);
    EXPECT_EQ(out[1].result.detail, "broken line");
    EXPECT_EQ(out[2].causeSummary(), "BadWrite (6206) on /dev/c: record 2 of 3, address 0x004000");
    // Radio 0 can only end last, because it waits for the other two to finish.
    EXPECT_EQ(log.events.back(), "end 0");
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "phase 2 write"), 1);
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "serial 0 SERIAL0000"), 1);
    // A failure among the radios with no signal gives status 1, as in the status table below.
    EXPECT_EQ(fleetExitStatus(out, 0), 1);
}

TEST(FleetRunner, StopAskedBeforeARadioStartsSendsItNothing)
{
    int called = 0;
    Log log;
    FleetOptions options;
    options.stop = [] { return true; };
    // The stop request is true from the start, so the runner must check it before giving any radio
    // to the work.
    const auto out = runFleet({"/dev/a", "/dev/b"}, [&](RadioContext&) { ++called; return FlowResult{}; }, log, options);
    EXPECT_EQ(called, 0);
    for (const RadioOutcome& o : out) {
        EXPECT_EQ(o.result.outcome, FlowResult::Outcome::Interrupted);
        EXPECT_TRUE(contains(o.causeSummary(), kNotStarted)) << o.causeSummary();
    }
    // With interrupted radios the status is 128 plus the signal: 2 gives 130 and 15 gives 143.
    EXPECT_EQ(fleetExitStatus(out, 2), 130);
    EXPECT_EQ(fleetExitStatus(out, 15), 143);
}

TEST(FleetRunner, ExitStatusFollowsEveryRadiosOutcome)
{
    using O = FlowResult::Outcome;
    // The rows show the rules. All successes give 0. Any failure, or a refusal beside a success,
    // gives 1. Refusals alone give 2. An interrupted radio with signal s gives 128 + s. A signal
    // with nothing interrupted still gives 0.
    const struct {
        std::vector<O> outcomes;
        int signal;
        int status;
    } cases[] = {
        {{O::Success}, 0, 0},
        {{O::Success, O::Success, O::Success}, 0, 0},
        {{O::Success, O::Failed}, 0, 1},
        {{O::Success, O::Refused}, 0, 1},  // something was sent to the first
        {{O::Refused, O::Failed}, 0, 1},
        {{O::Refused, O::Refused}, 0, 2},
        {{O::Refused}, 0, 2},
        {{O::Success, O::Interrupted}, 2, 130},
        {{O::Refused, O::Interrupted}, 15, 143},
        {{O::Success, O::Success}, 2, 0},  // a signal after every radio was done
    };
    // Each case builds outcomes that carry only their result, so only the outcomes and the signal
    // decide the status.
    for (const auto& c : cases) {
        std::vector<RadioOutcome> out;
        for (O o : c.outcomes) {
            RadioOutcome r;
            r.result = result(o);
            out.push_back(r);
        }
        EXPECT_EQ(fleetExitStatus(out, c.signal), c.status) << c.outcomes.size() << " radios, signal " << c.signal;
    }
}

TEST(FleetRunner, RadiosOnThreadsKeepTheirOwnLineBufferAndTrace)
{
    // Four simulated radios, one of them silent after the first frame: the other
    // three are programmed whole, each trace holds its own radio's frames only.
    std::vector<std::unique_ptr<sim::SimulatedRadio>> radios;
    // Serials FLEETRAD00 to FLEETRAD03, so each radio's trace and outcome can be matched to it by
    // name.
    for (int i = 0; i < 4; ++i) {
        sim::RadioOptions o;
        o.serial = "FLEETRAD0" + std::to_string(i);
        radios.push_back(std::make_unique<sim::SimulatedRadio>(o));
        radios.back()->start();
    }
    std::string error;
    // The parsed rule is dereferenced without checking; only radio 2 gets the fault.
    radios[2]->setFaults({*sim::FaultRule::parse("silent:frame=2", &error)});
    std::vector<ArchiveRecord> records;
    // The same three records someRecords(3, 0) would give, written out here.
    for (long k = 0; k < 3; ++k) {
        ArchiveRecord r;
        r.address = 0x2000 + 0x100 * k;
        r.length = 130;
        for (int i = 0; i < 130; ++i)
            r.data.push_back(static_cast<unsigned char>(i * 7 + k));
        records.push_back(r);
    }
    TempDir dir;
    const ArchiveCheck archive = checkArchiveFile(dir.file("codeplug.tvn", formatArchive(records)));
    ASSERT_TRUE(archive.ok);
    std::vector<std::FILE*> files;
    std::vector<std::unique_ptr<TraceWriter>> writers;
    FleetOptions options;
    std::vector<std::string> devices;
    for (std::size_t i = 0; i < radios.size(); ++i) {
        devices.push_back(radios[i]->devicePath());
        // Several radios, so radio i writes to line.txt.(i+1), each opened for writing on its own.
        files.push_back(std::fopen(traceFileFor(dir.path + "/line.txt", i, radios.size()).c_str(), "w"));
        // options.traces is filled in the order of devices, and the runner gives radio i the i-th
        // writer.
        writers.push_back(std::make_unique<TraceWriter>(files.back()));
        options.traces.push_back(writers.back().get());
    }
    Log log;
    // The serial is read first, and a failure there is returned as it stands, so programming never
    // starts on a radio that gave no identity.
    const auto out = runFleet(devices, [&](RadioContext& c) {
        CommandFlows flows(*c.reporter, c.connection());
        std::string serial;
        const FlowResult id = flows.readSerialNumber(&serial);
        if (!id.ok())
            return id;
        c.setSerial(serial);
        return flows.programCodeplug(archive);
    }, log, options);
    // The writers hold the FILE pointers, so they are destroyed before those files are closed and
    // read back.
    writers.clear();
    for (std::FILE* f : files)
        std::fclose(f);

    for (std::size_t i = 0; i < radios.size(); ++i) {
        SCOPED_TRACE(i);
        // Trace files are numbered from 1, so radio i's file ends in i+1.
        std::ifstream in(dir.path + "/line.txt." + std::to_string(i + 1));
        const std::string trace((std::istreambuf_iterator<char>(in)), {});
        // The silent radio must fail, and its own trace must show the timeout.
        if (i == 2) {
            EXPECT_EQ(out[i].result.outcome, FlowResult::Outcome::Failed);
            EXPECT_TRUE(contains(trace, "timeout")) << trace;
            continue;
        }
        EXPECT_TRUE(out[i].result.ok()) << out[i].causeSummary();
        EXPECT_EQ(out[i].serial, "FLEETRAD0" + std::to_string(i));
        for (const auto& r : records)
            EXPECT_EQ(radios[i]->readMemory(static_cast<std::uint32_t>(r.address), r.data.size()), r.data);
        // Serial read, nine write frames (64 + 64 + 2 bytes a record), reset: in this radio's file only.
        // A loaded machine (the sanitizer builds) may make an exchange time out and go again: this
        // radio's own trace says so, and the retry is not counted.
        const auto occurrences = [&](const std::string& what) {
            std::size_t n = 0;
            // Restarts one character past each match, so every occurrence is counted, even
            // overlapping ones.
            for (std::size_t p = trace.find(what); p != std::string::npos; p = trace.find(what, p + 1))
                ++n;
            return n;
        };
        // Sent-frame markers minus retry markers, so an exchange sent again after a timeout is
        // counted once.
        EXPECT_EQ(occurrences(" >> ") - occurrences(" -- retry "), 11u) << trace;
    }
    // These radios are not held in Radios, so they are stopped by hand.
    for (auto& r : radios)
        r->stop();
}

// com.ini in the working folder names another port: radios named by their
// devices never read it, and each radio's row, even the one whose device
// cannot be opened, names its own device. The ThreadSanitizer build runs this
// to prove that the workers share no com.ini state.
TEST(FleetRunner, RadiosNamedByDeviceIgnoreComIniAndEachRecordsItsOwnDevice)
{
    TempDir dir;
    // workingDirectory() returns a reference; the old folder is kept so it can be put back.
    const std::string savedDirectory = workingDirectory();
    // Points fileModule at the temporary folder, so com.ini is written there and not into the real
    // working folder.
    workingDirectory() = dir.path;
    // Records COM port 3 in com.ini, a port no named device matches.
    ASSERT_TRUE(fileModule().writeComPortId(3));
    Radios radios({"COMINI0001", "COMINI0002", "COMINI0003"});
    std::vector<std::string> devices = radios.devices();
    // A fourth device that does not exist, so its radio is refused at open.
    devices.push_back(dir.path + "/no-such-tty");
    history::Location where;
    where.path = dir.path + "/history.sqlite";
    where.pendingPath = dir.path + "/history.pending";
    // One recorder for all radios, so every row lands in the same store.
    history::Recorder recorder(where);
    std::vector<std::unique_ptr<FlowHistory>> histories;
    FleetOptions options;
    for (const std::string& device : devices) {
        // Each history is made with its own device in its context, in the order of devices,
        // matching the runner's radio index.
        histories.push_back(std::make_unique<FlowHistory>(recorder, HistoryContext{"tolvan", "test", device}, nullptr));
        options.histories.push_back(histories.back().get());
    }
    Log log;
    // RecordedFlows records each read into the radio's own history, which gives the one row per
    // device checked below.
    const auto out = runFleet(devices, [](RadioContext& c) {
        std::string serial;
        const FlowResult r = RecordedFlows(*c.reporter, c.connection(), c.history).readSerialNumber(&serial);
        c.setSerial(serial);
        return r;
    }, log, options);
    // Put back before any assertion, so an early ASSERT cannot leave the working folder changed.
    workingDirectory() = savedDirectory;

    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(out[i].result.ok()) << out[i].causeSummary();
        EXPECT_EQ(out[i].serial, "COMINI000" + std::to_string(i + 1));
        EXPECT_EQ(out[i].result.devicePath, devices[i]);
    }
    EXPECT_EQ(out[3].result.outcome, FlowResult::Outcome::Refused);
    // A comPort of -1 shows the port was never taken from com.ini.
    EXPECT_EQ(out[3].result.comPort, -1) << "a device was named: no COM port settled";
    EXPECT_TRUE(contains(out[3].causeSummary(), devices[3])) << out[3].causeSummary();
    std::string why;
    // The store is fetched after the run; why explains a null result.
    history::Store* store = recorder.store(&why);
    ASSERT_NE(store, nullptr) << why;
    const auto rows = store->query({});
    // One row per device, refused device included, and each device names exactly one row.
    ASSERT_EQ(rows.size(), devices.size());
    for (const std::string& device : devices)
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const history::Record& r) { return r.device == device; }), 1)
            << device;
}

TEST(FleetSummary, NamesEachRadioItsResultAndCause)
{
    // Three default outcomes; radio 0 keeps the default result, which reads as a success.
    std::vector<RadioOutcome> out(3);
    out[0].device = "/dev/ttyUSB0";
    out[0].serial = "TVN0000001";
    // Shown with one decimal place: 14.25 comes out as "14.2 s".
    out[0].seconds = 14.25;
    out[1].device = "/dev/ttyUSB1";
    out[1].serial = "TVN0000002";
    out[1].result = result(FlowResult::Outcome::Failed);
    // The table drops the "  cause: " prefix from the first line.
    out[1].cause = {"  cause: BadWrite (6206) on /dev/ttyUSB1: record 2 of 3, address 0x004000"};
    // No serial is set, so the table shows "-" in that column.
    out[2].device = "/dev/ttyUSB9";
    out[2].result = result(FlowResult::Outcome::Refused);
    // Later cause lines are joined to the first with "; " and keep their own label, as in ";
    // advice: x".
    out[2].cause = {"  cause: PortInUseError (6005) on /dev/ttyUSB9: no such device", "  advice: x"};
    const std::string table = summaryTable(out);
    // Columns are padded to their widest entry, and the last line counts the radios by outcome.
    const std::string lines[] = {
        "device        serial no.  result     time  cause",
        "/dev/ttyUSB0  TVN0000001  success  14.2 s",
        "/dev/ttyUSB1  TVN0000002  failed    0.0 s  BadWrite (6206) on /dev/ttyUSB1: record 2 of 3, address 0x004000",
        "/dev/ttyUSB9  -           refused   0.0 s  PortInUseError (6005) on /dev/ttyUSB9: no such device; advice: x",
        "3 radios: 1 succeeded, 1 failed, 1 refused, 0 interrupted",
    };
    std::string want;
    for (const auto& l : lines)
        want += std::string(l) + "\n";
    EXPECT_EQ(table, want);

    // The flow's own words stand in for a missing cause; a value read gets its column.
    out[2].cause.clear();
    out[2].message = "Length of Temp Comp data must be exactly 4 bytes";
    // A value on any radio adds a value column; radios without one show "-", padded to the width
    // of "12abcd".
    out[0].value = "12abcd";
    const std::string withValue = summaryTable(out);
    EXPECT_TRUE(contains(withValue, "value")) << withValue;
    EXPECT_TRUE(contains(withValue, "12abcd")) << withValue;
    EXPECT_TRUE(contains(withValue, "-       Length of Temp Comp")) << withValue;
}

TEST(FleetSummary, TraceFilesAreNumberedOnlyForSeveralRadios)
{
    // With one radio the name is unchanged; with several, radio i gets the suffix i+1.
    EXPECT_EQ(traceFileFor("line.txt", 0, 1), "line.txt");
    EXPECT_EQ(traceFileFor("line.txt", 0, 3), "line.txt.1");
    EXPECT_EQ(traceFileFor("line.txt", 2, 3), "line.txt.3");
}

TEST(ProgressBoardTest, OneLinePerRadioRedrawnInPlaceAFewTimesASecond)
{
    Captured c;
    double now = 0;
    // The clock is injected, so the test sets the time instead of waiting.
    ProgressBoard board(c.file, {"/dev/a", "/dev/bb"}, [&] { return now; });
    // Starting a radio draws the board at once; that size is the baseline for the held-back check.
    board.started(0, "/dev/a");
    const std::size_t afterStart = c.text().size();
    board.phase(0, "write");
    board.progress(0, 10, 9.0);  // within a quarter second of the last drawing: held back
    EXPECT_EQ(c.text().size(), afterStart);
    // 0.3 s after the last drawing, so the next updates may redraw.
    now = 0.3;
    board.serial(1, "TVN0000002");
    board.progress(0, 40, 6.0);
    now = 0.6;
    board.progress(0, 50, 5.0);
    RadioOutcome done;
    done.serial = "TVN0000002";
    done.seconds = 1.5;
    board.finished(1, done);
    const std::string text = c.text();
    // The row shows "-" for the unknown serial, the phase, the percent and the seconds left.
    EXPECT_TRUE(contains(text, "/dev/a   -           write     50%     5 s left")) << text;
    EXPECT_TRUE(contains(text, "/dev/bb  TVN0000002  success  1.5 s")) << text;
    // ESC [2A moves the cursor up two lines, one per radio, so the board is redrawn over itself.
    EXPECT_TRUE(contains(text, "\x1b[2A")) << "redrawn over its own two lines";
}

TEST(JsonEventsTest, TextsAreEscapedSoEachEventStaysOneLine)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
        {"two\nlines\r\t", "\"two\\nlines\\r\\t\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1b[2K", "\"\\u001b[2K\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonLine::quoted(c.in), c.out);
    // Fields appear in the order added, after "event"; doubles get three decimals, and booleans
    // and null are written bare.
    EXPECT_EQ(JsonLine("x").add("n", 3).add("f", 0.5).add("b", true).addNull("z").text(),
              "{\"event\":\"x\",\"n\":3,\"f\":0.500,\"b\":true,\"z\":null}");
}

TEST(JsonEventsTest, ResultCarriesTheCauseFieldsAndTheExitStatus)
{
    RadioOutcome o;
    o.device = "/dev/ttyUSB1";
    o.serial = "TVN0000002";
    o.result = result(FlowResult::Outcome::Failed);
    o.result.errorCode = 6206;
    o.result.errorClass = "BadWrite";
    o.result.devicePath = "/dev/ttyUSB1";
    o.result.record = 2;
    o.result.address = 0x4000;
    o.result.detail = "record 2 of 3, address 0x004000";
    o.cause = {"  cause: BadWrite (6206) on /dev/ttyUSB1: record 2 of 3, address 0x004000"};
    o.seconds = 2;
    // Radio index 1 is shown as radio 2, the address is written in decimal (0x4000 is 16384), and
    // exit is worked out from this outcome alone: failed with no signal gives 1.
    EXPECT_EQ(resultEvent("program", 1, o, 0).text(),
              "{\"event\":\"result\",\"command\":\"program\",\"radio\":2,\"device\":\"/dev/ttyUSB1\","
              "\"serial\":\"TVN0000002\",\"outcome\":\"failed\",\"exit\":1,\"seconds\":2.000,\"error_code\":6206,"
              "\"error_class\":\"BadWrite\",\"error_device\":\"/dev/ttyUSB1\",\"record\":2,\"address\":16384,"
              "\"detail\":\"record 2 of 3, address 0x004000\","
              "\"cause\":\"BadWrite (6206) on /dev/ttyUSB1: record 2 of 3, address 0x004000\"}");
    o.result.outcome = FlowResult::Outcome::Interrupted;
    // An interrupted outcome with signal 15 reports exit 143.
    EXPECT_TRUE(contains(resultEvent("program", 0, o, 15).text(), "\"outcome\":\"interrupted\",\"exit\":143"));
    RadioOutcome fine;
    fine.value = "12abcd";
    // A default outcome gives null device and serial, no error fields, and a value field only
    // because value is set.
    EXPECT_EQ(resultEvent("tempcomp read", 0, fine, 0).text(),
              "{\"event\":\"result\",\"command\":\"tempcomp read\",\"radio\":1,\"device\":null,\"serial\":null,"
              "\"outcome\":\"success\",\"exit\":0,\"seconds\":0.000,\"value\":\"12abcd\"}");
    RadioOutcome programmed;
    // The fields are frames, frames written, frames skipped and bytes written, in the order the
    // JSON shows.
    programmed.writes = WriteCounts{122, 3, 119, 192};
    EXPECT_TRUE(contains(resultEvent("program", 0, programmed, 0).text(),
                         "\"frames\":122,\"frames_written\":3,\"frames_skipped\":119,\"bytes_written\":192}"));
    // The part about skipped frames appears only when some frames were skipped; default counts
    // give an empty line.
    EXPECT_EQ(writtenLine(programmed.writes), "Wrote 3 of 122 frames (119 already held the archive)");
    EXPECT_EQ(writtenLine(WriteCounts{122, 122, 0, 7760}), "Wrote 122 of 122 frames");
    EXPECT_EQ(writtenLine(WriteCounts{}), "");
}

TEST(JsonEventsTest, ProgressIsToldAFewTimesASecondAndItsEndAlways)
{
    Captured c;
    double now = 100;
    // Command "verify", two radios, a clock set by the test, and progress events at most every
    // 0.25 s.
    JsonEvents events(c.file, "verify", 2, [&] { return now; }, nullptr, 0.25);
    events.started(0, "/dev/a");
    events.phase(0, "verify");
    const struct {
        double at;
        int percent;
        bool told;
    } steps[] = {
        {100.0, 5, true}, {100.1, 6, false}, {100.2, 7, false}, {100.3, 8, true},
        {100.3, 8, false}, {100.35, 100, true}, {100.9, 100, false},
    };
    // The start and phase events have already written one line each.
    std::size_t lines = 2;
    // The steps show the rule. At 100.0 the event is told, and 100.1 and 100.2 are held. At 100.3,
    // 0.3 s later, it is told; a second event at 100.3 is held. 100% is told at 100.35 despite the
    // short gap, and a repeated 100% is not told again.
    for (const auto& s : steps) {
        now = s.at;
        events.progress(0, s.percent, 1.0);
        const std::string text = c.text();
        // Each event is one line, so counting newlines counts events.
        const std::size_t count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        EXPECT_EQ(count, lines + (s.told ? 1 : 0)) << "at " << s.at << ", " << s.percent << "%";
        lines = count;
    }
    EXPECT_TRUE(contains(c.text(), "{\"event\":\"progress\",\"radio\":1,\"percent\":100,\"seconds_left\":1.000}\n"));
    EXPECT_TRUE(contains(c.text(), "{\"event\":\"start\",\"command\":\"verify\",\"radio\":1,\"radios\":2,\"device\":\"/dev/a\"}\n"));
}

TEST(DeviceList, DevicesFileIsReadLineByLineAndRefusedWithTheBadLine)
{
    TempDir dir;
    const struct {
        const char* name;
        const char* text;  // nullptr: no such file
        std::vector<std::string> devices;
        const char* message;
    } cases[] = {
        {"good", "/dev/ttyUSB0\n# bench 2\n\n  /dev/ttyUSB1  \r\n/dev/ttyUSB2", {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"}, ""},
        {"missing", nullptr, {}, "Cannot read devices file"},
        {"empty", "", {}, "names no device"},
        {"blank", "\n  \n# nothing\n", {}, "names no device"},
        {"two on a line", "/dev/ttyUSB0\n/dev/ttyUSB1 /dev/ttyUSB2\n", {}, "line 2: not a device: /dev/ttyUSB1 /dev/ttyUSB2"},
        {"option", "--device\n", {}, "line 1: not a device: --device"},
        {"control", "/dev/tty\x01USB\n", {}, "line 1: not a device"},
    };
    // The cases show the rules. Comments, blank lines, surrounding spaces, a trailing "\r" and a
    // missing final newline are accepted. A line with an inner space, one starting with "-", or
    // one with a control byte is refused, naming its line number.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The missing case points at none.txt, which is never created.
        const std::string path = c.text ? dir.file(c.name, c.text) : dir.path + "/none.txt";
        std::vector<std::string> devices;
        std::string message;
        const bool ok = readDevicesFile(path, resolveDevicePath, devices, &message);
        // A case expects success exactly when its message is empty.
        EXPECT_EQ(ok, *c.message == '\0') << message;
        if (ok)
            EXPECT_EQ(devices, c.devices);
        else
            EXPECT_TRUE(contains(message, c.message)) << message;
    }
    std::vector<std::string> devices;
    std::string message;
    // A file of '#' lines alone would only name no device; the "larger than" message shows the
    // size limit is checked first.
    EXPECT_FALSE(readDevicesFile(dir.file("huge", std::string(kDevicesFileLimit + 10, '#')), resolveDevicePath,
                                 devices, &message));
    EXPECT_TRUE(contains(message, "larger than")) << message;
}

TEST(DeviceList, TheSameDeviceIsFoundThroughAnyOfItsNames)
{
    TempDir dir;
    const std::string tty = ttyname(STDIN_FILENO) ? ttyname(STDIN_FILENO) : "";
    // Two links to different devices, so a match must follow each link to its target.
    fs::create_symlink("/dev/null", dir.path + "/null-link");
    fs::create_symlink("/dev/zero", dir.path + "/zero-link");
    // A path to /dev/null relative to the current folder, which must still match the absolute
    // name.
    const std::string cwdRelative = fs::relative("/dev/null", fs::current_path()).string();
    const struct {
        std::vector<std::string> devices;
        bool same;
        std::size_t first, second;
    } cases[] = {
        {{"/dev/null", "/dev/zero"}, false, 0, 0},
        {{"/dev/null", "/dev/zero", "/dev/null"}, true, 0, 2},
        {{"/dev/zero", dir.path + "/null-link", "/dev/null"}, true, 1, 2},
        {{dir.path + "/zero-link", "/dev/null", "/dev/zero"}, true, 0, 2},
        {{"/dev/null", cwdRelative}, true, 0, 1},
        {{"/dev/no-such-a", "/dev/no-such-b"}, false, 0, 0},
        {{"/dev/no-such-a", "/dev/../dev/no-such-a"}, true, 0, 1},
    };
    for (const auto& c : cases) {
        // 99 marks the indices as unset; they are checked only when a match is expected.
        std::size_t first = 99, second = 99;
        EXPECT_EQ(findSameDevice(c.devices, &first, &second), c.same) << c.devices.back();
        if (c.same) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(second, c.second);
        }
    }
}

TEST(SafetyNetOnSeveralRadios, EachRadioIsBackedUpWrittenVerifiedAndNamedByItsOwnIdentity)
{
    DataHome home;
    // An empty problem means the backups folder below the test's data home can be used.
    ASSERT_TRUE(backupsFolderProblem().empty());
    Radios radios({"SAFERAD001", "SAFERAD002", "SAFERAD003"});
    std::string error;
    // Radio 1 refuses the second record's write; radio 2's listing has no folder to go to.
    const auto failWrite = sim::FaultRule::parse("fail-write:address=0x2100", &error);
    ASSERT_TRUE(failWrite) << error;
    radios[1].setFaults({*failWrite});
    // Seed 1 for the contents each radio held before, seed 50 for the archive, so backup and
    // archive differ.
    const std::vector<ArchiveRecord> old = someRecords(3, 1);
    for (std::size_t i = 0; i < 3; ++i)
        for (const auto& r : old)
            radios[i].writeMemory(static_cast<std::uint32_t>(r.address), r.data);
    const std::vector<ArchiveRecord> records = someRecords(3, 50);
    TempDir dir;
    const ArchiveCheck archive = checkArchiveFile(dir.file("codeplug.tvn", formatArchive(records)));
    ASSERT_TRUE(archive.ok);
    const std::string diff = dir.path + "/diff.txt";
    Log log;
    const auto out = runFleet(radios.devices(), [&](RadioContext& c) {
        SafetyOptions o;
        // Radios 0 and 1 get diff.txt.1 and diff.txt.2; radio 2 is pointed into a folder that does
        // not exist.
        o.diffFile = c.index == 2 ? dir.path + "/gone/diff.txt" : traceFileFor(diff, c.index, 3);
        // An empty last argument asks for no serial check before writing, as the restore test
        // shows.
        return programRadio(c, archive, "codeplug.tvn", o, "");
    }, log, {});

    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string serial = "SAFERAD00" + std::to_string(i + 1);
        EXPECT_EQ(out[i].serial, serial);
        // The run's own identity read names the radio before its backup is read.
        const auto named = std::find(log.events.begin(), log.events.end(), "serial " + std::to_string(i) + " " + serial);
        const auto backupPhase = std::find(log.events.begin(), log.events.end(), "phase " + std::to_string(i) + " backup");
        ASSERT_NE(named, log.events.end());
        EXPECT_LT(named, backupPhase);
        // The backup holds what the radio had before, beside the other radios' backups.
        const std::vector<BackupEntry> saved = listBackups(backupsPlace(), serial);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(out[i].backup, saved[0].path);
        EXPECT_EQ(count(log.events, "backup " + std::to_string(i) + " " + saved[0].path), 1u);
        const ArchiveCheck back = checkArchiveFile(saved[0].path);
        ASSERT_TRUE(back.ok);
        // The backup's first record holds the contents written before the run.
        EXPECT_EQ(back.records[0].data, old[0].data);
    }
    EXPECT_TRUE(out[0].result.ok()) << out[0].causeSummary();
    // The new second record reached radio 0, the one without a fault.
    EXPECT_EQ(radios[0].readMemory(0x2100, 130), records[1].data);
    EXPECT_TRUE(out[0].notes.empty());
    // Radio 0's listing is the numbered diff.txt.1, and its comparison found the radio matching
    // the archive.
    std::ifstream listing(diff + ".1");
    const std::string text((std::istreambuf_iterator<char>(listing)), {});
    EXPECT_TRUE(contains(text, "no differences")) << text;

    EXPECT_EQ(out[1].result.outcome, FlowResult::Outcome::Failed);
    // The record number is one-based: record 2 is the one at 0x2100.
    EXPECT_EQ(out[1].result.record, 2);
    EXPECT_FALSE(fs::exists(diff + ".2")) << "no comparison ran, so no listing";
    ASSERT_EQ(out[1].notes.size(), 3u);
    // The second note names the restore command for this radio's own backup.
    EXPECT_TRUE(contains(out[1].notes[1], "tolvan restore " + out[1].backup)) << out[1].notes[1];
    EXPECT_EQ(out[1].notes[2], kResumeAdvice);
    // Each radio counts its own frames: the first had every one to write, the second stopped in record 2.
    EXPECT_TRUE(out[0].writes.known());
    EXPECT_EQ(out[0].writes.written, out[0].writes.frames);
    EXPECT_EQ(out[0].writes.skipped, 0);
    EXPECT_LT(out[1].writes.written, out[1].writes.frames);

    // The radio was programmed, but the listing asked for could not be written.
    EXPECT_EQ(out[2].result.outcome, FlowResult::Outcome::Failed);
    // The cause names the listing path that could not be written, though the radio's memory was
    // written.
    EXPECT_TRUE(contains(out[2].causeSummary(), "gone/diff.txt")) << out[2].causeSummary();
    EXPECT_EQ(radios[2].readMemory(0x2000, 130), records[0].data);
    EXPECT_EQ(fleetExitStatus(out, 0), 1);
}

TEST(SafetyNetOnSeveralRadios, RestoreWritesOnlyTheRadioTheBackupCameFromUnlessForced)
{
    DataHome home;
    Radios radios({"RESTORE001", "RESTORE002"});
    const std::vector<ArchiveRecord> records = someRecords(2, 9);
    TempDir dir;
    const ArchiveCheck backup = checkArchiveFile(dir.file("backup.tvn", formatArchive(records)));
    ASSERT_TRUE(backup.ok);
    // The same backup is restored twice: once with serial RESTORE001 required, once with no check.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "serial number checked");
        // Each pass clears the first record, so a restore must write it again to pass.
        for (std::size_t i = 0; i < 2; ++i)
            radios[i].writeMemory(0x2000, std::vector<std::uint8_t>(130, 0));
        Log log;
        const auto out = runFleet(radios.devices(), [&](RadioContext& c) {
            // Radio 1's serial is read in both passes, but in the checked pass only RESTORE001 may
            // be written.
            return programRadio(c, backup, "backup.tvn", SafetyOptions{}, force ? "" : "RESTORE001");
        }, log, {});
        EXPECT_TRUE(out[0].result.ok()) << out[0].causeSummary();
        EXPECT_EQ(radios[0].readMemory(0x2000, 130), records[0].data);
        if (force) {
            EXPECT_TRUE(out[1].result.ok()) << out[1].causeSummary();
            EXPECT_EQ(radios[1].readMemory(0x2000, 130), records[0].data);
        } else {
            // The refusal names the serial read from the radio, and no write phase is started.
            EXPECT_EQ(out[1].result.outcome, FlowResult::Outcome::Refused);
            EXPECT_TRUE(contains(out[1].causeSummary(), "RESTORE002")) << out[1].causeSummary();
            EXPECT_EQ(radios[1].readMemory(0x2000, 130), std::vector<std::uint8_t>(130, 0));
            EXPECT_EQ(count(log.events, "phase 1 write"), 0u);
        }
        EXPECT_EQ(out[1].serial, "RESTORE002");
    }
}

TEST(SafetyNetOnSeveralRadios, StopDuringTheBackupLeavesNoBackupAndWritesNothing)
{
    DataHome home;
    Radios radios({"STOPRAD001", "STOPRAD002"});
    for (std::size_t i = 0; i < 2; ++i)
        radios[i].setPace(true);
    // Six records, so the backup read takes many frames and the stop can arrive in its middle.
    const std::vector<ArchiveRecord> records = someRecords(6, 3);
    TempDir dir;
    const ArchiveCheck archive = checkArchiveFile(dir.file("codeplug.tvn", formatArchive(records)));
    ASSERT_TRUE(archive.ok);
    // Radio 0's first record before the run; both fresh radios are compared against it.
    const std::vector<std::uint8_t> before = radios[0].readMemory(0x2000, 130);
    FleetOptions options;
    // Asked once the first radio is into its backup read (identity is two frames).
    options.stop = [&] { return radios[0].frameCount() >= 4; };
    Log log;
    const auto out = runFleet(radios.devices(), [&](RadioContext& c) {
        return programRadio(c, archive, "codeplug.tvn", SafetyOptions{}, "");
    }, log, options);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].result.outcome, FlowResult::Outcome::Interrupted) << out[i].causeSummary();
        // An interrupted backup leaves no backup path in the outcome.
        EXPECT_TRUE(out[i].backup.empty());
        EXPECT_EQ(count(log.events, "phase " + std::to_string(i) + " write"), 0u);
        EXPECT_EQ(radios[i].readMemory(0x2000, 130), before);
    }
    // Counts every file below the data home, so a partial backup file also fails this check.
    EXPECT_EQ(home.files(), 0u) << "a backup, whole or partial, was left";
    EXPECT_EQ(fleetExitStatus(out, 15), 143);
}

TEST(SafetyNetOnSeveralRadios, BackupOfEachRadioGoesToItsOwnNewFileAndNeverOverAnother)
{
    Radios radios({"BACKUP0001", "BACKUP0002"});
    const std::vector<ArchiveRecord> records = someRecords(2, 5);
    for (std::size_t i = 0; i < 2; ++i)
        for (const auto& r : records)
            radios[i].writeMemory(static_cast<std::uint32_t>(r.address), r.data);
    TempDir dir;
    const ArchiveCheck archive = checkArchiveFile(dir.file("codeplug.tvn", formatArchive(records)));
    ASSERT_TRUE(archive.ok);
    // The second radio's name is taken already: that file stays as it was.
    const std::string taken = dir.file("saved-BACKUP0002.tvn", "mine\n");
    Log log;
    const auto out = runFleet(radios.devices(), [&](RadioContext& c) {
        // The naming function turns each radio's serial into its backup file name.
        return backupRadio(c, archive, "codeplug.tvn",
                           [&](const std::string& serial) { return dir.path + "/saved-" + serial + ".tvn"; });
    }, log, {});
    EXPECT_TRUE(out[0].result.ok()) << out[0].causeSummary();
    // value carries the path of the saved backup.
    EXPECT_EQ(out[0].value, dir.path + "/saved-BACKUP0001.tvn");
    const ArchiveCheck saved = checkArchiveFile(out[0].value);
    ASSERT_TRUE(saved.ok);
    // The saved archive holds the radio's second record as written before the run.
    EXPECT_EQ(saved.records[1].data, records[1].data);
    EXPECT_EQ(out[1].result.outcome, FlowResult::Outcome::Failed);
    // The existing file is not replaced: the radio's backup fails and says the file already
    // exists.
    EXPECT_TRUE(contains(out[1].causeSummary(), "already exists")) << out[1].causeSummary();
    std::ifstream in(taken);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "mine\n");
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path))
        files += e.is_regular_file() ? 1 : 0;
    // codeplug.tvn, the first radio's backup and the untouched file: any extra file would be one
    // left behind.
    EXPECT_EQ(files, 3u) << "no temporary file is left";
}
