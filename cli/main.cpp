// tolvan: the command-line service tool.

#include <cerrno>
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
#include "cli/cli_reporter.h"
#include "cli/cli_texts.h"
#include "cli/host_texts.h"
#include "cli/port_commands.h"
#include "cli/port_texts.h"
#include "cli/safety_commands.h"
#include "cli/serial_text.h"
#include "cli/std_streams.h"
#include "cli/history_command.h"
#include "cli/history_texts.h"
#include "cli/trace_writer.h"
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
    std::string device;
    std::string trace;
    std::string format;
    std::string history;
    bool quiet = false;
    bool verify = false;
    bool noBackup = false;
    bool noVerify = false;
    bool force = false;
    std::string diff;
    std::vector<std::string> args;
};

int usageError(const std::string& what)
{
    std::fprintf(stderr, kBadUsage, what.c_str());
    std::fputc('\n', stderr);
    return kNothingSent;
}

int exitFor(const FlowResult& r)
{
    if (r.ok())
        return kOk;
    return r.outcome == FlowResult::Outcome::Refused ? kNothingSent : kRadioFailed;
}

class Tool {
public:
    Tool(Options o, const history::Location& where) : opt_(std::move(o)), where_(where) {}

    int run()
    {
        const auto& a = opt_.args;
        const std::string& cmd = a[0];
        if (!opt_.format.empty() && !(cmd == "port" && a.size() == 2 && a[1] == "list"))
            return usageError(kFormatOnlyPortList);
        if (cmd == "history")
            return historyCommand({a.begin() + 1, a.end()}, where_);
        // A selector (usb:VID:PID, a by-id name) becomes the path it names before anything is opened.
        const bool talksToRadio = cmd == "program" || cmd == "verify" || cmd == "backup" || cmd == "serial" || cmd == "tempcomp";
        if (talksToRadio && !opt_.device.empty() && !resolveDeviceOption(opt_.device, &opt_.device))
            return kNothingSent;
        if (cmd == "check")
            return expect(2) ? check(a[1]) : kNothingSent;
        const bool writes = cmd == "program" || cmd == "restore";
        if (!writes && (opt_.verify || opt_.noBackup || opt_.noVerify))
            return usageError("--verify, --no-verify and --no-backup belong to program and restore");
        if (opt_.verify && opt_.noVerify)
            return usageError("--verify and --no-verify contradict each other");
        if (cmd != "restore" && opt_.force)
            return usageError("--force belongs to restore");
        if (!writes && cmd != "verify" && !opt_.diff.empty())
            return usageError("--diff belongs to program, restore and verify");
        if (cmd == "program")
            return expect(2) ? programCommand(safety(), a[1]) : kNothingSent;
        if (cmd == "restore")
            return expect(2) ? restoreCommand(safety(), a[1]) : kNothingSent;
        if (cmd == "verify")
            return expect(2) ? verifyCommand(safety(), a[1]) : kNothingSent;
        if (cmd == "backup")
            return expect(3) ? backupCommand(safety(), a[1], a[2]) : kNothingSent;
        if (cmd == "backups" && a.size() <= 2)
            return backupsCommand(a.size() == 2 ? a[1] : "");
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
            return portListCommand(opt_.format == "json");
        if (cmd == "doctor" && a.size() == 1)
            return doctorCommand();
        return usageError("unknown command: " + cmd);
    }

private:
    bool expect(std::size_t n)
    {
        if (opt_.args.size() == n)
            return true;
        usageError("wrong number of arguments for " + opt_.args[0]);
        return false;
    }

    // The radio commands record through this.
    FlowHistory* recorder()
    {
        if (!history_)
            history_ = std::make_unique<CliHistory>(where_, opt_.device);
        return history_->flows();
    }

    ConnectionFactory connection() const
    {
        return opt_.device.empty() ? comIniConnection() : deviceConnection(opt_.device);
    }

    int finish(CliReporter& reporter, const FlowResult& r)
    {
        reporter.emit(r.ok());
        for (const std::string& line : causeLines(r, opt_.device))
            std::fprintf(stderr, "%s\n", line.c_str());
        return exitFor(r);
    }

    bool showProgress() const { return !opt_.quiet && isatty(STDERR_FILENO); }

    SafetyOptions safety()
    {
        SafetyOptions s;
        s.device = opt_.device;
        s.showProgress = showProgress();
        s.backup = !opt_.noBackup;
        s.verify = !opt_.noVerify;
        s.force = opt_.force;
        s.diffFile = opt_.diff;
        s.connect = connection();
        s.history = recorder();
        return s;
    }

    ArchiveCheck load(const std::string& path)
    {
        ArchiveCheck a = checkArchiveFile(path);
        if (!a.ok) {
            std::fprintf(stderr, kArchiveBad, path.c_str());
            std::fprintf(stderr, "\n%s%s\n", texts::kCausePrefix, a.message().c_str());
        }
        return a;
    }

    int check(const std::string& path)
    {
        ArchiveCheck a = load(path);
        if (!a.ok)
            return kNothingSent;
        std::printf(kArchiveOk, path.c_str(), a.records.size(), a.totalBytes);
        std::printf("\n");
        return kOk;
    }

