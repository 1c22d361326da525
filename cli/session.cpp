#include "cli/session.h"

#include <chrono>
#include <cstdio>

#include <unistd.h>

#include "cli/cli_reporter.h"
#include "cli/cli_texts.h"
#include "cli/colour.h"
#include "cli/device_list.h"
#include "cli/fleet_texts.h"
#include "cli/history_texts.h"
#include "cli/interrupt.h"
#include "cli/json_events.h"
#include "cli/port_commands.h"
#include "cli/safety_commands.h"
#include "cli/safety_texts.h"
#include "cli/trace_writer.h"
#include "link/errors.h"
#include "service/cause_line.h"

namespace tolvan::cli {

namespace {

bool g_json = false;

double steadyNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void setJsonOutput(bool json) { g_json = json; }
bool jsonOutput() { return g_json; }

int refuse(const std::string& text, const std::string& command)
{
    if (g_json) {
        JsonLine line("result");
        if (!command.empty())
            line.add("command", command);
        line.add("outcome", "refused").add("exit", static_cast<int>(kNothingSent)).add("detail", text);
        line.write(stdout);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    return kNothingSent;
}

int usageError(const std::string& what)
{
    char text[1024];
    std::snprintf(text, sizeof text, kBadUsage, what.c_str());
    return refuse(text);
}

std::string formatted(const char* pattern, const std::string& a, const std::string& b)
{
    char text[2048];
    std::snprintf(text, sizeof text, pattern, a.c_str(), b.c_str());
    return text;
}

Session::Session(Invocation invocation, const history::Location& where)
    : inv_(std::move(invocation)), where_(where)
{
}

BackupSharing& Session::sharing()
{
    if (!sharing_)
        sharing_ = std::make_unique<BackupSharing>(where_);
    return *sharing_;
}

void Session::moveQueuedBackups()
{
    for (const std::string& w : sharing().moveQueued())
        std::fprintf(stderr, kHistoryWarning, w.c_str());
}

bool Session::showProgress() const { return !inv_.opt.quiet && !inv_.opt.json && isatty(STDERR_FILENO); }

// The radios this command is aimed at: one entry "" for the COM port of
// com.ini. False (after saying why) when the list cannot be used.
bool Session::radios(std::vector<std::string>& devices, int& status)
{
    for (const std::string& selector : inv_.opt.devices) {
        std::string device, why;
        if (!resolveDevicePath(selector, &device, &why)) {
            status = usageError("not a device: " + why);
            return false;
        }
        // A selector (usb:VID:PID, a by-id name) becomes the path it names before anything is opened.
        if (!selectDevice(device, &device)) {
            status = kNothingSent;
            return false;
        }
        devices.push_back(device);
    }
    if (!inv_.opt.devicesFile.empty()) {
        std::string message;
        // Each line may be a selector too; one that names no device is refused with its line.
        const DeviceResolver resolve = [this](const std::string& selector, std::string* device, std::string* why) {
            return resolveDevicePath(selector, device, why) && selectDevice(*device, device);
        };
        if (!readDevicesFile(inv_.opt.devicesFile, resolve, devices, &message)) {
            status = refuse(message, commandName());
            return false;
        }
    }
    if (devices.empty())
        devices.push_back("");
    std::size_t first = 0, second = 0;
    if (findSameDevice(devices, &first, &second)) {
        status = refuse(formatted(kDeviceTwice, devices[first], devices[second]), commandName());
        return false;
    }
    return true;
}

// Among several radios a path is taken as it is, so that an absent radio
// fails on its own (its port cannot be opened) and the others still run.
bool Session::selectDevice(const std::string& selector, std::string* device) const
{
    if (several() && selector.find('/') != std::string::npos) {
        *device = selector;
        return true;
    }
    return resolveDeviceOption(selector, device);
}


// Reads the serial number first, so that each radio of several is named.
FlowResult Session::identify(RadioContext& c)
{
    c.reporter->phase(kPhaseIdentify);
    SilentReporter quiet;
    CommandFlows flows(quiet, c.connection());
    flows.setStopRequest(c.stop);
    std::string serial;
    FlowResult r = flows.readSerialNumber(&serial);
    if (r.ok()) {
        c.setSerial(serial);
        if (c.history)
            c.history->noteSerial(serial);
    } else
        c.reporter->message(texts::kCannotReadSerial, texts::kError, MessageKind::Exclamation);
    return r;
}


// The service history of each radio, one FlowHistory a device; the
// recorder behind them (one store connection) is opened once a process.
std::vector<std::unique_ptr<FlowHistory>> Session::radioHistories(const std::vector<std::string>& devices)
{
    if (!history_)
        history_ = std::make_unique<CliHistory>(where_);
    std::vector<std::unique_ptr<FlowHistory>> histories;
    for (const std::string& device : devices)
        histories.push_back(history_->forRadio(device));
    return histories;
}

// What each radio's history row is called when its flow never recorded one.
void Session::recordAs(const std::string& command, const std::string& archivePath)
{
    recordCommand_ = command;
    recordArchive_ = archivePath;
}

// Runs the work on every radio: on the calling thread with the terminal's
// own texts for one radio, else one worker a radio with a summary (or
// events for scripts). Every radio leaves one row in the service history.
// check: given the number of radios, the text that refuses the command
// before any radio is asked, or empty.
int Session::onRadios(const RadioWork& work, long totalBytes, bool identifyFirst,
                      const std::function<std::string(std::size_t)>& check)
{
    std::vector<std::string> devices;
    int status = kNothingSent;
    if (!radios(devices, status))
        return status;
    radioCount_ = devices.size();
    if (check) {
        if (const std::string problem = check(devices.size()); !problem.empty())
            return refuse(problem, commandName());
    }
    installInterruptHandlers();
    const auto stop = [] { return interruptSignal() != 0; };
    const std::vector<std::unique_ptr<FlowHistory>> histories = radioHistories(devices);
    if (devices.size() == 1 && !inv_.opt.json)
        return single(devices[0], work, totalBytes, stop, histories[0].get());

    std::vector<std::unique_ptr<std::FILE, int (*)(std::FILE*)>> files;
    std::vector<std::unique_ptr<TraceWriter>> writers;
    FleetOptions options;
    options.stop = stop;
    options.identify = identifyFirst;
    for (const auto& h : histories)
        options.histories.push_back(h.get());
    options.recordCommand = recordCommand_;
    options.recordArchive = recordArchive_;
    if (!inv_.opt.trace.empty()) {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const std::string path = traceFileFor(inv_.opt.trace, i, devices.size());
            files.emplace_back(openTraceFile(path), std::fclose);
            if (!files.back()) {
                files.pop_back();
                return refuse(formatted(kTraceOpenFailed, path), commandName());
            }
            writers.push_back(std::make_unique<TraceWriter>(files.back().get()));
            options.traces.push_back(writers.back().get());
        }
    }
    std::vector<RadioOutcome> outcomes;
    if (inv_.opt.json) {
        JsonEvents events(stdout, commandName(), devices.size(), steadyNow, interruptSignal);
        outcomes = runFleet(devices, work, events, options);
    } else if (showProgress()) {
        ProgressBoard board(stderr, devices, steadyNow);
        outcomes = runFleet(devices, work, board, options);
        board.close();
    } else {
        FleetObserver none;
        outcomes = runFleet(devices, work, none, options);
    }
    writers.clear();
    files.clear();
    const int signal = interruptSignal();
    if (!inv_.opt.json) {
        std::fputs(summaryTable(outcomes, colourFor(STDOUT_FILENO)).c_str(), stdout);
        for (const RadioOutcome& o : outcomes)
            if (o.result.ok() && o.writes.known())
                std::printf("%s: %s\n", o.device.empty() ? kSummaryUnknown : o.device.c_str(),
                            writtenLine(o.writes).c_str());
        std::fflush(stdout);
        // What a radio had to say beyond its row: differences, the backup to restore.
        for (const RadioOutcome& o : outcomes) {
            if (o.notes.empty())
                continue;
            std::fprintf(stderr, "%s:\n", o.device.empty() ? kSummaryUnknown : o.device.c_str());
            for (const std::string& line : o.notes)
                std::fprintf(stderr, "%s\n", line.c_str());
        }
        if (signal != 0 && fleetExitStatus(outcomes, signal) == interruptExitStatus(signal))
            std::fprintf(stderr, "%s\n", formatted(kInterruptedBy, interruptSignalName(signal)).c_str());
    }
    return fleetExitStatus(outcomes, signal);
}

int Session::single(const std::string& device, const RadioWork& work, long totalBytes,
                    const std::function<bool()>& stop, FlowHistory* history)
{
    CliReporter reporter(showProgress(), totalBytes);
    RadioContext context;
    context.device = device;
    context.reporter = &reporter;
    context.stop = stop;
    context.history = history;
    context.backupSaved = [](const std::string& path) {
        std::printf(kBackupSaved, path.c_str());
        std::printf("\n");
        std::fflush(stdout);
    };
    const FlowResult r = work(context);
    recordIfNone(history, recordCommand_, recordArchive_, r);
    reporter.emit(r.ok());
    if (r.ok() && context.writes.known()) {
        std::printf("%s\n", writtenLine(context.writes).c_str());
        std::fflush(stdout);
    }
    for (const std::string& line : causeLines(r, device))
        std::fprintf(stderr, "%s\n", line.c_str());
    for (const std::string& line : context.notes)
        std::fprintf(stderr, "%s\n", line.c_str());
    const int signal = interruptSignal();
    if (r.outcome == FlowResult::Outcome::Interrupted && signal != 0) {
        if (LineTrace* t = lineTrace())
            t->event(kTraceInterrupted);
        std::fprintf(stderr, "%s\n", formatted(kInterruptedBy, interruptSignalName(signal)).c_str());
        return interruptExitStatus(signal);
    }
    if (r.ok() && !context.failedAfter.empty())
        return kRadioFailed;
    return exitStatusFor(r);
}

ArchiveCheck Session::load(const std::string& path) const
{
    ArchiveCheck a = checkArchiveFile(path);
    if (!a.ok) {
        if (jsonOutput())
            refuse(formatted(kArchiveBad, path) + ": " + a.message(), commandName());
        else {
            std::fprintf(stderr, kArchiveBad, path.c_str());
            std::fprintf(stderr, "\n%s%s\n", texts::kCausePrefix, a.message().c_str());
        }
    }
    return a;
}

// The --diff file of the index-th of count radios: FILE for one, FILE.<n> for several.
std::string Session::diffFor(std::size_t index, std::size_t count) const
{
    return inv_.opt.diff.empty() ? inv_.opt.diff : traceFileFor(inv_.opt.diff, index, count);
}

std::string Session::diffProblems(std::size_t count) const
{
    for (std::size_t i = 0; i < count; ++i)
        if (const std::string problem = diffFileProblem(diffFor(i, count)); !problem.empty())
            return problem;
    return {};
}

}  // namespace tolvan::cli
