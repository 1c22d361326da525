/*
 * Runs one flow per radio, each on its own thread, and reports them through a FleetObserver.
 * runFleet gives each device a slot in the outcome vector and a thread running work, which builds
 * a RadioContext around a WorkerReporter, calls the radio's work and fills that slot. Every
 * observer call, from any worker or from runFleet, is made under the Hub's mutex, so the observer
 * sees one call at a time. The rest turns outcomes into exit statuses and a summary table, and
 * ProgressBoard is an observer that redraws one terminal line per radio in place.
 */
#include "cli/fleet.h"

#include "cli/colour.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "cli/colour.h"
#include "cli/fleet_texts.h"
#include "service/cause_line.h"

namespace tolvan::cli {
namespace {

// Seconds on the steady clock, the clock used when FleetOptions gives none.
double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Shared by the workers: observer calls one at a time.
struct Hub {
    FleetObserver& observer;
    // Held around every observer call.
    std::mutex lock;
};

// A radio's reporter: the flow's texts are kept for its outcome, its phases
// and progress go to the observer.
class WorkerReporter : public Reporter {
public:
    // started_ is set here too, so progress reported before any progressStart measures from the
    // reporter's creation.
    WorkerReporter(Hub& hub, std::size_t radio, std::function<double()> clock)
        : hub_(hub), radio_(radio), clock_(std::move(clock)), started_(clock_())
    {
    }
    // Keeps only the latest text; work copies it into RadioOutcome::message.
    void message(const std::string& text, const std::string&, MessageKind) override { last_ = text; }
    void status(const std::string&) override {}
    void progressStart(const std::string&) override { started_ = clock_(); }
    void progress(int percent, const std::string&) override
    {
        const double elapsed = clock_() - started_;
        // Linear estimate: 30 s elapsed at 25 % gives 30 × 75 / 25 = 90 s left; at 0 % the time
        // left is unknown and reported as -1.
        const double left = percent > 0 ? elapsed * (100 - percent) / percent : -1.0;
        std::lock_guard<std::mutex> g(hub_.lock);
        hub_.observer.progress(radio_, percent, left);
    }
    void progressEnd() override {}
    void phase(const std::string& name) override
    {
        std::lock_guard<std::mutex> g(hub_.lock);
        hub_.observer.phase(radio_, name);
    }
    const std::string& lastMessage() const { return last_; }

private:
    Hub& hub_;
    std::size_t radio_;
    std::function<double()> clock_;
    double started_;
    std::string last_;
};

// A FlowResult for a radio whose flow did not run or did not return normally.
FlowResult notStarted(const std::string& device, FlowResult::Outcome outcome, const std::string& detail,
                      const char* errorClass)
{
    FlowResult r;
    r.outcome = outcome;
    r.devicePath = device;
    r.errorClass = errorClass;
    r.detail = detail;
    return r;
}

// Runs on a worker thread and writes only its own slot out. It sets the radio's trace, if any,
// before the flow and clears it at the end.
void work(const std::string& device, std::size_t index, const RadioWork& radioWork, Hub& hub,
          const FleetOptions& options, const std::function<double()>& clock, RadioOutcome& out)
{
    LineTrace* trace = index < options.traces.size() ? options.traces[index] : nullptr;
    setLineTrace(trace);
    const double start = clock();
    WorkerReporter reporter(hub, index, clock);
    RadioContext context;
    context.device = device;
    context.index = index;
    context.reporter = &reporter;
    context.stop = options.stop;
    context.identify = options.identify;
    context.history = index < options.histories.size() ? options.histories[index] : nullptr;
    // The callbacks capture index and hub by reference; they are valid only while work runs.
    context.serialKnown = [&](const std::string& serial) {
        std::lock_guard<std::mutex> g(hub.lock);
        hub.observer.serial(index, serial);
    };
    context.backupSaved = [&](const std::string& path) {
        std::lock_guard<std::mutex> g(hub.lock);
        hub.observer.backup(index, path);
    };
    {
        std::lock_guard<std::mutex> g(hub.lock);
        hub.observer.started(index, device);
    }
    // stop is asked once, before the flow; stopping later is left to the flow through
    // context.stop.
    if (options.stop && options.stop()) {
        // Stopped before this radio's first frame: nothing is sent to it.
        out.result = notStarted(device, FlowResult::Outcome::Interrupted,
                                std::string(texts::kInterrupted) + "; " + kNotStarted, texts::kInterruptedClass);
    } else {
        // An exception from the flow becomes Failed with its text as detail and an empty error
        // class.
        try {
            out.result = radioWork(context);
        } catch (const std::bad_alloc&) {
            out.result = notStarted(device, FlowResult::Outcome::Failed, "out of memory", "");
        } catch (const std::exception& e) {
            out.result = notStarted(device, FlowResult::Outcome::Failed, e.what(), "");
        }
    }
    // A problem recorded after the flow succeeded turns the success into a failure.
    if (out.result.ok() && !context.failedAfter.empty()) {
        out.result.outcome = FlowResult::Outcome::Failed;
        out.result.detail = context.failedAfter;
    }
    // Recorded only after the outcome is final, so the history holds the failure set just above.
    recordIfNone(context.history, options.recordCommand, options.recordArchive, out.result);
    if (out.result.outcome == FlowResult::Outcome::Interrupted && trace)
        trace->event(kTraceInterrupted);
    setLineTrace(nullptr);
    out.device = device;
    out.serial = context.serial;
    out.value = context.value;
    out.backup = context.backup;
    out.notes = std::move(context.notes);
    out.writes = context.writes;
    out.message = reporter.lastMessage();
    out.cause = causeLines(out.result, device);
    out.seconds = clock() - start;
    // The observer gets the slot only after every field of it is filled.
    std::lock_guard<std::mutex> g(hub.lock);
    hub.observer.finished(index, out);
}

// Strips leading spaces only.
std::string trimmed(const std::string& line)
{
    const std::size_t start = line.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : line.substr(start);
}

}  // namespace

// Joins the cause lines with "; ", each without the cause prefix; a failed radio with no cause
// falls back to the flow's last message.
std::string RadioOutcome::causeSummary() const
{
    std::string text;
    for (const std::string& line : cause) {
        if (!text.empty())
            text += "; ";
        std::string t = trimmed(line);
        const std::string prefix = trimmed(texts::kCausePrefix);
        if (t.rfind(prefix, 0) == 0)
            t = t.substr(prefix.size());
        text += t;
    }
    if (text.empty() && !result.ok())
        text = message;
    return text;
}

// Writes nothing without a history or a command, or when the history already holds a row, so a
// flow that recorded its own operation is not recorded twice.
void recordIfNone(FlowHistory* history, const std::string& command, const std::string& archivePath,
                  const FlowResult& result)
{
    if (!history || history->rows() > 0 || command.empty())
        return;
    FlowHistory::Operation op = history->begin(command);
    if (!archivePath.empty())
        FlowHistory::setArchive(op, archivePath);
    history->finish(op, result);
}

std::vector<RadioOutcome> runFleet(const std::vector<std::string>& devices, const RadioWork& radioWork,
                                   FleetObserver& observer, const FleetOptions& options)
{
    // A copy outlives every worker, which holds it by reference until joined.
    const std::function<double()> clock = options.clock ? options.clock : std::function<double()>(steadySeconds);
    Hub hub{observer, {}};
    // Sized once before any thread starts, so the slot references handed to workers stay valid.
    std::vector<RadioOutcome> outcomes(devices.size());
    std::vector<std::thread> workers;
    workers.reserve(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        try {
            workers.emplace_back(work, std::cref(devices[i]), i, std::cref(radioWork), std::ref(hub), std::cref(options),
                                 std::cref(clock), std::ref(outcomes[i]));
        } catch (const std::system_error&) {
            outcomes[i].device = devices[i];
            outcomes[i].result = notStarted(devices[i], FlowResult::Outcome::Refused, kWorkerFailed, "");
            outcomes[i].cause = causeLines(outcomes[i].result, devices[i]);
            recordIfNone(i < options.histories.size() ? options.histories[i] : nullptr, options.recordCommand,
                         options.recordArchive, outcomes[i].result);
            std::lock_guard<std::mutex> g(hub.lock);
            observer.finished(i, outcomes[i]);
        }
    }
    // Every worker is joined before the outcomes are returned.
    for (std::thread& t : workers)
        t.join();
    return outcomes;
}

// 0 for success, 2 for a refusal, 1 for any other outcome.
int exitStatusFor(const FlowResult& r)
{
    if (r.ok())
        return 0;
    return r.outcome == FlowResult::Outcome::Refused ? 2 : 1;
}

// A signal counts only when some radio was interrupted: SIGINT (2) gives 130. Otherwise 0 when
// every radio succeeded (also for an empty list), 2 when every one was refused, and 1 for any mix.
int fleetExitStatus(const std::vector<RadioOutcome>& outcomes, int signal)
{
    const auto is = [&](FlowResult::Outcome o) {
        return [o](const RadioOutcome& r) { return r.result.outcome == o; };
    };
    if (signal != 0 && std::any_of(outcomes.begin(), outcomes.end(), is(FlowResult::Outcome::Interrupted)))
        return 128 + signal;
    if (std::all_of(outcomes.begin(), outcomes.end(), is(FlowResult::Outcome::Success)))
        return 0;
    if (std::all_of(outcomes.begin(), outcomes.end(), is(FlowResult::Outcome::Refused)))
        return 2;
    return 1;
}

// Values outside the four cases read as "failed".
const char* outcomeWord(FlowResult::Outcome outcome)
{
    switch (outcome) {
    case FlowResult::Outcome::Success: return "success";
    case FlowResult::Outcome::Refused: return "refused";
    case FlowResult::Outcome::Failed: return "failed";
    case FlowResult::Outcome::Interrupted: return "interrupted";
    }
    return "failed";
}

// One radio keeps the path as given; with three, radio index 0 writes trace.log.1.
std::string traceFileFor(const std::string& path, std::size_t index, std::size_t count)
{
    return count <= 1 ? path : path + "." + std::to_string(index + 1);
}

// The value column appears only when some radio has a value. counts is indexed by each outcome's
// integer value.
std::string summaryTable(const std::vector<RadioOutcome>& outcomes, bool colour)
{
    const bool withValue = std::any_of(outcomes.begin(), outcomes.end(), [](const RadioOutcome& o) { return !o.value.empty(); });
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> head{kSummaryDevice, kSummarySerial, kSummaryResult, kSummaryTime};
    if (withValue)
        head.push_back(kSummaryValue);
    head.push_back(kSummaryCause);
    rows.push_back(head);
    std::size_t counts[4] = {};
    for (const RadioOutcome& o : outcomes) {
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", o.seconds);
        std::vector<std::string> row{o.device, o.serial.empty() ? kSummaryUnknown : o.serial,
                                     outcomeWord(o.result.outcome), time};
        if (withValue)
            row.push_back(o.value.empty() ? kSummaryUnknown : o.value);
        row.push_back(o.causeSummary());
        rows.push_back(row);
        ++counts[static_cast<int>(o.result.outcome)];
    }
    // Widths are measured before colouring, so escape codes do not skew alignment.
    std::vector<std::size_t> width(head.size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c)
            width[c] = std::max(width[c], row[c].size());
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const bool last = c + 1 == row.size();
            // The time is right-aligned; the last column is left unpadded.
            const bool right = c == 3;  // the time
            std::string cell = row[c];
            if (!last || right)
                cell = right ? std::string(width[c] - cell.size(), ' ') + cell : cell + std::string(width[c] - cell.size(), ' ');
            // Skips the header row.
            if (c == 2 && &row != &rows.front()) {
                // The outcome word alone is coloured, so that the columns stay aligned.
                const std::size_t word = row[c].size();
                const std::string& w = row[c];
                const Colour hue = w == outcomeWord(FlowResult::Outcome::Success)  ? Colour::Green
                                   : w == outcomeWord(FlowResult::Outcome::Failed) ? Colour::Red
                                                                                   : Colour::Yellow;
                cell = coloured(cell.substr(0, word), hue, colour) + cell.substr(word);
            }
            line += cell;
            if (!last)
                line += "  ";
        }
        // Drops the padding left at a line's end.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        text += line + "\n";
    }
    char total[160];
    // Totals in the order all, success, failed, refused, interrupted.
    std::snprintf(total, sizeof total, kSummaryCount, outcomes.size(),
                  counts[static_cast<int>(FlowResult::Outcome::Success)], counts[static_cast<int>(FlowResult::Outcome::Failed)],
                  counts[static_cast<int>(FlowResult::Outcome::Refused)],
                  counts[static_cast<int>(FlowResult::Outcome::Interrupted)]);
    return text + total + "\n";
}

