/*
 * Runs the Service menu for the MDI client that owns it as its Qt parent. The constructor reads
 * the desktop settings once and registers programWithSafetyNet as the client's program command
 * whenever the safety net setting is on. Radio commands run inside RadioWork::run with a
 * ShellReporter. Program and restore share safeRun, whose failure box can offer to restore the
 * backup that was just saved; the caller then feeds that backup to restoreBackup. The modeless
 * windows live in QPointers and delete themselves on close, so each command recreates its window
 * once the pointer has gone null.
 */
#include "shell/service_commands.h"

#include <cstdio>

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "archive/archive_check.h"
#include "service/backup_store.h"
#include "service/flow_history.h"
#include "service/safety_net.h"
#include "service/texts.h"
#include "service/ui/backups_window.h"
#include "service/ui/differences_window.h"
#include "service/ui/history_window.h"
#include "service/ui/host_check_window.h"
#include "service/ui/radio_work.h"
#include "service/ui/serial_devices_window.h"
#include "shell/command_line.h"
#include "shell/mdi_client.h"
#include "shell/service_texts.h"
#include "shell/shell_reporter.h"
#include "shell/version.h"

namespace tolvan {

namespace {

namespace t = service_texts;

// Text after the last '/', or the whole string when there is none: "a/b.tvn" gives "b.tvn" and
// "dir/" gives "".
std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Decodes local file-name bytes, the counterpart of QFile::encodeName.
QString fromBytes(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

}  // namespace

ServiceCommands::ServiceCommands(TTolvan_ideMDIClient* client, QAction* safetyNetItem, ConnectionFactory connect,
                                 std::string settingsPath)
    : QObject(client),
      client_(client),
      safetyNetItem_(safetyNetItem),
      connect_(std::move(connect)),
      settingsPath_(std::move(settingsPath)),
      settings_(readDesktopSettings(settingsPath_))
{
    // The menu check mark starts from the saved setting.
    safetyNetItem_->setChecked(settings_.safetyNet);
    // Reads settings_ on each call, so a toggle takes effect at once. false sends the client down
    // its ordinary programming path.
    client_->setSafeProgram([this] {
        if (!settings_.safetyNet)
            return false;
        programWithSafetyNet();
        return true;
    });
}

ServiceCommands::~ServiceCommands() = default;

template <typename W>
void ServiceCommands::raise(W* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

// A backup saved goes to the shared backups too when the history is on a
// server; what could not go waits in their queue, said on the terminal as the
// history's own warnings are.
BackupShare ServiceCommands::sharedBackups()
{
    const std::string line = version::kVersionLine;
    // The text after the last space of the version line. With no space, rfind gives npos and npos
    // + 1 wraps to 0, so the whole line is used.
    return BackupShare{processBackupSharing(), line.substr(line.rfind(' ') + 1),
                       [](const std::string& warning) { std::fprintf(stderr, "%s\n", warning.c_str()); }};
}

void ServiceCommands::CmSafetyNet()
{
    // The in-memory setting changes even when saving fails, so this session uses the new value and
    // only the next start loses it.
    settings_.safetyNet = safetyNetItem_->isChecked();
    const std::string problem = writeDesktopSettings(settings_, settingsPath_);
    if (!problem.empty())
        ShellReporter(client_).box(t::kSettingsNotSaved, texts::kNote, MessageKind::Information,
                                   texts::kCausePrefix + problem);
}

// report must not be null, because the failure-box hook reads it. restoreFrom may be null.
FlowResult ServiceCommands::safeRun(const char* command, const ArchiveCheck& archive, const std::string& archivePath,
                                    const std::string& requiredSerial, SafeRunReport* report, std::string* restoreFrom)
{
    ShellReporter reporter(client_, client_->picturePath(), client_->progressObserver());
    const files::FolderPlace root = backupsPlace();
    // Checked before anything is sent: no backup place, no write.
    if (const std::string problem = prepareBackupsRoot(root); !problem.empty()) {
        reporter.box(texts::kCannotBackUp, texts::kError, MessageKind::Exclamation, texts::kCausePrefix + problem);
        // Refused before any contact with the radio, and nothing is recorded.
        FlowResult refused;
        refused.outcome = FlowResult::Outcome::Refused;
        refused.detail = problem;
        return refused;
    }
    std::string backupPath;
    bool restoreAsked = false;
    // Whatever failed after the backup was saved: its path, and the way back at once.
    reporter.setBoxExtra([&](const std::string& text) {
        QtReporter::BoxExtra extra;
        // Relies on the order of Step: only a failure at the write step or later touches the
        // radio's memory.
        const bool wrote = report->failedAt >= SafeRunReport::Step::Write;
        if (!RadioWork::isFailureBox(text) || backupPath.empty() || !wrote)
            return extra;
        extra.details = QString::fromLatin1(t::kBackupLine).arg(fromBytes(backupPath)).toStdString();
        extra.button = t::kRestoreButton;
        // The button only sets a flag; the restore runs after this run has ended, in the caller.
        extra.clicked = [&restoreAsked] { restoreAsked = true; };
        return extra;
    });
    FlowResult result;
    try {
        // If an exception escapes, result keeps its default value, the progress window is ended
        // and a generic error is shown.
        result = RadioWork::run(reporter, [&](Reporter& toWindows) {
            RecordedFlows flows(toWindows, connect_, processHistory());
            flows.flows().setStopRequest([&reporter] { return reporter.cancelled(); });
            // Programming comes here only with the net on; a restore always has it.
            SafeRunOptions run;
            run.requiredSerial = requiredSerial;
            // The saver reports the saved path into backupPath and names the backup after the
            // archive file's base name.
            run.saveBackup = backupSaver(
                root, baseName(archivePath), [&backupPath](const std::string& path) { backupPath = path; },
                sharedBackups());
            return flows.programWithSafetyNet(command, archive, archivePath, run, report);
        });
    } catch (...) {
        reporter.progressEnd();
        reporter.message(texts::kCannotProgram, texts::kError, MessageKind::Exclamation);
    }
    if (restoreAsked && restoreFrom)
        *restoreFrom = backupPath;
    return result;
}

void ServiceCommands::programWithSafetyNet()
{
    // Does nothing when no archive is loaded.
    if (!client_->archiveLoaded())
        return;
    const ArchiveCheck archive = checkArchive(client_->archive());
    SafeRunReport report;
    std::string restoreFrom;
    safeRun("program", archive, client_->archiveFile(), {}, &report, &restoreFrom);
    // Differences are shown even when the run failed, next to the failure box.
    if (!report.differences.empty())
        showDifferences(archive, report.differences);
    if (!restoreFrom.empty())
        restoreBackup(restoreFrom);
}

void ServiceCommands::restoreBackup(const std::string& path)
{
    ShellReporter reporter(client_);
    const ArchiveCheck archive = checkArchiveFile(path);
    if (!archive.ok) {
        reporter.box(texts::kCannotProgram, texts::kError, MessageKind::Exclamation, archive.message());
        return;
    }
    const auto info = readBackupInfo(path);
    // An empty required serial means any radio, allowed only after the technician accepts the
    // warning.
    std::string required = info ? info->serial : std::string();
    if (required.empty() && !askAnyway(QString::fromLatin1(t::kNoRadioNamed).arg(fromBytes(path))))
        return;
    for (;;) {
        SafeRunReport report;
        std::string restoreFrom;
        safeRun("restore", archive, path, required, &report, &restoreFrom);
        if (!report.differences.empty())
            showDifferences(archive, report.differences);
        // A restore that failed after writing can offer the backup taken just before it; that
        // backup is restored in its place. The same path is not repeated, so this cannot loop.
        if (!restoreFrom.empty() && restoreFrom != path) {
            restoreBackup(restoreFrom);
            return;
        }
        // Only a wrong-radio refusal that identified the radio leads to another round; every other
        // outcome ends here.
        if (report.failedAt != SafeRunReport::Step::WrongRadio || report.before.serial.empty())
            return;
        // The refusal has been shown; an override only after a warning naming both radios.
        if (!askAnyway(QString::fromLatin1(t::kOtherRadio).arg(QString::fromStdString(required),
                                                               QString::fromStdString(report.before.serial))))
            return;
        // Into the radio just identified, and no other.
        required = report.before.serial;
    }
}

// Returns true only for Restore Anyway. The test hook answers after the box is built but before it
// would show.
bool ServiceCommands::askAnyway(const QString& text)
{
    QMessageBox warning(QMessageBox::Warning, QString::fromLatin1(t::kOtherRadioCaption), text, QMessageBox::NoButton,
                        client_->window());
    QPushButton* anyway = warning.addButton(QString::fromLatin1(t::kRestoreAnyway), QMessageBox::AcceptRole);
    QPushButton* no = warning.addButton(QString::fromLatin1(t::kDontRestore), QMessageBox::RejectRole);
    // Not restoring is what Enter and Escape do.
    warning.setDefaultButton(no);
    warning.setEscapeButton(no);
    if (askAnswer_)
        return askAnswer_(text);
    warning.exec();
    return warning.clickedButton() == anyway;
}

void ServiceCommands::showDifferences(const ArchiveCheck& archive, const std::vector<DiffRange>& diffs)
{
    // Only one differences window is kept; the previous one is closed.
    if (differences_)
        differences_->close();
    differences_ = new DifferencesWindow(memoryImage(archive.records), diffs, client_->window());
    raise(differences_.data());
}

void ServiceCommands::CmVerifyRadio()
{
    if (!client_->archiveLoaded())
        return;
    const ArchiveCheck archive = checkArchive(client_->archive());
    ShellReporter reporter(client_);
    std::vector<DiffRange> diffs;
    try {
        RadioWork::run(reporter, [&](Reporter& toWindows) {
            RecordedFlows flows(toWindows, connect_, processHistory());
            flows.flows().setStopRequest([&reporter] { return reporter.cancelled(); });
            toWindows.phase(texts::kPhaseVerify);
            // diffs is filled by the verify, and the window opens afterwards even if the run
            // failed.
            return flows.verifyCodeplug(archive, client_->archiveFile(), &diffs);
        });
    } catch (...) {
        reporter.message(texts::kCannotVerify, texts::kError, MessageKind::Exclamation);
    }
    if (!diffs.empty())
        showDifferences(archive, diffs);
}

// Closing the box or choosing Cancel gives the default target, Cancelled.
ServiceCommands::BackupTarget ServiceCommands::askBackupTarget(QWidget* parent)
{
    QMessageBox where(QMessageBox::Question, QString::fromLatin1(t::kBackupWhereCaption),
                      QString::fromLatin1(t::kBackupWhere), QMessageBox::Cancel, parent);
    QPushButton* backups = where.addButton(QString::fromLatin1(t::kIntoBackups), QMessageBox::AcceptRole);
    QPushButton* file = where.addButton(QString::fromLatin1(t::kToFile), QMessageBox::ActionRole);
    where.setDefaultButton(backups);
    where.setEscapeButton(QMessageBox::Cancel);
    where.exec();
    if (where.clickedButton() == backups)
        return {BackupTarget::Kind::Backups, {}};
    if (where.clickedButton() != file)
        return {};
    QFileDialog dialog(parent, QString::fromLatin1(t::kSaveBackupTitle));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QString::fromLatin1(client_texts::kArchiveFilter));
    dialog.setDefaultSuffix(QString::fromLatin1(client_texts::kArchiveSuffix));
    // A file that exists is refused as the command line refuses it, not overwritten.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.resize(client_texts::kArchiveDialogWidth, client_texts::kArchiveDialogHeight);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // The chosen name is turned into local file-name bytes for the file layer.
    return {BackupTarget::Kind::File, QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString()};
}

void ServiceCommands::CmBackUpRadio()
{
    if (!client_->archiveLoaded())
        return;
    // Tests can replace the chooser through setBackupTargetChooser.
    const BackupTarget target = chooseTarget_(client_->window());
    if (target.kind == BackupTarget::Kind::Cancelled)
        return;
    const ArchiveCheck archive = checkArchive(client_->archive());
    ShellReporter reporter(client_);
    BackupSaver save;
    const files::FolderPlace root = backupsPlace();
    // Checked before anything is sent: no place for the backup, no radio work.
    if (target.kind == BackupTarget::Kind::File) {
        // true asks backupFileProblem about the file; an existing file is reported here and the
        // radio is never contacted.
        if (const BackupFileProblem problem = backupFileProblem(target.path, true); !problem.text.empty()) {
            reporter.message(std::string(texts::kCannotBackUp) + "\n" + readableName(problem.text), texts::kError,
                             MessageKind::Exclamation);
            return;
        }
        // Every backup of this run goes to the one chosen path, whatever name is proposed.
        save = fileBackupSaver([path = target.path](const std::string&) { return path; }, client_->archiveFile());
    } else {
        if (const std::string problem = prepareBackupsRoot(root); !problem.empty()) {
            reporter.box(texts::kCannotBackUp, texts::kError, MessageKind::Exclamation, texts::kCausePrefix + problem);
            return;
        }
        save = backupSaver(root, baseName(client_->archiveFile()), {}, sharedBackups());
    }
    BackupRun run;
    try {
        RadioWork::run(reporter, [&](Reporter& toWindows) {
            CommandFlows flows(toWindows, connect_);
            flows.setStopRequest([&reporter] { return reporter.cancelled(); });
            // Plain CommandFlows here; the history is handed to backUpRadio itself.
            return backUpRadio(flows, toWindows, processHistory(), archive, client_->archiveFile(), save, &run);
        });
    } catch (...) {
        reporter.message(texts::kCannotBackUp, texts::kError, MessageKind::Exclamation);
    }
    // Named readably, whatever the bytes of the name the technician chose.
    if (!run.written.empty())
        client_->setStatusText(
            QString::fromLatin1(t::kBackupLine).arg(QString::fromStdString(readableName(run.written))).trimmed().toStdString());
    // An open backups window is refreshed so the new backup appears in it.
    if (backups_)
        backups_->refresh();
}

void ServiceCommands::CmRestoreRadio()
{
    ShellReporter reporter(client_);
    std::string serial;
    try {
        const FlowResult read = RadioWork::run(reporter, [&](Reporter& toWindows) {
            // The radio's serial number limits the chooser to that radio's backups.
            return CommandFlows(toWindows, connect_).readSerialNumber(&serial);
        });
        if (!read.ok())
            return;
    } catch (...) {
        reporter.message(texts::kCannotReadSerial, texts::kError, MessageKind::Exclamation);
        return;
    }
    BackupsWindow chooser(serial, client_->window());
    // A closed chooser, or no row chosen, leaves the radio untouched.
    if (chooser.exec() != QDialog::Accepted || chooser.chosen().empty())
        return;
    restoreBackup(chooser.chosen());
}

void ServiceCommands::CmBackups()
{
    if (!backups_) {
        backups_ = new BackupsWindow({}, client_->window());
        backups_->setAttribute(Qt::WA_DeleteOnClose);
        // The window may be closed during the restore, so the QPointer is checked again before the
        // refresh.
        connect(backups_, &BackupsWindow::restoreRequested, this, [this](const QString& path) {
            restoreBackup(QFile::encodeName(path).toStdString());
            if (backups_)
                backups_->refresh();
        });
    }
    backups_->refresh();
    raise(backups_.data());
}

void ServiceCommands::CmServiceHistory()
{
    if (!history_) {
        history_ = new HistoryWindow(client_->window());
        history_->setAttribute(Qt::WA_DeleteOnClose);
    }
    raise(history_.data());
}

void ServiceCommands::CmSerialDevices()
{
    if (!devices_) {
        devices_ = new SerialDevicesWindow(client_->window());
        devices_->setAttribute(Qt::WA_DeleteOnClose);
        // The host check asked for from the devices window opens the same single host-check window
        // as the menu item.
        connect(devices_, &SerialDevicesWindow::hostCheckRequested, this, &ServiceCommands::CmCheckComputer);
    }
    raise(devices_.data());
}

void ServiceCommands::CmCheckComputer()
{
    if (!hostCheck_) {
        hostCheck_ = new HostCheckWindow(client_->window());
        hostCheck_->setAttribute(Qt::WA_DeleteOnClose);
    }
    // Refreshed on every call, so raising an open window shows fresh findings.
    hostCheck_->refresh();
    raise(hostCheck_.data());
}

}  // namespace tolvan
