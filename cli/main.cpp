// tolvan: the command-line service tool. Parses the command line against
// the verbs' description, lays the per-user defaults under it and runs the
// verb; each verb lives in its own file (cli/verb_*.cpp).

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/file_module.h"
#include "cli/cli_texts.h"
#include "cli/command_line.h"
#include "cli/defaults.h"
#include "cli/history_command.h"
#include "cli/password.h"
#include "cli/session.h"
#include "cli/std_streams.h"
#include "cli/trace_writer.h"
#include "cli/verb_texts.h"
#include "files/write_file.h"
#include "link/errors.h"

namespace {

using namespace tolvan::cli;

// The per-user defaults under the command line; false (after saying why) when they cannot be used.
bool layDefaults(Parsed& p)
{
    Invocation& inv = p.inv;
    std::string problem;
    if (!readDefaultsFile(defaultsFilePath(), &inv.defaults, &problem)
        || !effectiveSettings(inv.opt, p.deviceGiven, p.historyGiven, inv.defaults, &inv.settings, &problem)) {
        refuse(problem, inv.verb);
        return false;
    }
    applySettings(inv.settings, inv.verb == "program" || inv.verb == "restore", &inv.opt);
    return true;
}

int runTool(Parsed& p)
{
    // Completion runs inside the user's shell: a broken defaults file must not spill into it.
    if (!p.verb->hidden && p.verb->name != "completion" && !layDefaults(p))
        return kNothingSent;

    // Checked before any radio work: a bad URL stops here, not after the radio is written.
    const auto where = historyLocation(p.inv.opt.history);
    if (!where)
        return kNothingSent;

    tolvan::fileModule::storeWorkingDirectory();

    // One radio on the terminal is traced from here; several radios and events
    // for scripts trace each radio on its worker.
    const Options& opt = p.inv.opt;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> traceFile(nullptr, std::fclose);
    std::unique_ptr<TraceWriter> trace;
    const bool traceHere = opt.devices.size() <= 1 && opt.devicesFile.empty() && !opt.json;
    if (!opt.trace.empty() && traceHere) {
        traceFile.reset(openTraceFile(opt.trace));
        if (!traceFile)
            return refuse(formatted(kTraceOpenFailed, opt.trace));
        trace = std::make_unique<TraceWriter>(traceFile.get());
        tolvan::setLineTrace(trace.get());
    }
    Session session(p.inv, *where);
    const int status = p.verb->run(session);
    tolvan::setLineTrace(nullptr);
    // A backup that waited for the server goes in with the next command that reaches the history.
    if (p.verb->radio || p.verb->name == "history" || p.verb->name.rfind("backups", 0) == 0
        || p.verb->name == "restore")
        session.moveQueuedBackups();
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything is opened: a closed descriptor 1 would otherwise become the device.
    if (!ensureStandardDescriptors())
        return kNothingSent;
    tolvan::files::ignoreFileSizeSignal();
    // The arguments as typed, then any password in them blanked where ps shows it.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (hidePasswordsInArguments(argc, argv))
        std::fprintf(stderr, "%s\n", kPasswordOnCommandLine);
    Parsed p = parseCommandLine(args);
    if (!p.done)
        setJsonOutput(p.inv.opt.json);
    const int status = p.done ? *p.done : runTool(p);
    // Lost output after a command that talks to the radio means lost results of radio work (status 1);
    // before, or without it, nothing was sent (status 2).
    return finishStandardStreams(status, p.verb && p.verb->radio ? kRadioFailed : kNothingSent);
}