// ---- progress lines -----------------------------------------------------------

ProgressBoard::ProgressBoard(std::FILE* out, std::vector<std::string> devices, std::function<double()> clock)
    : out_(out), clock_(clock ? std::move(clock) : std::function<double()>(steadySeconds))
{
    // Every radio starts as waiting, and the device column is as wide as the longest name.
    for (auto& d : devices) {
        Line l;
        l.device = std::move(d);
        l.phase = kPhaseWaiting;
        deviceWidth_ = std::max(deviceWidth_, l.device.size());
        lines_.push_back(std::move(l));
    }
}

// Start lines are always drawn, whatever the throttle.
void ProgressBoard::started(std::size_t radio, const std::string&) { draw(true); (void)radio; }

void ProgressBoard::serial(std::size_t radio, const std::string& serial)
{
    lines_[radio].serial = serial;
    draw(false);
}

void ProgressBoard::phase(std::size_t radio, const std::string& name)
{
    // A new phase resets percent and sets left to -1, so no estimate from the old phase is shown.
    lines_[radio].phase = name;
    lines_[radio].percent = 0;
    lines_[radio].left = -1;
    draw(false);
}

void ProgressBoard::progress(std::size_t radio, int percent, double secondsLeft)
{
    lines_[radio].percent = percent;
    lines_[radio].left = secondsLeft;
    draw(false);
}

