#pragma once
// Several radios in one command: each radio is worked by its own thread with
// its own port, receive buffer, trace and result, so that one radio's fault or
// hang never touches another's run. The command decides what a radio's work
// is (a RadioWork); the runner starts the workers, passes their phases and
// progress to an observer (progress lines on a terminal, JSON events), and
// collects one outcome per radio.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "link/line_trace.h"
#include "service/flow_history.h"
#include "service/flows.h"

namespace tolvan::cli {

// program, restore: the archive's frames, those written and those left out
// because the radio held them already, and the data bytes written.
struct WriteCounts {
    long frames = -1;  // -1: the write was not reached
    long written = 0;
    long skipped = 0;
    long bytes = 0;
    bool known() const { return frames >= 0; }
};

// What one radio's work is given and what it tells back.
struct RadioContext {
    std::string device;  // empty: the COM port of com.ini
    std::size_t index = 0;
    Reporter* reporter = nullptr;
    std::function<bool()> stop;  // for CommandFlows::setStopRequest
    // This radio's service history (RecordedFlows); nothing: not recorded.
    FlowHistory* history = nullptr;
    // Read the radio's serial number before the work itself, so the summary
    // can name each radio (several radios, or events for scripts).
    bool identify = false;
    std::function<void(const std::string&)> serialKnown;
    std::string serial;
    std::string value;  // what a read brought back (Temp Comp)
    // A backup saved before the radio was written: told at once, so the way
    // back is known whatever happens next.
    std::function<void(const std::string&)> backupSaved;
    std::string backup;
    // Lines for standard error after the result and its cause (differences,
    // the backup to restore); one radio on the terminal shows them there,
    // several radios after the summary.
    std::vector<std::string> notes;
    // Why the command failed although the radio's run succeeded (a
    // difference listing that could not be written).
    std::string failedAfter;
    WriteCounts writes;

    void saved(const std::string& path)
    {
        backup = path;
        if (backupSaved)
            backupSaved(path);
    }

    void setSerial(const std::string& s)
    {
        serial = s;
        if (serialKnown)
            serialKnown(s);
    }
    ConnectionFactory connection() const { return device.empty() ? comIni : deviceConnection(device); }
    // This radio's connections on the COM port of com.ini share one last port read.
    ConnectionFactory comIni = comIniConnection();
};

using RadioWork = std::function<FlowResult(RadioContext&)>;


struct RadioOutcome {
    std::string device;
    std::string serial;
    std::string value;
    std::string backup;
    std::vector<std::string> notes;
    WriteCounts writes;
    FlowResult result;
    // Worked out on the radio's own thread: why an open failed is known there only.
    std::vector<std::string> cause;
    // The last text the flow showed (its fixed success or failure words).
    std::string message;
    double seconds = 0;

    // The cause lines without indentation, joined by "; "; the flow's own words
    // when it gave no cause (a refused entry, an output that exists).
    std::string causeSummary() const;
};

class FleetObserver {
public:
    virtual ~FleetObserver() = default;
    // Calls come from the workers' threads, one at a time.
    virtual void started(std::size_t, const std::string&) {}
    virtual void serial(std::size_t, const std::string&) {}
    virtual void phase(std::size_t, const std::string&) {}
    virtual void backup(std::size_t, const std::string& /*path*/) {}
    virtual void progress(std::size_t, int /*percent*/, double /*secondsLeft*/) {}
    virtual void finished(std::size_t, const RadioOutcome&) {}
};

struct FleetOptions {
    // One per device, or empty for no trace; each worker traces its own line.
    std::vector<LineTrace*> traces;
    std::function<bool()> stop;
    bool identify = false;
    // One per device, or empty: each worker records its radio's row there. A
    // run that ends before its flow recorded (stopped before its first frame,
    // its serial number unreadable) still leaves one row: recordCommand, with
    // recordArchive.
    std::vector<FlowHistory*> histories;
    std::string recordCommand;
    std::string recordArchive;
    // Seconds on a steady clock; replaced in tests.
    std::function<double()> clock;
};

// The row of a run whose flow recorded none, so that each radio leaves exactly one.
void recordIfNone(FlowHistory* history, const std::string& command, const std::string& archivePath,
                  const FlowResult& result);

std::vector<RadioOutcome> runFleet(const std::vector<std::string>& devices, const RadioWork& work,
                                   FleetObserver& observer, const FleetOptions& options);

// 0 when the radio succeeded, 2 when nothing was sent to it, else 1.
int exitStatusFor(const FlowResult& result);
// 0 every radio succeeded, 2 nothing was sent to any, 128 + signal when a stop
// signal interrupted any, else 1.
int fleetExitStatus(const std::vector<RadioOutcome>& outcomes, int signal);

// "success", "refused", "failed", "interrupted".
const char* outcomeWord(FlowResult::Outcome outcome);

// The trace file of the index-th of count devices: FILE itself for one, FILE.<n> (from 1) for several.
std::string traceFileFor(const std::string& path, std::size_t index, std::size_t count);

// The summary after several radios: device, serial number, result, time,
// cause (and the value read, when the command reads one).
std::string summaryTable(const std::vector<RadioOutcome>& outcomes, bool colour = false);


// One progress line per radio on a terminal (standard error), redrawn in place
// at most a few times a second.
class ProgressBoard : public FleetObserver {
public:
    ProgressBoard(std::FILE* out, std::vector<std::string> devices, std::function<double()> clock);
    void started(std::size_t radio, const std::string& device) override;
    void serial(std::size_t radio, const std::string& serial) override;
    void phase(std::size_t radio, const std::string& name) override;
    void progress(std::size_t radio, int percent, double secondsLeft) override;
    void finished(std::size_t radio, const RadioOutcome& outcome) override;
    // The final state, whatever the rate limit held back.
    void close();

private:
    struct Line {
        std::string device, serial, phase, end;
        int percent = 0;
        double left = -1;
    };
    void draw(bool force);
    std::string text(const Line& line) const;

    std::FILE* out_;
    std::vector<Line> lines_;
    std::function<double()> clock_;
    double lastDraw_ = -1;
    bool drawn_ = false;
    std::size_t deviceWidth_ = 6;
};

}  // namespace tolvan::cli
