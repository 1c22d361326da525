/*
 * Connects the bench's backups to a shared backup store and merges both into one catalogue.
 * BackupSharing opens the store on first use under its mutex and keeps the first failure, so later
 * calls do not try again. A backup the store cannot take goes to a local queue file, which is
 * emptied into the store after the next successful share or on a catalogue read. Free functions
 * convert between archive images, BackupInfo and SharedBackup, check fetched backups by hash and
 * by reparsing, merge local and shared entries, choose entries to prune, and bring a shared backup
 * into a local file.
 */
#include "service/backup_sharing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include <sys/stat.h>

#include "archive/file_module.h"
#include "files/regular_file.h"
#include "history/backup_texts.h"
#include "history/bench_host.h"
#include "history/format.h"
#include "history/store.h"
#include "history/sha256.h"
#include "service/account_names.h"

namespace tolvan {

namespace {

using history::formatText;

// Sums only the record data, not the formatted text that formatArchive produces.
long imageBytes(const std::vector<ArchiveRecord>& image)
{
    long n = 0;
    for (const ArchiveRecord& r : image)
        n += static_cast<long>(r.data.size());
    return n;
}

}  // namespace

// queuePath_ is derived from the member where_, which already holds the moved-in location.
BackupSharing::BackupSharing(history::Location where, history::StoreOptions options)
    : where_(std::move(where)), options_(options), queuePath_(history::backupQueuePath(where_))
{
}

BackupSharing::~BackupSharing() = default;

// Locking wrapper around connected; the returned pointer stays owned by this object.
history::SharedBackups* BackupSharing::server(std::string* why)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return connected(why);
}

// The caller must hold mutex_. Once an open has failed, failure_ is returned on every later call
// without another attempt; why is written only when no store is available.
history::SharedBackups* BackupSharing::connected(std::string* why)
{
    if (server_)
        return server_.get();
    if (failure_.empty()) {
        try {
            server_ = history::openSharedBackups(where_, options_);
            return server_.get();
        } catch (const std::exception& e) {
            // The exception text goes through maskPassword before it is kept or shown.
            failure_ = formatText(history::texts::kSharedUnusable, where_.shown().c_str(),
                              history::maskPassword(e.what()).c_str());
        }
    }
    *why = failure_;
    return nullptr;
}

std::vector<std::string> BackupSharing::share(const history::SharedBackup& backup)
{
    std::vector<std::string> warnings;
    // With sharing inactive, nothing is added or queued and no warning is given.
    if (!active())
        return warnings;
    const std::lock_guard<std::mutex> hold(mutex_);
    std::string why;
    if (history::SharedBackups* s = connected(&why)) {
        try {
            s->add({backup});
            // The server is back: what waited for it goes in now, after the newest.
            if (hasQueued())
                moveQueuedTo(*s, warnings);
            return warnings;
        } catch (const history::StoreError& e) {
            why = formatText(history::texts::kSharedUnusable, where_.shown().c_str(),
                         history::maskPassword(e.what()).c_str());
        }
    }
    // queueBackup returns empty when the backup was queued, otherwise the reason it was not; both
    // warnings also carry why.
    const std::string kept = history::queueBackup(where_, backup);
    if (kept.empty())
        warnings.push_back(formatText(history::texts::kBackupQueued, why.c_str(), queuePath_.c_str()));
    else
        warnings.push_back(formatText(history::texts::kBackupNotQueued, queuePath_.c_str(), kept.c_str(), why.c_str()));
    return warnings;
}

bool BackupSharing::hasQueued() const
{
    struct stat st{};
    // A missing or empty queue file means nothing is waiting.
    return active() && ::stat(queuePath_.c_str(), &st) == 0 && st.st_size > 0;
}

std::vector<std::string> BackupSharing::moveQueued()
{
    std::vector<std::string> warnings;
    // Checked before the lock is taken, so an empty queue never touches the server.
    if (!hasQueued())
        return warnings;
    const std::lock_guard<std::mutex> hold(mutex_);
    std::string why;
    // why is dropped here, because the run that queued the backups already warned.
    history::SharedBackups* s = connected(&why);
    if (!s)
        return warnings;  // still away: the backups keep waiting, as the run that queued them said
    moveQueuedTo(*s, warnings);
    return warnings;
}