void ProgressBoard::finished(std::size_t radio, const RadioOutcome& outcome)
{
    Line& l = lines_[radio];
    if (!outcome.serial.empty())
        l.serial = outcome.serial;
    char end[64];
    std::snprintf(end, sizeof end, "%s  %.1f s", outcomeWord(outcome.result.outcome), outcome.seconds);
    // Once end is set, text shows the outcome and time in place of the phase columns.
    l.end = end;
    draw(true);
}

void ProgressBoard::close() { draw(true); }

// Three forms: finished, in progress with time left, and in progress without an estimate.
std::string ProgressBoard::text(const Line& l) const
{
    char line[512];
    const int w = static_cast<int>(deviceWidth_);
    const char* serial = l.serial.empty() ? kSummaryUnknown : l.serial.c_str();
    if (!l.end.empty()) {
        std::snprintf(line, sizeof line, "%-*s  %-10s  %s", w, l.device.c_str(), serial, l.end.c_str());
    } else if (l.left >= 0) {
        std::snprintf(line, sizeof line, "%-*s  %-10s  %-8s %3d%%  %4.0f s left", w, l.device.c_str(), serial,
                      l.phase.c_str(), l.percent, l.left);
    } else {
        std::snprintf(line, sizeof line, "%-*s  %-10s  %-8s %3d%%", w, l.device.c_str(), serial, l.phase.c_str(),
                      l.percent);
    }
    return line;
}

void ProgressBoard::draw(bool force)
{
    constexpr double kInterval = 0.25;
    const double now = clock_();
    // Unforced redraws come at most every 0.25 s; starts, finishes and close always draw.
    if (!force && drawn_ && now - lastDraw_ < kInterval)
        return;
    lastDraw_ = now;
    // After the first draw the cursor goes back up one row per radio, and each line is cleared and
    // rewritten in place.
    if (drawn_)
        std::fprintf(out_, "\x1b[%zuA", lines_.size());
    for (const Line& l : lines_)
        std::fprintf(out_, "\r\x1b[2K%s\n", text(l).c_str());
    std::fflush(out_);
    drawn_ = true;
}

}  // namespace tolvan::cli