    int serialRead()
    {
        CliReporter reporter(false);
        RecordedFlows flows(reporter, connection(), recorder());
        return finish(reporter, flows.readSerialNumber());
    }

    int serialWrite(const std::string& text)
    {
        // The radio stores Latin-1, one byte per character; the flow counts bytes.
        const Latin1Text latin1 = utf8ToLatin1(text);
        if (latin1.status == Latin1Text::Status::NotUtf8) {
            std::fprintf(stderr, "%s\n", kSerialNotUtf8);
            return kNothingSent;
        }
        if (latin1.status == Latin1Text::Status::OutsideLatin1) {
            std::fprintf(stderr, kSerialNotLatin1, latin1.offending.c_str());
            std::fputc('\n', stderr);
            return kNothingSent;
        }
        CliReporter reporter(false);
        RecordedFlows flows(reporter, connection(), recorder());
        return finish(reporter, flows.writeSerialNumber(latin1.bytes));
    }

    int tempCompRead()
    {
        CliReporter reporter(false);
        RecordedFlows flows(reporter, connection(), recorder());
        radioStorage storage;
        const FlowResult r = flows.readTempComp(storage);
        if (r.ok())
            reporter.status(CommandFlows::tempCompText(storage.getTempCompValue()));
        return finish(reporter, r);
    }

    int tempCompWrite(const std::string& text)
    {
        CliReporter reporter(false);
        RecordedFlows flows(reporter, connection(), recorder());
        return finish(reporter, flows.writeTempComp(text));
    }

    // The port com.ini names; otherwise what is wrong, on standard error, and
    // 0 (not configured yet is no fault) or kNothingSent.
    int portShow()
    {
        const ComIniState state = readComIniState();
        auto problem = [](const char* pattern, const std::string& a, const std::string& b = {}) {
            std::fprintf(stderr, pattern, a.c_str(), b.c_str());
            std::fprintf(stderr, "\n%s\n", texts::kComIniAdvice);
            return kNothingSent;
        };
        switch (state.kind) {
        case ComIniState::Kind::Missing:
            std::printf(kPortNotConfigured, state.directory.c_str());
            std::printf("\n");
            return kOk;
        case ComIniState::Kind::NoDirectory:
            std::fprintf(stderr, kPortStartDirectoryGone, state.problem.c_str());
            std::fprintf(stderr, "\n%s\n", texts::kStartDirectoryAdvice);
            return kNothingSent;
        case ComIniState::Kind::Unreadable: return problem(kPortComIniUnreadable, state.directory, state.problem);
        case ComIniState::Kind::NoPort: return problem(kPortComIniNoPort, state.directory);
        case ComIniState::Kind::Port: break;
        }
        const ComDevice device = lookupComDevice(state.port);
        if (!device.ok())
            return mappingBroken(state.port, device);
        std::printf(kPortShow, state.port, device.path.c_str());
        std::printf("\n");
        return kOk;
    }

    static int mappingBroken(int port, const ComDevice& device)
    {
        std::fprintf(stderr, kPortMappingBroken, port, device.problem.c_str());
        std::fputc('\n', stderr);
        return kNothingSent;
    }

    int portSet(const std::string& text)
    {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0 || n < 1 || n > 9)
            return usageError(kPortNumberBad);
        fileModule m;
        if (!m.writeComPortId(static_cast<int>(n))) {
            std::fprintf(stderr, "%s\n", kPortSetFailed);
            std::fprintf(stderr, "%s%s\n", texts::kCausePrefix, comIniPath().c_str());
            return kNothingSent;
        }
        std::printf(kPortSet, static_cast<int>(n));
        const ComDevice device = lookupComDevice(static_cast<int>(n));
        if (!device.ok()) {
            std::printf("\n");
            return mappingBroken(static_cast<int>(n), device);
        }
        std::printf(" (%s)\n", device.path.c_str());
        return kOk;
    }

    Options opt_;
    history::Location where_;
    std::unique_ptr<CliHistory> history_;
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
            if (!value(opt.device) || opt.device.empty())
                return usageError("--device needs a device");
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
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return usageError("unknown option " + a);
        } else {
            opt.args.push_back(a);
        }
    }
    if (opt.args.empty()) {
        std::fputs(kUsage, stderr);
        return kNothingSent;
    }

    // Checked before any radio work: a bad URL stops here, not after the radio is written.
    const auto where = historyLocation(opt.history);
    if (!where)
        return kNothingSent;

    tolvan::fileModule::storeWorkingDirectory();

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> traceFile(nullptr, std::fclose);
    std::unique_ptr<TraceWriter> trace;
    if (!opt.trace.empty()) {
        traceFile.reset(std::fopen(opt.trace.c_str(), "w"));
        if (!traceFile) {
            std::fprintf(stderr, kTraceOpenFailed, opt.trace.c_str());
            std::fputc('\n', stderr);
            return kNothingSent;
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
        if (a == "--device" || a == "--trace") {
            ++i;
            continue;
        }
        if (a.size() > 1 && a[0] == '-')
            continue;
        return a == "program" || a == "verify" || a == "backup" || a == "serial" || a == "tempcomp";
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
    const int status = runTool(argc, argv);
    return finishStandardStreams(status, talksToRadio(argc, argv) ? kRadioFailed : kNothingSent);
}