void BackupSharing::moveQueuedTo(history::SharedBackups& server, std::vector<std::string>& warnings)
{
    try {
        // A StoreError raised while moving becomes a warning rather than leaving this function.
        const history::MovedBackups m = history::moveQueuedBackups(where_, server);
        if (m.moved > 0)
            warnings.push_back(formatText(history::texts::kBackupsMoved, m.moved, queuePath_.c_str()));
        if (m.unreadable > 0)
            warnings.push_back(formatText(history::texts::kBackupQueueUnreadable, m.unreadable, queuePath_.c_str()));
    } catch (const history::StoreError& e) {
        warnings.push_back(formatText(history::texts::kSharedUnusable, where_.shown().c_str(),
                                  history::maskPassword(e.what()).c_str()));
    }
}

history::SharedBackup sharedBackupOf(const std::vector<ArchiveRecord>& image, const BackupInfo& info,
                                     const std::string& programVersion)
{
    history::SharedBackup b;
    b.id = info.id;
    b.serial = info.serial;
    // The value is widened to 64 bits before the multiplication, so seconds times 1000 cannot
    // overflow a 32-bit time_t.
    b.takenMs = static_cast<std::int64_t>(info.taken) * 1000;
    b.archiveName = info.archiveName;
    if (info.tempComp) {
        char hex[16];
        // Eight upper-case hex digits, so 0x1A2B gives "00001A2B"; backupInfoOf accepts exactly
        // this form.
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(*info.tempComp));
        b.tempComp = hex;
    }
    b.host = history::benchHost();
    b.user = effectiveUserName();
    b.programVersion = programVersion;
    b.content = formatArchive(image);
    // The hash covers the formatted content, which backupFileText hashes again after a fetch.
    b.sha256 = history::sha256Hex(b.content);
    b.codeplugBytes = imageBytes(image);
    return b;
}

BackupInfo backupInfoOf(const history::SharedBackup& backup)
{
    BackupInfo info;
    info.serial = backup.serial;
    // Milliseconds are truncated to whole seconds, so 12999 ms gives 12 s.
    info.taken = static_cast<std::time_t>(backup.takenMs / 1000);
    info.archiveName = backup.archiveName;
    info.id = backup.id;
    // Anything other than exactly eight characters that all parse as hex leaves tempComp unset
    // rather than half-read.
    if (backup.tempComp.size() == 8) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(backup.tempComp.c_str(), &end, 16);
        if (*end == '\0')
            info.tempComp = static_cast<std::uint32_t>(v);
    }
    return info;
}

std::string backupFileText(const history::SharedBackup& backup, FetchProblem* problem, std::string* actualSha256)
{
    *actualSha256 = history::sha256Hex(backup.content);
    if (*actualSha256 != backup.sha256) {
        *problem = FetchProblem::HashMismatch;
        return {};
    }
    // Read back exactly as an archive file would be.
    auto archive = std::make_unique<fileModule>();
    // The content is checked before it is copied into the fixed buffer: it must not be empty, must
    // fit the buffer, and must contain no carriage return.
    if (backup.content.empty() || backup.content.size() > static_cast<std::size_t>(fileModule::kBufferSize)
        || backup.content.find('\r') != std::string::npos) {
        *problem = FetchProblem::NotAnArchive;
        return {};
    }
    std::memcpy(archive->buffer, backup.content.data(), backup.content.size());
    archive->bytesRead = static_cast<int>(backup.content.size());
    const ArchiveCheck check = checkArchive(*archive);
    // Reformatting the parsed records must give back the content byte for byte, so only text in
    // exactly the form formatArchive writes is accepted.
    if (!check.ok || formatArchive(check.records) != backup.content) {
        *problem = FetchProblem::NotAnArchive;
        return {};
    }
    *problem = FetchProblem::None;
    return backupText(check.records, backupInfoOf(backup));
}

