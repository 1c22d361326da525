/*
 * Runs the backups commands (list, export, choosing a backup for restore, and prune) over a
 * catalog of this bench's backups, plus the server's shared ones when sharing is active. Each
 * command either prints text or writes JSON lines: a start event, one event per entry, and a
 * result. Exit codes are 0 for success, 1 for a failure and 2 when the command was refused. Prune
 * removes the chosen shared backups on the server before deleting any local file, then records
 * history rows for the local-only ones it removed.
 */
#include "cli/backups_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include <unistd.h>

#include "cli/backups_texts.h"
#include "cli/cli_texts.h"
#include "cli/history_command.h"
#include "cli/history_texts.h"
#include "cli/json_events.h"
#include "cli/safety_texts.h"
#include "files/regular_file.h"
#include "archive/file_module.h"
#include "history/bench_host.h"
#include "history/format.h"
#include "service/account_names.h"
#include "service/texts.h"
#include "history/recorder.h"
#include "history/report.h"
#include "files/write_file.h"

namespace tolvan::cli {

namespace {

using history::formatText;

enum Exit { kOk = 0, kFailed = 1, kNothingSent = 2 };


// Each warning goes to stderr through the kHistoryWarning format.
void warn(const std::string& text) { std::fprintf(stderr, kHistoryWarning, text.c_str()); }

void warnAll(const std::vector<std::string>& warnings)
{
    for (const std::string& w : warnings)
        warn(w);
}

// In JSON, the outcome is "refused" for status 2 and "failed" otherwise; in text mode, the message
// goes to stderr. Returning status lets callers write return refused(...).
int refused(const std::string& command, bool json, const std::string& text, int status = kNothingSent)
{
    if (json)
        JsonLine("result").add("command", command).add("outcome", status == kNothingSent ? "refused" : "failed")
            .add("exit", status).add("detail", text).write(stdout);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
    return status;
}

// A backup held both locally and on the server is shown as both.
std::string kept(const CatalogEntry& e)
{
    if (e.local() && e.shared)
        return kKeptBoth;
    return e.shared ? kKeptShared : kKeptLocal;
}

// Milliseconds are truncated to seconds, so 1500 ms shows as 1 s.
std::string shownTime(const CatalogEntry& e) { return displayTime(static_cast<std::time_t>(e.takenMs / 1000)); }

std::string orDash(const std::string& s) { return s.empty() ? kNoneShown : s; }

// This bench's backups and, when the history is on a server, the shared ones.
std::vector<CatalogEntry> catalog(const std::string& serial, BackupSharing& sharing, bool* sharedRead)
{
    std::vector<std::string> warnings;
    std::vector<CatalogEntry> all = backupCatalog(serial, sharing, &warnings, sharedRead);
    warnAll(warnings);
    return all;
}

// bytes is null when the size is unknown (negative), path is null for a backup that is not local,
// and sha256 is left out when empty.
JsonLine entryLine(const char* event, const CatalogEntry& e)
{
    JsonLine line(event);
    line.add("taken", shownTime(e)).add("taken_ms", static_cast<long>(e.takenMs)).add("serial", e.serial)
        .add("archive", e.archiveName);
    if (e.bytes >= 0)
        line.add("bytes", e.bytes);
    else
        line.addNull("bytes");
    line.add("bench", e.host).add("kept", kept(e)).add("local", e.local()).add("shared", e.shared);
    line.addOrNull("id", e.id);
    if (e.local())
        line.add("path", e.localPath);
    else
        line.addNull("path");
    if (!e.sha256.empty())
        line.add("sha256", e.sha256);
    return line;
}

std::string bytesText(const CatalogEntry& e) { return e.bytes >= 0 ? std::to_string(e.bytes) : "?"; }

// A shared backup fetched and checked: the backup file's text, or empty after saying why.
std::string fetchChecked(const std::string& id, const std::string& command, bool json, BackupSharing& sharing,
                         history::SharedBackup* fetched, int* status)
{
    std::string problem;
    const std::string text = tolvan::fetchChecked(id, sharing, fetched, &problem);
    if (text.empty())
        *status = refused(command, json, problem);
    return text;
}

// The history row for one removal, starting and ending at nowMs.
history::Record pruneRow(const CatalogEntry& e, std::int64_t nowMs)
{
    history::Record r;
    r.id = history::newRecordId();
    r.startedMs = nowMs;
    r.endedMs = nowMs;
    r.host = history::benchHost();
    r.user = effectiveUserName();
    r.program = "tolvan";
    r.programVersion = programVersion();
    r.serial = e.serial;
    r.command = "prune";
    // The backup removed is the file the row is about: local path, or the shared backup's id.
    r.archivePath = e.local() ? e.localPath : "shared:" + e.id;
    r.archiveSha256 = e.sha256;
    r.archiveBytes = e.bytes;
    r.backupPath = r.archivePath;
    r.outcome = history::kSucceeded;
    return r;
}

}  // namespace

int backupsList(const std::string& serial, bool json, BackupSharing& sharing)
{
    const std::string root = backupsRoot();
    // Refused before the catalog is read.
    if (root.empty())
        return refused("backups", json, formatText(kBackupsNoRoot, "neither XDG_DATA_HOME nor HOME names a folder"));
    bool sharedRead = false;
    const std::vector<CatalogEntry> found = catalog(serial, sharing, &sharedRead);
    if (json) {
        JsonLine("start").add("command", "backups").write(stdout);
        for (const CatalogEntry& e : found)
            entryLine("backup", e).write(stdout);
        JsonLine result("result");
        result.add("command", "backups").add("outcome", "success").add("exit", 0).add("folder", root);
        if (sharing.active())
            result.add("server", sharing.location().shown()).add("shared_listed", sharedRead);
        result.add("backups", found.size()).write(stdout);
        return kOk;
    }
    // Text mode chooses one of four messages, depending on whether a serial filter was given and
    // whether a server is in use. JSON mode lists an empty catalog as a count of 0.
    if (found.empty()) {
        const std::string server = sharing.active() ? sharing.location().shown() : "";
        if (serial.empty())
            std::puts((server.empty() ? formatText(kBackupsNone, root.c_str())
                                      : formatText(kBackupsNoneShared, root.c_str(), server.c_str()))
                          .c_str());
        else
            std::puts((server.empty()
                           ? formatText(kBackupsNoneFor, escapeName(serial).c_str(), root.c_str())
                           : formatText(kBackupsNoneForShared, escapeName(serial).c_str(), root.c_str(), server.c_str()))
                          .c_str());
        return kOk;
    }
    std::printf(kSharedListHead, "TIME", "SERIAL", "ARCHIVE", "BYTES", "BENCH", "KEPT", "ID", "PATH");
    std::printf("\n");
    for (const CatalogEntry& e : found) {
        std::printf(kSharedListRow, shownTime(e).c_str(), escapeName(e.serial).c_str(),
                    escapeName(orDash(e.archiveName)).c_str(), bytesText(e).c_str(), escapeName(orDash(e.host)).c_str(),
                    kept(e).c_str(), orDash(e.id).c_str(), orDash(e.localPath).c_str());
        std::printf("\n");
    }
    // A failed flush of stdout turns into exit code 1.
    return std::fflush(stdout) == 0 ? kOk : kFailed;
}

int backupsExport(const std::string& id, const std::string& file, bool json, BackupSharing& sharing)
{
    if (json)
        JsonLine("start").add("command", "backups export").write(stdout);
    // A local backup of that id is exported as it is; a shared one is checked first.
    std::string text;
    bool found = false;
    for (const BackupEntry& l : listBackups(backupsPlace(), "")) {
        if (l.info.id != id)
            continue;
        // At most twice the buffer size is read, which is 32000 bytes.
        const RegularFile f = readRegularFile(l.path, static_cast<std::size_t>(fileModule::kBufferSize) * 2);
        if (!f.ok())
            return refused("backups export", json, f.problem);
        text = f.bytes;
        found = true;
        break;
    }
    if (!found) {
        if (!sharing.active())
            return refused("backups export", json, formatText(sharing_texts::kNoBackupWithId, id.c_str()));
        int status = kNothingSent;
        history::SharedBackup fetched;
        text = fetchChecked(id, "backups export", json, sharing, &fetched, &status);
        if (text.empty())
            return status;
    }
    // Keep never replaces an existing file, and EEXIST gets its own message.
    const files::WriteResult w = files::writeFileAt(file, text, 0600, files::Existing::Keep);
    if (!w.ok)
        return refused("backups export", json,
                       w.error == EEXIST ? formatText(texts::kBackupFileExists, file.c_str())
                                         : formatText(kExportCannotWrite, file.c_str(), w.message.c_str()));
    if (json)
        JsonLine("result").add("command", "backups export").add("outcome", "success").add("exit", 0).add("id", id)
            .add("path", file).write(stdout);
    else
        std::puts(formatText(kBackupExported, id.c_str(), file.c_str()).c_str());
    return kOk;
}

int backupForRestore(const RestoreChoice& choice, bool json, BackupSharing& sharing, std::string* path)
{
    std::optional<std::int64_t> atMs;
    if (!choice.at.empty()) {
        // A time copied from the list ends in " UTC".
        std::string at = choice.at;
        // "... UTC" is trimmed so that parseDate accepts the text.
        if (at.size() > 4 && at.compare(at.size() - 4, 4, " UTC") == 0)
            at.resize(at.size() - 4);
        const auto d = history::parseDate(at);
        if (!d)
            return refused("restore", json, formatText(kBadUsage, formatText(kRestoreAtBad, choice.at.c_str()).c_str()));
        // Backups must be taken before the end of the span. If a day is named, anything during
        // that day qualifies, but a backup from the next midnight does not.
        atMs = d->startMs + d->spanMs;  // the whole minute or day named
    }
    bool sharedRead = false;
    const std::vector<CatalogEntry> all = catalog(choice.serial, sharing, &sharedRead);
    const CatalogEntry* chosen = nullptr;
    for (const CatalogEntry& e : all) {  // oldest first: the last that fits is the newest
        if (e.serial != choice.serial)
            continue;
        if (!choice.id.empty() && e.id != choice.id)
            continue;
        if (atMs && e.takenMs >= *atMs)
            continue;
        // An entry with neither a local file nor a shared copy cannot be restored from.
        if (!e.local() && !e.shared)
            continue;
        chosen = &e;
    }
    const std::string serial = escapeName(choice.serial);
    if (!chosen) {
        if (!choice.id.empty())
            return refused("restore", json, formatText(kNoBackupId, choice.id.c_str(), serial.c_str()));
        if (atMs)
            return refused("restore", json, formatText(kNoBackupAt, serial.c_str(), choice.at.c_str()));
        return refused("restore", json, formatText(kNoBackupOf, serial.c_str()));
    }
    std::string problem, fetchedTo;
    *path = backupFileFor(*chosen, sharing, &problem, &fetchedTo);
    if (path->empty())
        return refused("restore", json, problem);
    if (!json && !fetchedTo.empty())
        std::puts(formatText(kBackupFetched, chosen->id.c_str(), fetchedTo.c_str()).c_str());
    return kOk;
}

int backupsPrune(const PruneRule& rule, bool dryRun, bool json, BackupSharing& sharing)
{
    const char* command = "backups prune";
    if (json)
        JsonLine("start").add("command", command).write(stdout);
    bool sharedRead = false;
    const std::vector<CatalogEntry> all = catalog("", sharing, &sharedRead);
    // When the server cannot be read, pruning would be chosen from an incomplete catalog, so it is
    // refused.
    if (sharing.active() && !sharedRead)
        return refused(command, json, formatText(kPruneRefused, "the server cannot be read"));
    const std::int64_t now = history::nowMs();
    const std::vector<std::size_t> chosen = pruneChoice(all, rule, now);

    std::vector<std::string> sharedIds;
    std::vector<history::Record> sharedRows;
    std::vector<const CatalogEntry*> localOnly;
    std::size_t localFiles = 0;
    // Shared entries are removed through the server together with their history rows; local-only
    // entries get their rows written later. localFiles counts every chosen entry that has a file,
    // shared or not.
    for (std::size_t i : chosen) {
        const CatalogEntry& e = all[i];
        if (e.shared) {
            sharedIds.push_back(e.id);
            sharedRows.push_back(pruneRow(e, now));
        } else {
            localOnly.push_back(&e);
        }
        localFiles += e.local() ? 1 : 0;
    }
    // A dry run changes nothing.
    if (!dryRun && !sharedIds.empty()) {
        // First the server: a role that may not delete leaves every backup where it was.
        std::string why;
        history::SharedBackups* server = sharing.server(&why);
        try {
            // A missing server is turned into a StoreError, so both failures take one path, with
            // the password masked.
            if (!server)
                throw history::StoreError(why);
            server->remove(sharedIds, sharedRows);
        } catch (const history::StoreError& e) {
            return refused(command, json, formatText(kPruneRefused, history::maskPassword(e.what()).c_str()));
        }
    }
    int status = kOk;
    std::set<std::size_t> left;
    if (!dryRun) {
        for (std::size_t i : chosen) {
            const CatalogEntry& e = all[i];
            // ENOENT counts as removed. Any other failure marks the entry as left and sets the
            // failed status, but pruning goes on with the rest.
            if (e.local() && ::unlink(e.localPath.c_str()) != 0 && errno != ENOENT) {
                warn(formatText(kPruneFileLeft, e.localPath.c_str(), std::strerror(errno)));
                left.insert(i);
                status = kFailed;
            }
        }
        std::vector<history::Record> rows;
        // Rows go only to local-only entries whose file is gone. Subtracting all.data() turns the
        // pointer back into its index.
        for (const CatalogEntry* e : localOnly)
            if (!left.count(static_cast<std::size_t>(e - all.data())))
                rows.push_back(pruneRow(*e, now));
        if (!rows.empty()) {
            history::Recorder recorder(sharing.location());
            for (const history::Record& r : rows)
                warnAll(recorder.record(r));
        }
    }
    const char* verb = dryRun ? kPruneWouldRemove : kPruneRemoved;
    for (std::size_t i : chosen) {
        // Entries whose files were left are not reported as removed.
        if (left.count(i))
            continue;
        const CatalogEntry& e = all[i];
        if (json)
            entryLine(dryRun ? "would_remove" : "removed", e).write(stdout);
        else {
            std::printf(kPruneRow, verb, shownTime(e).c_str(), escapeName(e.serial).c_str(),
                        escapeName(orDash(e.archiveName)).c_str(), bytesText(e).c_str(),
                        escapeName(orDash(e.host)).c_str(), kept(e).c_str(), orDash(e.localPath).c_str());
            std::printf("\n");
        }
    }
    // For example, with 10 entries, 4 chosen and 1 unlink failing, removed is 3 and kept is 7.
    const std::size_t removed = chosen.size() - left.size();
    if (json)
        JsonLine("result").add("command", command).add("outcome", status == kOk ? "success" : "failed")
            .add("exit", status).add("dry_run", dryRun).add("removed", removed).add("local_files", localFiles)
            .add("shared", sharedIds.size()).add("kept", all.size() - removed).write(stdout);
    else
        std::puts(formatText(dryRun ? kPruneDrySummary : kPruneSummary, removed, localFiles, sharedIds.size(),
                         all.size() - removed)
                      .c_str());
    // Returns 1 if any file was left, even when the others were removed.
    return status;
}

}  // namespace tolvan::cli
