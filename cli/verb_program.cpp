// tolvan program ARCHIVE, tolvan restore BACKUP: backup, write, read-back,
// identity check, then the reset.

#include "cli/safety_commands.h"
#include "cli/session.h"
#include "cli/verb.h"
#include "cli/verb_texts.h"

namespace tolvan::cli {

namespace {

int program(Session& s, bool restore)
{
    const std::string& path = s.args()[0];
    ArchiveCheck a = s.load(path);
    if (!a.ok)
        return kNothingSent;
    std::string serial;
    if (restore && !s.opt().force) {
        if (const std::string problem = restoreSerialProblem(path, &serial); !problem.empty())
            return refuse(problem, s.commandName());
    }
    SafetyOptions options;
    options.backup = !s.opt().noBackup;
    options.verify = !s.opt().noVerify;
    options.full = s.opt().full;
    options.command = restore ? "restore" : "program";
    s.recordAs(options.command, path);
    const auto check = [&s, options](std::size_t count) {
        if (options.backup)
            if (std::string problem = backupsFolderProblem(); !problem.empty())
                return problem;
        return s.diffProblems(count);
    };
    // The run reads the radio's identity itself: no separate serial number read.
    return s.onRadios(
        [&s, a, path, options, serial](RadioContext& c) {
            SafetyOptions mine = options;
            mine.diffFile = s.diffFor(c.index, s.radioCount());
            return programRadio(c, a, path, mine, serial);
        },
        programRunBytes(a, options), false, check);
}

}  // namespace

std::vector<VerbInfo> programVerbs()
{
    VerbInfo program{"program", "ARCHIVE", 1, 1, {Complete::Archive}, kProgramSummary, kProgramExample,
                     {"--no-backup", "--backup", "--no-verify", "--verify", "--full", "--diff"}};
    program.run = [](Session& s) { return tolvan::cli::program(s, false); };
    program.radio = true;
    VerbInfo restore{"restore", "BACKUP", 1, 1, {Complete::Archive}, kRestoreSummary, kRestoreExample,
                     {"--force", "--no-backup", "--backup", "--no-verify", "--verify", "--full", "--diff"}};
    restore.run = [](Session& s) { return tolvan::cli::program(s, true); };
    restore.radio = true;
    return {program, restore};
}

}  // namespace tolvan::cli