std::vector<CatalogEntry> mergeBackups(const std::vector<BackupEntry>& local,
                                       const std::vector<history::SharedBackup>& shared, const std::string& thisHost)
{
    // Shared entries are added first, and byId records each id's index so that a local copy can be
    // attached to its entry.
    std::vector<CatalogEntry> out;
    std::map<std::string, std::size_t> byId;
    for (const history::SharedBackup& s : shared) {
        CatalogEntry e;
        e.id = s.id;
        e.serial = s.serial;
        e.takenMs = s.takenMs;
        e.archiveName = s.archiveName;
        e.bytes = static_cast<long>(s.codeplugBytes);
        e.host = s.host;
        e.shared = true;
        e.sha256 = s.sha256;
        byId[e.id] = out.size();
        out.push_back(std::move(e));
    }
    for (const BackupEntry& l : local) {
        // A local backup with an empty id never matches. A second local file with the same id gets
        // its own entry.
        const auto found = l.info.id.empty() ? byId.end() : byId.find(l.info.id);
        if (found != byId.end() && out[found->second].localPath.empty()) {
            out[found->second].localPath = l.path;
            continue;
        }
        CatalogEntry e;
        e.id = l.info.id;
        e.serial = l.info.serial;
        e.takenMs = static_cast<std::int64_t>(l.info.taken) * 1000;
        e.archiveName = l.info.archiveName;
        e.bytes = l.bytes;
        // Entries known only locally are marked with this bench's host.
        e.host = thisHost;
        e.localPath = l.path;
        out.push_back(std::move(e));
    }
    // Sorted oldest first. On equal times the shorter local path comes first, then the path text,
    // then the id; stable_sort keeps input order for full ties.
    std::stable_sort(out.begin(), out.end(), [](const CatalogEntry& a, const CatalogEntry& b) {
        if (a.takenMs != b.takenMs)
            return a.takenMs < b.takenMs;
        // Within one second a local "-2" comes after the first name.
        if (a.localPath.size() != b.localPath.size())
            return a.localPath.size() < b.localPath.size();
        return a.localPath != b.localPath ? a.localPath < b.localPath : a.id < b.id;
    });
    return out;
}

