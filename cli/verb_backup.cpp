// tolvan backup ARCHIVE OUTPUT and tolvan backups [SERIAL].

#include <cctype>

#include "cli/safety_commands.h"
#include "cli/session.h"
#include "cli/verb.h"
#include "cli/verb_texts.h"

namespace tolvan::cli {

namespace {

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

int backup(Session& s)
{
    const std::string& path = s.args()[0];
    const std::string& output = s.args()[1];
    ArchiveCheck a = s.load(path);
    if (!a.ok)
        return kNothingSent;
    const bool perRadio = s.several();
    // One radio: OUTPUT itself, which must not exist; several: OUTPUT with each serial number.
    if (const std::string problem = backupOutputProblem(output, !perRadio); !problem.empty())
        return refuse(problem, s.commandName());
    s.recordAs("backup", path);
    // The backup reads the radio's identity itself: no separate serial number read.
    return s.onRadios(
        [a, path, output, perRadio](RadioContext& c) {
            return backupRadio(c, a, path, [&](const std::string& serial) {
                return perRadio ? outputFor(output, serial) : output;
            });
        },
        imageBytes(memoryImage(a.records)), false);
}

int backups(Session& s) { return backupsCommand(s.args().empty() ? "" : s.args()[0], s.opt().json); }

}  // namespace

std::vector<VerbInfo> backupVerbs()
{
    VerbInfo backup{"backup", "ARCHIVE OUTPUT", 2, 2, {Complete::Archive, Complete::File}, kBackupSummary,
                    kBackupExample};
    backup.run = tolvan::cli::backup;
    backup.radio = true;
    VerbInfo backups{"backups", "[SERIAL]", 0, 1, {Complete::Serial}, kBackupsSummary, kBackupsExample};
    backups.run = tolvan::cli::backups;
    return {backup, backups};
}

}  // namespace tolvan::cli
