// tolvan: the command-line service tool.

#include <cctype>
#include <cerrno>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive_check.h"
#include "archive/file_module.h"
#include "cli/backups_command.h"
#include "cli/backups_texts.h"
#include "cli/cli_reporter.h"
#include "cli/cli_texts.h"
#include "cli/device_list.h"
#include "cli/fleet.h"
#include "cli/fleet_texts.h"
#include "cli/interrupt.h"
#include "cli/json_events.h"
#include "cli/port_commands.h"
#include "cli/host_texts.h"
#include "cli/port_texts.h"
#include "cli/safety_commands.h"
#include "cli/safety_texts.h"
#include "cli/serial_text.h"
#include "cli/std_streams.h"
#include "cli/history_command.h"
#include "cli/history_texts.h"
#include "cli/trace_writer.h"
#include "files/write_file.h"
#include "link/com_ini.h"
#include "link/device_map.h"
#include "link/errors.h"
#include "link/posix_port.h"
#include "service/cause_line.h"
#include "service/flows.h"

namespace tolvan::cli {
namespace {

enum Exit { kOk = 0, kRadioFailed = 1, kNothingSent = 2 };

struct Options {
    std::vector<std::string> devices;  // as given; several radios when more than one
    std::string devicesFile;
    std::string trace;
    std::string format;
    std::string history;
    bool quiet = false;
    bool verify = false;
    bool noBackup = false;
    bool noVerify = false;
    bool force = false;
    std::string diff;
    bool json = false;
    // restore --serial S [--latest | --at TIME | --id ID]
    std::string restoreSerial;
    std::string restoreAt;
    std::string restoreId;
    bool latest = false;
    // backups prune
    PruneRule prune;
    bool dryRun = false;
    std::vector<std::string> args;
};

bool g_json = false;

// A refusal before anything is sent: the text on standard error, or for
// scripts one result event.
int refuse(const std::string& text, const std::string& command = {})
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

int exitFor(const FlowResult& r) { return exitStatusFor(r); }

std::string formatted(const char* pattern, const std::string& a, const std::string& b = {})
{
    char text[2048];
    std::snprintf(text, sizeof text, pattern, a.c_str(), b.c_str());
    return text;
}

double steadyNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A backup of one of several radios goes beside OUTPUT with the radio's serial
// number before the extension: saved.tvn -> saved-TVN0012345.tvn.
std::string outputFor(const std::string& output, const std::string& serial)
{
    const std::size_t slash = output.find_last_of('/');
    const std::size_t dot = output.find_last_of('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    std::string clean;
    for (const char c : serial)
        clean += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return hasExt ? output.substr(0, dot) + "-" + clean + output.substr(dot) : output + "-" + clean;
}

class Tool {
public:
    Tool(Options o, const history::Location& where) : opt_(std::move(o)), where_(where) {}

    int run()
    {
        const int status = dispatch();
        // A backup that waited for the server goes in with the next command that reaches it.
        const std::string& cmd = opt_.args[0];
        if (sharing_ || (cmd != "check" && cmd != "port" && cmd != "doctor"))
            for (const std::string& w : sharing().moveQueued())
                std::fprintf(stderr, kHistoryWarning, w.c_str());
        return status;
    }

private:
    BackupSharing& sharing()
    {
        if (!sharing_)
            sharing_ = std::make_unique<BackupSharing>(where_);
        return *sharing_;
    }

    int backups()
    {
        const auto& a = opt_.args;
        if (a.size() >= 2 && a[1] == "prune") {
            if (a.size() != 2)
                return usageError("wrong number of arguments for backups prune");
            if (!opt_.prune.keep && !opt_.prune.olderThanDays)
                return usageError(kPruneNeedsRule);
            return backupsPrune(opt_.prune, opt_.dryRun, opt_.json, sharing());
        }
        if (opt_.prune.keep || opt_.prune.olderThanDays || opt_.dryRun)
            return usageError(kPruneOptionsBad);
        if (a.size() >= 2 && a[1] == "export")
            return a.size() == 4 ? backupsExport(a[2], a[3], opt_.json, sharing())
                                 : usageError("wrong number of arguments for backups export");
        if (a.size() > 2)
            return usageError("wrong number of arguments for backups");
        return backupsList(a.size() == 2 ? a[1] : "", opt_.json, sharing());
    }

    // restore --serial S: the backup chosen, fetched and checked, then restored as a file is.
    int restoreBySerial()
    {
        if (opt_.args.size() != 1)
            return usageError(kRestoreFileAndSerial);
        if (opt_.latest + !opt_.restoreAt.empty() + !opt_.restoreId.empty() > 1)
            return usageError(kRestoreChoiceBad);
        std::string path;
        const RestoreChoice choice{opt_.restoreSerial, opt_.restoreAt, opt_.restoreId};
        if (const int status = backupForRestore(choice, opt_.json, sharing(), &path); status != kOk)
            return status;
        return program(path, true);
    }

    int dispatch()
    {
        const auto& a = opt_.args;
        const std::string& cmd = a[0];
        if (!opt_.format.empty() && !(cmd == "port" && a.size() == 2 && a[1] == "list"))
            return usageError(kFormatOnlyPortList);
        if (cmd == "history")
            return historyCommand({a.begin() + 1, a.end()}, where_);
        if (cmd == "check")
            return expect(2) ? check(a[1]) : kNothingSent;
        const bool writes = cmd == "program" || cmd == "restore";
        if (!writes && (opt_.verify || opt_.noBackup || opt_.noVerify))
            return usageError("--verify, --no-verify and --no-backup belong to program and restore");
        if (opt_.verify && opt_.noVerify)
            return usageError("--verify and --no-verify contradict each other");
        if (cmd != "restore" && opt_.force)
            return usageError("--force belongs to restore");
        if (cmd != "backups" && (opt_.prune.keep || opt_.prune.olderThanDays || opt_.dryRun))
            return usageError(kPruneOptionsBad);
        if (opt_.restoreSerial.empty() && (opt_.latest || !opt_.restoreAt.empty() || !opt_.restoreId.empty()))
            return usageError(kRestoreNeedsSerial);
        if (cmd != "restore" && !opt_.restoreSerial.empty())
            return usageError("--serial belongs to restore");
        if (cmd == "restore" && !opt_.restoreSerial.empty())
            return restoreBySerial();
        if (!writes && cmd != "verify" && !opt_.diff.empty())
            return usageError("--diff belongs to program, restore and verify");
        if (cmd == "program")
            return expect(2) ? program(a[1], false) : kNothingSent;
        if (cmd == "restore")
            return expect(2) ? program(a[1], true) : kNothingSent;
        if (cmd == "verify")
            return expect(2) ? verify(a[1]) : kNothingSent;
        if (cmd == "backup")
            return expect(3) ? backup(a[1], a[2]) : kNothingSent;
        if (cmd == "backups")
            return backups();
        if (cmd == "serial" && a.size() == 2 && a[1] == "read")
            return serialRead();
        if (cmd == "serial" && a.size() == 3 && a[1] == "write")
            return serialWrite(a[2]);
        if (cmd == "tempcomp" && a.size() == 2 && a[1] == "read")
            return tempCompRead();
        if (cmd == "tempcomp" && a.size() == 3 && a[1] == "write")
            return tempCompWrite(a[2]);
        if (cmd == "port" && a.size() == 1)
            return portShow();
        if (cmd == "port" && a.size() == 3 && a[1] == "set")
            return portSet(a[2]);
        if (cmd == "port" && a.size() == 4 && a[1] == "set")
            return portSetDeviceCommand(a[2], a[3]);
        if (cmd == "port" && a.size() == 2 && a[1] == "list")
            return portListCommand(opt_.format == "json" || opt_.json, opt_.json);
        if (cmd == "doctor" && a.size() == 1)
            return doctorCommand();
        return usageError("unknown command: " + cmd);
    }

    bool expect(std::size_t n)
    {
        if (opt_.args.size() == n)
            return true;
        usageError("wrong number of arguments for " + opt_.args[0]);
        return false;
    }

    std::string commandName() const
    {
        const auto& a = opt_.args;
        return a.size() >= 2 && (a[0] == "serial" || a[0] == "tempcomp" || a[0] == "port") ? a[0] + " " + a[1] : a[0];
    }

    bool showProgress() const { return !opt_.quiet && !opt_.json && isatty(STDERR_FILENO); }

    // The radios this command is aimed at: one entry "" for the COM port of
    // com.ini. False (after saying why) when the list cannot be used.
    bool radios(std::vector<std::string>& devices, int& status)
    {
        for (const std::string& selector : opt_.devices) {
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
        if (!opt_.devicesFile.empty()) {
            std::string message;
            // Each line may be a selector too; one that names no device is refused with its line.
            const DeviceResolver resolve = [this](const std::string& selector, std::string* device, std::string* why) {
                return resolveDevicePath(selector, device, why) && selectDevice(*device, device);
            };
            if (!readDevicesFile(opt_.devicesFile, resolve, devices, &message)) {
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
    bool selectDevice(const std::string& selector, std::string* device) const
    {
        if (several() && selector.find('/') != std::string::npos) {
            *device = selector;
            return true;
        }
        return resolveDeviceOption(selector, device);
    }

    bool several() const { return opt_.devices.size() > 1 || !opt_.devicesFile.empty(); }

    // Reads the serial number first, so that each radio of several is named.
    static FlowResult identify(RadioContext& c)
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

    // identify() when the runner asks for it (several radios, or events); success otherwise.
    static FlowResult identifyIfAsked(RadioContext& c) { return c.identify ? identify(c) : FlowResult{}; }

    // The service history of each radio, one FlowHistory a device; the
    // recorder behind them (one store connection) is opened once a process.
    std::vector<std::unique_ptr<FlowHistory>> radioHistories(const std::vector<std::string>& devices)
    {
        if (!history_)
            history_ = std::make_unique<CliHistory>(where_);
        std::vector<std::unique_ptr<FlowHistory>> histories;
        for (const std::string& device : devices)
            histories.push_back(history_->forRadio(device));
        return histories;
    }

    // What each radio's history row is called when its flow never recorded one.
    void recordAs(const std::string& command, const std::string& archivePath = {})
    {
        recordCommand_ = command;
        recordArchive_ = archivePath;
    }

    // Runs the work on every radio: on the calling thread with the terminal's
    // own texts for one radio, else one worker a radio with a summary (or
    // events for scripts). Every radio leaves one row in the service history.
    // check: given the number of radios, the text that refuses the command
    // before any radio is asked, or empty.
    int onRadios(const RadioWork& work, long totalBytes, bool identifyFirst = true,
                 const std::function<std::string(std::size_t)>& check = {})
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
        if (devices.size() == 1 && !opt_.json)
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
        if (!opt_.trace.empty()) {
            for (std::size_t i = 0; i < devices.size(); ++i) {
                const std::string path = traceFileFor(opt_.trace, i, devices.size());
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
        if (opt_.json) {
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
        if (!opt_.json) {
            std::fputs(summaryTable(outcomes).c_str(), stdout);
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

    int single(const std::string& device, const RadioWork& work, long totalBytes, const std::function<bool()>& stop,
               FlowHistory* history)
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
        return exitFor(r);
    }

    ArchiveCheck load(const std::string& path)
    {
        ArchiveCheck a = checkArchiveFile(path);
        if (!a.ok) {
            if (g_json)
                refuse(formatted(kArchiveBad, path) + ": " + a.message(), commandName());
            else {
                std::fprintf(stderr, kArchiveBad, path.c_str());
                std::fprintf(stderr, "\n%s%s\n", texts::kCausePrefix, a.message().c_str());
            }
        }
        return a;
    }

    int check(const std::string& path)
    {
        if (opt_.json)
            JsonLine("start").add("command", "check").write(stdout);
        ArchiveCheck a = load(path);
        if (!a.ok)
            return kNothingSent;
        if (opt_.json) {
            JsonLine("result").add("command", "check").add("outcome", "success").add("exit", 0)
                .add("archive", path).add("records", a.records.size()).add("bytes", a.totalBytes).write(stdout);
            return kOk;
        }
        std::printf(kArchiveOk, path.c_str(), a.records.size(), a.totalBytes);
        std::printf("\n");
        return kOk;
    }

    // The --diff file of the index-th of count radios: FILE for one, FILE.<n> for several.
    std::string diffFor(std::size_t index, std::size_t count) const
    {
        return opt_.diff.empty() ? opt_.diff : traceFileFor(opt_.diff, index, count);
    }

    std::string diffProblems(std::size_t count) const
    {
        for (std::size_t i = 0; i < count; ++i)
            if (const std::string problem = diffFileProblem(diffFor(i, count)); !problem.empty())
                return problem;
        return {};
    }

    // program and restore: backup, write, read-back, identity check, then the reset.
    int program(const std::string& path, bool restore)
    {
        ArchiveCheck a = load(path);
        if (!a.ok)
            return kNothingSent;
        std::string serial;
        if (restore && !opt_.force) {
            if (const std::string problem = restoreSerialProblem(path, &serial); !problem.empty())
                return refuse(problem, commandName());
        }
        SafetyOptions options;
        options.sharing = &sharing();
        options.backup = !opt_.noBackup;
        options.verify = !opt_.noVerify;
        options.command = restore ? "restore" : "program";
        recordAs(options.command, path);
        const auto check = [this, options](std::size_t count) {
            if (options.backup)
                if (std::string problem = backupsFolderProblem(); !problem.empty())
                    return problem;
            return diffProblems(count);
        };
        // The run reads the radio's identity itself: no separate serial number read.
        return onRadios(
            [this, a, path, options, serial](RadioContext& c) {
                SafetyOptions mine = options;
                mine.diffFile = diffFor(c.index, radioCount_);
                return programRadio(c, a, path, mine, serial);
            },
            programRunBytes(a, options), false, check);
    }

    int verify(const std::string& path)
    {
        ArchiveCheck a = load(path);
        if (!a.ok)
            return kNothingSent;
        recordAs("verify", path);
        return onRadios(
            [this, a, path](RadioContext& c) {
                if (const FlowResult id = identifyIfAsked(c); !id.ok())
                    return id;
                return verifyRadio(c, a, path, diffFor(c.index, radioCount_));
            },
            imageBytes(memoryImage(a.records)), true, [this](std::size_t count) { return diffProblems(count); });
    }

    int backup(const std::string& path, const std::string& output)
    {
        ArchiveCheck a = load(path);
        if (!a.ok)
            return kNothingSent;
        const bool perRadio = several();
        // One radio: OUTPUT itself, which must not exist; several: OUTPUT with each serial number.
        if (const std::string problem = backupOutputProblem(output, !perRadio); !problem.empty())
            return refuse(problem, commandName());
        recordAs("backup", path);
        // The backup reads the radio's identity itself: no separate serial number read.
        return onRadios(
            [a, path, output, perRadio](RadioContext& c) {
                return backupRadio(c, a, path, [&](const std::string& serial) {
                    return perRadio ? outputFor(output, serial) : output;
                });
            },
            imageBytes(memoryImage(a.records)), false);
    }

    int serialRead()
    {
        recordAs("serial-read");
        return onRadios(
            [](RadioContext& c) {
                RecordedFlows flows(*c.reporter, c.connection(), c.history);
                flows.flows().setStopRequest(c.stop);
                c.reporter->phase(kPhaseRead);
                std::string serial;
                const FlowResult r = flows.readSerialNumber(&serial);
                if (r.ok())
                    c.setSerial(serial);
                return r;
            },
            0, false);
    }

    int serialWrite(const std::string& text)
    {
        if (several())
            return usageError(formatted(kOneRadioOnly, "serial write"));
        // The radio stores Latin-1, one byte per character; the flow counts bytes.
        const Latin1Text latin1 = utf8ToLatin1(text);
        if (latin1.status == Latin1Text::Status::NotUtf8)
            return refuse(kSerialNotUtf8, commandName());
        if (latin1.status == Latin1Text::Status::OutsideLatin1)
            return refuse(formatted(kSerialNotLatin1, latin1.offending), commandName());
        const std::string bytes = latin1.bytes;
        recordAs("serial-write");
        return onRadios(
            [bytes](RadioContext& c) {
                RecordedFlows flows(*c.reporter, c.connection(), c.history);
                flows.flows().setStopRequest(c.stop);
                c.reporter->phase(kPhaseWrite);
                return flows.writeSerialNumber(bytes);
            },
            0, false);
    }

    int tempCompRead()
    {
        recordAs("tempcomp-read");
        return onRadios(
            [](RadioContext& c) {
                if (const FlowResult id = identifyIfAsked(c); !id.ok())
                    return id;
                RecordedFlows flows(*c.reporter, c.connection(), c.history);
                flows.flows().setStopRequest(c.stop);
                c.reporter->phase(kPhaseRead);
                radioStorage storage;
                const FlowResult r = flows.readTempComp(storage);
                if (r.ok()) {
                    c.value = CommandFlows::tempCompText(storage.getTempCompValue());
                    c.reporter->status(c.value);
                }
                return r;
            },
            0);
    }

    int tempCompWrite(const std::string& text)
    {
        // Several radios: a bad value is refused before any radio is asked for its serial number.
        if (several() || opt_.json) {
            bool hex = true;
            for (const char ch : text)
                hex = hex && std::isxdigit(static_cast<unsigned char>(ch));
            if (text.size() != 8)
                return refuse(texts::kTempCompLength, commandName());
            if (!hex)
                return refuse(texts::kTempCompDigits, commandName());
        }
        recordAs("tempcomp-write");
        return onRadios(
            [text](RadioContext& c) {
                if (const FlowResult id = identifyIfAsked(c); !id.ok())
                    return id;
                RecordedFlows flows(*c.reporter, c.connection(), c.history);
                flows.flows().setStopRequest(c.stop);
                c.reporter->phase(kPhaseWrite);
                return flows.writeTempComp(text);
            },
            0);
    }

    // The port com.ini names; otherwise what is wrong, and 0 (not configured
    // yet is no fault) or kNothingSent.
    int portShow()
    {
        const ComIniState state = readComIniState();
        const auto problem = [this](const char* pattern, const std::string& a, const char* advice,
                                    const std::string& b = {}) {
            return refuse(formatted(pattern, a, b) + "\n" + advice, commandName());
        };
        if (opt_.json)
            JsonLine("start").add("command", "port").write(stdout);
        switch (state.kind) {
        case ComIniState::Kind::Missing:
            if (opt_.json) {
                JsonLine("result").add("command", "port").add("outcome", "success").add("exit", 0).addNull("port")
                    .addNull("device").write(stdout);
                return kOk;
            }
            std::printf(kPortNotConfigured, state.directory.c_str());
            std::printf("\n");
            return kOk;
        case ComIniState::Kind::NoDirectory:
            return problem(kPortStartDirectoryGone, state.problem, texts::kStartDirectoryAdvice);
        case ComIniState::Kind::Unreadable:
            return problem(kPortComIniUnreadable, state.directory, texts::kComIniAdvice, state.problem);
        case ComIniState::Kind::NoPort: return problem(kPortComIniNoPort, state.directory, texts::kComIniAdvice);
        case ComIniState::Kind::Port: break;
        }
        const ComDevice device = lookupComDevice(state.port);
        if (!device.ok())
            return mappingBroken(state.port, device);
        if (opt_.json) {
            JsonLine("result").add("command", "port").add("outcome", "success").add("exit", 0).add("port", state.port)
                .add("device", device.path).write(stdout);
            return kOk;
        }
        std::printf(kPortShow, state.port, device.path.c_str());
        std::printf("\n");
        return kOk;
    }

    int mappingBroken(int port, const ComDevice& device)
    {
        char text[2048];
        std::snprintf(text, sizeof text, kPortMappingBroken, port, device.problem.c_str());
        return refuse(text, commandName());
    }

    int portSet(const std::string& text)
    {
        if (opt_.json)
            JsonLine("start").add("command", "port set").write(stdout);
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0 || n < 1 || n > 9)
            return usageError(kPortNumberBad);
        const int port = static_cast<int>(n);
        fileModule m;
        if (!m.writeComPortId(port)) {
            if (opt_.json)
                return refuse(std::string(kPortSetFailed) + ": " + comIniPath(), "port set");
            std::fprintf(stderr, "%s\n", kPortSetFailed);
            std::fprintf(stderr, "%s%s\n", texts::kCausePrefix, comIniPath().c_str());
            return kNothingSent;
        }
        const ComDevice device = lookupComDevice(port);
        if (opt_.json) {
            if (!device.ok())
                return mappingBroken(port, device);
            JsonLine("result").add("command", "port set").add("outcome", "success").add("exit", 0).add("port", port)
                .add("device", device.path).write(stdout);
            return kOk;
        }
        std::printf(kPortSet, port);
        if (!device.ok()) {
            std::printf("\n");
            return mappingBroken(port, device);
        }
        std::printf(" (%s)\n", device.path.c_str());
        return kOk;
    }

    Options opt_;
    history::Location where_;
    std::unique_ptr<CliHistory> history_;
    std::unique_ptr<BackupSharing> sharing_;
    std::string recordCommand_;
    std::string recordArchive_;
    std::size_t radioCount_ = 1;
};

}  // namespace
}  // namespace tolvan::cli

namespace {

int runTool(int argc, char** argv)
{
    using namespace tolvan::cli;
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        if ((a == "--help" || a == "-h") && (opt.args.empty() || opt.args[0] != "history")) {
            std::fputs(kUsage, stdout);
            if (auto where = historyLocation(opt.history))
                std::printf(kHistoryHelpLocation, where->shown().c_str());
            return kOk;
        }
        if (!opt.args.empty() && opt.args[0] == "history") {
            opt.args.push_back(a);  // its own options
            continue;
        }
        if (a == "--version") {
            std::printf("%s\n", kVersion);
            return kOk;
        }
        if (a == "--device") {
            std::string device;
            if (!value(device) || device.empty())
                return usageError("--device needs a device");
            opt.devices.push_back(device);
        } else if (a == "--devices") {
            if (!value(opt.devicesFile))
                return usageError("--devices needs a file");
        } else if (a == "--json") {
            opt.json = true;
        } else if (a == "--format") {
            if (!value(opt.format) || (opt.format != "text" && opt.format != "json"))
                return usageError(kFormatBad);
            if (opt.format == "text")
                opt.format.clear();
        } else if (a == "--history") {
            if (!value(opt.history))
                return usageError("--history needs a URL");
        } else if (a == "--trace") {
            if (!value(opt.trace))
                return usageError("--trace needs a file");
        } else if (a == "--quiet") {
            opt.quiet = true;
        } else if (a == "--verify") {
            opt.verify = true;
        } else if (a == "--no-verify") {
            opt.noVerify = true;
        } else if (a == "--no-backup") {
            opt.noBackup = true;
        } else if (a == "--force") {
            opt.force = true;
        } else if (a == "--diff") {
            if (!value(opt.diff))
                return usageError("--diff needs a file");
        } else if (a == "--serial") {
            if (!value(opt.restoreSerial) || opt.restoreSerial.empty())
                return usageError("--serial needs a serial number");
        } else if (a == "--at") {
            if (!value(opt.restoreAt) || opt.restoreAt.empty())
                return usageError("--at needs a time");
        } else if (a == "--id") {
            if (!value(opt.restoreId) || opt.restoreId.empty())
                return usageError("--id needs a backup id");
        } else if (a == "--latest") {
            opt.latest = true;
        } else if (a == "--keep" || a == "--older-than") {
            std::string text;
            char* end = nullptr;
            const long n = value(text) ? std::strtol(text.c_str(), &end, 10) : -1;
            const bool whole = !text.empty() && end && *end == '\0' && text.size() < 10;
            if (a == "--keep" && (!whole || n < 1))
                return usageError(kPruneKeepBad);
            if (a == "--older-than" && (!whole || n < 0))
                return usageError(kPruneDaysBad);
            (a == "--keep" ? opt.prune.keep : opt.prune.olderThanDays) = n;
        } else if (a == "--dry-run") {
            opt.dryRun = true;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return usageError("unknown option " + a);
        } else {
            opt.args.push_back(a);
        }
    }
    g_json = opt.json;
    if (opt.args.empty()) {
        if (opt.json)
            return usageError("no command");
        std::fputs(kUsage, stderr);
        return kNothingSent;
    }

    // Checked before any radio work: a bad URL stops here, not after the radio is written.
    const auto where = historyLocation(opt.history);
    if (!where)
        return kNothingSent;

    tolvan::fileModule::storeWorkingDirectory();

    // One radio on the terminal is traced from here; several radios and events
    // for scripts trace each radio on its worker.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> traceFile(nullptr, std::fclose);
    std::unique_ptr<TraceWriter> trace;
    const bool traceHere = opt.devices.size() <= 1 && opt.devicesFile.empty() && !opt.json;
    if (!opt.trace.empty() && traceHere) {
        traceFile.reset(openTraceFile(opt.trace));
        if (!traceFile) {
            return refuse(formatted(kTraceOpenFailed, opt.trace));
        }
        trace = std::make_unique<TraceWriter>(traceFile.get());
        tolvan::setLineTrace(trace.get());
    }
    int status = Tool(std::move(opt), *where).run();
    tolvan::setLineTrace(nullptr);
    return status;
}

// Commands that talk to the radio: lost output after them means lost results
// of radio work (status 1); before, or without it, nothing was sent (status 2).
bool talksToRadio(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--device" || a == "--devices" || a == "--trace" || a == "--diff" || a == "--format" || a == "--history"
            || a == "--serial" || a == "--at" || a == "--id" || a == "--keep" || a == "--older-than") {
            ++i;
            continue;
        }
        if (a.size() > 1 && a[0] == '-')
            continue;
        return a == "program" || a == "restore" || a == "verify" || a == "backup" || a == "serial"
            || a == "tempcomp";
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace tolvan::cli;
    // Before anything is opened: a closed descriptor 1 would otherwise become the device.
    if (!ensureStandardDescriptors())
        return kNothingSent;
    tolvan::files::ignoreFileSizeSignal();
    const int status = runTool(argc, argv);
    return finishStandardStreams(status, talksToRadio(argc, argv) ? kRadioFailed : kNothingSent);
}
