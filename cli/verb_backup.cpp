// tolvan backup ARCHIVE OUTPUT, and tolvan backups [SERIAL] with its export
// and prune: this bench's backups and the shared ones together.

#include <cctype>
#include <cstdlib>

#include "cli/backups_command.h"
#include "cli/backups_texts.h"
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

int backups(Session& s) { return backupsList(s.args().empty() ? "" : s.args()[0], s.opt().json, s.sharing()); }

int exportOne(Session& s) { return cli::backupsExport(s.args()[0], s.args()[1], s.opt().json, s.sharing()); }

// A whole number of at least min for --keep or --older-than, or nothing.
std::optional<long> wholeNumber(const std::string& text, long min)
{
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || text.size() >= 10 || !end || *end != '\0' || !std::isdigit(static_cast<unsigned char>(text[0]))
        || n < min)
        return std::nullopt;
    return n;
}

int prune(Session& s)
{
    PruneRule rule;
    bool dryRun = false;
    const std::vector<std::string>& own = s.own();
    for (std::size_t i = 0; i < own.size(); ++i) {
        if (own[i] == "--dry-run") {
            dryRun = true;
        } else if (own[i] == "--keep") {
            if (!(rule.keep = wholeNumber(own[++i], 1)))
                return usageError(kPruneKeepBad);
        } else if (own[i] == "--older-than") {
            if (!(rule.olderThanDays = wholeNumber(own[++i], 0)))
                return usageError(kPruneDaysBad);
        }
    }
    if (!rule.keep && !rule.olderThanDays)
        return usageError(kPruneNeedsRule);
    return cli::backupsPrune(rule, dryRun, s.opt().json, s.sharing());
}

}  // namespace

std::vector<VerbInfo> backupVerbs()
{
    VerbInfo backup{"backup", "ARCHIVE OUTPUT", 2, 2, {Complete::Archive, Complete::File}, kBackupSummary,
                    kBackupExample};
    backup.run = tolvan::cli::backup;
    backup.radio = true;
    VerbInfo backups{"backups", "[SERIAL]", 0, 1, {Complete::Serial}, kBackupsSummary, kBackupsExample};
    backups.run = tolvan::cli::backups;
    VerbInfo exportOne{"backups export", "ID FILE", 2, 2, {Complete::Nothing, Complete::File},
                       kBackupsExportSummary, kBackupsExportExample};
    exportOne.run = tolvan::cli::exportOne;
    VerbInfo prune{"backups prune", "", 0, 0, {}, kBackupsPruneSummary, kBackupsPruneExample};
    prune.own = {
        {"--keep", "", "N", kHelpKeep},
        {"--older-than", "", "DAYS", kHelpOlderThan},
        {"--dry-run", "", "", kHelpDryRun},
    };
    prune.run = tolvan::cli::prune;
    return {backup, backups, exportOne, prune};
}

}  // namespace tolvan::cli