// Returns ascending indices into entries; rank 0, the newest backup of each serial, is never
// chosen.
std::vector<std::size_t> pruneChoice(const std::vector<CatalogEntry>& entries, const PruneRule& rule,
                                     std::int64_t nowMs)
{
    // Each radio's backups, newest first (entries come oldest first).
    std::map<std::string, std::vector<std::size_t>> radios;
    for (std::size_t i = entries.size(); i-- > 0;)
        radios[entries[i].serial].push_back(i);
    // A keep value below 1 is raised to 1.
    const long keep = std::max(1L, rule.keep.value_or(1));
    // With olderThanDays 30, cutoff is nowMs minus 2592000000. Without that option every entry
    // counts as old.
    const std::int64_t cutoff = rule.olderThanDays ? nowMs - *rule.olderThanDays * 86400000LL : 0;
    std::vector<std::size_t> out;
    for (const auto& [serial, newestFirst] : radios) {
        for (std::size_t rank = 1; rank < newestFirst.size(); ++rank) {
            const CatalogEntry& e = entries[newestFirst[rank]];
            // With keep 3, ranks 1 and 2 stay and rank 3 and above may go; without keep, every
            // rank past the newest qualifies.
            const bool beyondKeep = !rule.keep || static_cast<long>(rank) >= keep;
            const bool old = !rule.olderThanDays || e.takenMs < cutoff;
            // With neither option set, nothing is chosen.
            if (beyondKeep && old && (rule.keep || rule.olderThanDays))
                out.push_back(newestFirst[rank]);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {
// Process-wide pointer, not owned, set and read without a lock.
BackupSharing* g_processSharing = nullptr;
}  // namespace

void setProcessBackupSharing(BackupSharing* sharing) { g_processSharing = sharing; }
BackupSharing* processBackupSharing() { return g_processSharing; }

// Queued backups are moved first so that the list read next includes them. If the shared list
// cannot be read, only local entries are returned and sharedRead is false.
std::vector<CatalogEntry> backupCatalog(const std::string& serial, BackupSharing& sharing,
                                        std::vector<std::string>* warnings, bool* sharedRead)
{
    bool read = false;
    std::vector<history::SharedBackup> shared;
    if (sharing.active()) {
        // What waited is part of what the technician asks about.
        for (std::string& w : sharing.moveQueued())
            warnings->push_back(std::move(w));
        std::string why;
        if (history::SharedBackups* server = sharing.server(&why)) {
            try {
                shared = server->list(serial);
                read = true;
            } catch (const history::StoreError& e) {
                why = history::maskPassword(e.what());
            }
        }
        if (!read)
            warnings->push_back(formatText(sharing_texts::kSharedListUnreadable, why.c_str()));
    }
    if (sharedRead)
        *sharedRead = read;
    return mergeBackups(listBackups(backupsPlace(), serial), shared, history::benchHost());
}

// Returns the checked archive text, or empty with problem set; fetched is written only on success.
std::string fetchChecked(const std::string& id, BackupSharing& sharing, history::SharedBackup* fetched,
                         std::string* problem)
{
    std::string why;
    history::SharedBackups* server = sharing.server(&why);
    std::optional<history::SharedBackup> b;
    if (server) {
        try {
            b = server->fetch(id);
        } catch (const history::StoreError& e) {
            why = history::maskPassword(e.what());
            // A fetch error is reported like an unreachable server, through kServerNeeded.
            server = nullptr;
        }
    }
    if (!server) {
        *problem = formatText(sharing_texts::kServerNeeded, id.c_str(), why.c_str());
        return {};
    }
    // No value from fetch means the store holds no backup with that id.
    if (!b) {
        *problem = formatText(sharing_texts::kNoBackupWithId, id.c_str());
        return {};
    }
    FetchProblem trouble = FetchProblem::None;
    std::string actual;
    const std::string text = backupFileText(*b, &trouble, &actual);
    if (trouble == FetchProblem::HashMismatch) {
        *problem = formatText(sharing_texts::kBackupAltered, id.c_str(), escapeName(b->serial).c_str(), b->sha256.c_str(),
                          actual.c_str());
        return {};
    }
    if (trouble == FetchProblem::NotAnArchive) {
        *problem = formatText(sharing_texts::kBackupNotArchive, id.c_str(), escapeName(b->serial).c_str());
        return {};
    }
    *fetched = *b;
    return text;
}

std::string backupFileFor(const CatalogEntry& entry, BackupSharing& sharing, std::string* problem,
                          std::string* fetchedTo)
{
    // A local-only entry returns its path without contacting the server.
    if (!entry.shared)
        return entry.localPath;
    history::SharedBackup fetched;
    const std::string text = fetchChecked(entry.id, sharing, &fetched, problem);
    if (text.empty())
        return {};
    // This bench's copy, when it still holds exactly those bytes, is the file restored.
    if (entry.local()) {
        // The local copy is reused when it holds exactly the fetched text, so a second file is not
        // saved.
        const RegularFile f = readRegularFile(entry.localPath, text.size() + 1);
        if (f.ok() && f.bytes == text)
            return entry.localPath;
    }
    std::string error;
    const files::Folder folder = openBackupFolder(backupsPlace(), fetched.serial, &error);
    // Otherwise the text is saved under the backup's serial; an error from opening the folder or
    // from saving ends up in problem.
    const std::string saved = folder.ok() ? saveBackup(folder, backupInfoOf(fetched), text, &error) : std::string();
    if (saved.empty()) {
        *problem = formatText(sharing_texts::kCannotKeepFetched, error.c_str());
        return {};
    }
    // fetchedTo is set only when a new file was written.
    if (fetchedTo)
        *fetchedTo = saved;
    return saved;
}

}  // namespace tolvan
