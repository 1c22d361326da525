#include "service/safety_net.h"

#include <cstdio>
#include <ctime>

#include "history/record.h"
#include "service/backup_store.h"

namespace tolvan {

std::string hexBytes(const std::vector<unsigned char>& bytes, std::size_t from, std::size_t count)
{
    std::string text;
    char pair[4];
    for (std::size_t i = from; i < bytes.size() && i < from + count; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        if (!text.empty())
            text += ' ';
        text += pair;
    }
    return text;
}

std::string differenceListing(const std::vector<DiffRange>& diffs)
{
    std::string text = std::string(safety_texts::kDiffFileHead) + "\n";
    if (diffs.empty())
        return text + safety_texts::kDiffFileNone + "\n";
    char head[64];
    for (const DiffRange& d : diffs) {
        std::snprintf(head, sizeof head, "0x%06lX %ld\n", d.address, d.length());
        text += head;
        for (std::size_t at = 0; at < d.radio.size(); at += kDiffLineBytes) {
            std::snprintf(head, sizeof head, "  0x%06lX radio   ", d.address + static_cast<long>(at));
            text += head + hexBytes(d.radio, at, kDiffLineBytes) + "\n";
            std::snprintf(head, sizeof head, "  0x%06lX archive ", d.address + static_cast<long>(at));
            text += head + hexBytes(d.archive, at, kDiffLineBytes) + "\n";
        }
    }
    return text;
}

BackupSaver backupSaver(const files::FolderPlace& root, const std::string& archiveName,
                        std::function<void(const std::string& path)> onSaved, BackupShare share)
{
    return [root, archiveName, onSaved, share](const std::vector<ArchiveRecord>& image, const RadioIdentity& id,
                                        std::string* error) {
        const files::Folder folder = openBackupFolder(root, id.serial, error);
        if (!folder.ok())
            return std::string();
        BackupInfo info;
        info.serial = id.serial;
        info.tempComp = id.tempComp;
        info.taken = std::time(nullptr);
        info.archiveName = archiveName;
        info.id = history::newRecordId();
        const std::string path = saveBackup(folder, info, backupText(image, info), error);
        // Told before the first write, so the way back is known whatever happens next.
        if (!path.empty() && onSaved)
            onSaved(path);
        // The shared copy (or its place in the queue) follows the local file.
        if (!path.empty() && share.sharing && share.sharing->active())
            for (const std::string& w : share.sharing->share(sharedBackupOf(image, info, share.programVersion)))
                if (share.warn)
                    share.warn(w);
        return path;
    };
}

FlowResult backUpRadio(CommandFlows& flows, Reporter& reporter, FlowHistory* history, const ArchiveCheck& archive,
                       const std::string& archivePath, const BackupSaver& save, BackupRun* run,
                       const std::function<void(const RadioIdentity&)>& identified)
{
    BackupRun own;
    BackupRun& out = run ? *run : own;
    std::vector<ArchiveRecord> memory;
    FlowHistory::Operation op;
    if (history) {
        op = history->begin("backup");
        FlowHistory::setArchive(op, archivePath);
    }
    // The row once the backup file is written, or why not.
    const auto recorded = [&](const FlowResult& result) {
        if (history) {
            if (!(out.identity == RadioIdentity{})) {
                op.row.serial = out.identity.serial;
                op.row.tempCompBefore = tempCompRecordText(out.identity.tempComp);
            }
            op.row.backupPath = out.written;
            history->finish(op, result);
        }
        return result;
    };
    const FlowResult r = flows.backupCodeplug(archive, &memory, &out.identity);
    if (!out.identity.serial.empty() && identified)
        identified(out.identity);
    if (!r.ok())
        return recorded(r);
    std::string error;
    const std::string written = save(memory, out.identity, &error);
    if (written.empty()) {
        reporter.message(texts::kCannotBackUp, texts::kError, MessageKind::Exclamation);
        FlowResult failed;
        failed.outcome = FlowResult::Outcome::Failed;
        failed.detail = error;
        failed.devicePath = r.devicePath;
        return recorded(failed);
    }
    out.written = written;
    reporter.message(texts::kBackedUp, texts::kNote, MessageKind::Information);
    return recorded(r);
}

}  // namespace tolvan
