/*
 * The operation controller's work. The constructor runs the start-up checks and builds the
 * service-window commands over the shared storage, operations and lock. Loading an archive checks
 * the file, reads it into a fresh buffer, checks that buffer and only then replaces the kept
 * archive. Each radio command runs through a reporter that shows messages and progress. Any
 * exception escaping a command becomes a message box, or is dropped, so that it never ends the
 * program.
 */
#include "shell/mdi_client.h"

#include "service/flow_history.h"

#include <atomic>
#include <cstdlib>
#include <exception>

#include <unistd.h>

#include <QFile>

#include "archive/archive_check.h"
#include "link/dialog/comm_setup_dialog.h"
#include "service/texts.h"
#include "service/ui/qt_reporter.h"
#include "service/ui/radio_work.h"
// The commands header needs the window classes complete for its accessors.
#include "service/ui/serial_program_window.h"
#include "service/ui/service_window_commands.h"
#include "service/ui/temp_comp_window.h"
#include "shell/archive_chooser.h"
#include "shell/command_line.h"
#include "shell/mdi_child.h"
#include "shell/progress_window.h"
#include "shell/shell_reporter.h"
#include "shell/status_bar.h"

namespace tolvan {

namespace {

// Rethrows only to read the message: a std::exception gives what(), anything else a fixed text.
// The pointer must hold an exception.
std::string describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unexpected error";
    }
}

}  // namespace

TTolvan_ideMDIClient::TTolvan_ideMDIClient(int* operationLock, ConnectionFactory connect, QWidget* parent)
    : QMdiArea(parent),
      archive_(std::make_unique<fileModule>()),
      connect_(std::move(connect)),
      chooseFile_(&TTolvan_ideMDIClient::chooseArchive)
{
    // com.ini is looked for where the program started, wherever a file
    // dialog moves the current directory later.
    fileModule::storeWorkingDirectory();
    // No window exists yet: the start-up boxes have no owner.
    QtReporter startup(nullptr);
    // -1 means no port is configured yet. The technician gets a note and start-up goes on.
    if (archive_->readComPortId() == -1)
        startup.message(texts::kComNotConfigured, texts::kNote, MessageKind::Information);

    // getcwd with a null buffer allocates one, which must be released with free. On failure
    // bitmapDirectory_ stays empty, so picturePath() is empty and the progress window uses its own
    // picture.
    if (char* current = ::getcwd(nullptr, 0)) {
        bitmapDirectory_ = current;
        std::free(current);
    } else {
        startup.message(texts::kBitmapDirectory, texts::kError, MessageKind::Plain);
    }

    // The int belongs to the caller and must outlive this object. It is reset to 0 here, which
    // marks no operation running.
    operationLock_ = operationLock;
    *operationLock_ = 0;
    archiveLoaded_ = false;
    // storage_ and operations_ are passed by reference; serviceWindows_ is declared after them and
    // so is destroyed first.
    serviceWindows_ = std::make_unique<ServiceWindowCommands>(
        this, storage_, operations_, operationLock_, connect_, [] { return new TTolvan_ideMDIChild(nullptr); });
}

TTolvan_ideMDIClient::~TTolvan_ideMDIClient() = default;

std::string TTolvan_ideMDIClient::chooseArchive(QWidget* parent) { return ArchiveChooser::choose(parent); }

QString TTolvan_ideMDIClient::picturePath() const
{
    if (bitmapDirectory_.empty())
        return {};
    // Example: a start directory of "/home/t" gives "/home/t/title.bmp"; decodeName turns the
    // stored bytes back into a QString.
    return QFile::decodeName(QByteArray::fromStdString(bitmapDirectory_)) + u'/'
        + QString::fromLatin1(client_texts::kPictureFile);
}

void TTolvan_ideMDIClient::setStatusText(const std::string& text)
{
    if (statusBar_)
        statusBar_->SetText(QString::fromStdString(text));
}

void TTolvan_ideMDIClient::CmLoadArchive()
{
    std::string chosen;
    try {
        // A chooser set through setFileChooser may throw. That is reported as a refused archive,
        // and an empty result means cancelled.
        chosen = chooseFile_(this);
    } catch (...) {
        ShellReporter(this).message(std::string(texts::kArchiveRefused) + "\n" + describe(std::current_exception()),
                                    texts::kNote, MessageKind::Information);
        return;
    }
    if (!chosen.empty())
        loadArchiveFile(chosen);
}

bool TTolvan_ideMDIClient::loadArchive(const QString& chosen)
{
    // encodeName gives the file system bytes, so both entry points share one load path.
    return loadArchiveFile(QFile::encodeName(chosen).toStdString());
}

bool TTolvan_ideMDIClient::loadArchiveFile(const std::string& path)
{
    ShellReporter reporter(this);
    auto refuse = [&](const std::string& problem) {
        reporter.message(std::string(texts::kArchiveRefused) + "\n" + problem, texts::kNote,
                         MessageKind::Information);
        return false;
    };
    try {
        const ArchiveCheck check = checkArchiveFile(path);
        if (!check.ok)
            return refuse(check.message());
        // The buffer kept is checked again: the file may have changed since.
        auto loaded = std::make_unique<fileModule>();
        if (!loaded->openForRead(path.c_str()))
            return refuse("cannot open " + path);
        loaded->readAll();
        loaded->closeFile();
        const ArchiveCheck kept = checkArchive(*loaded);
        if (!kept.ok)
            return refuse(kept.message());
        // Reached only after both checks have passed; from here on the load cannot be refused.
        archive_ = std::move(loaded);
        archiveFile_ = path;
        archivePath_ = QString::fromStdString(readableName(path));
        // Enabling depends only on archiveLoaded_, so that signal fires on the first accepted load
        // alone, while archiveChanged fires on every accepted load.
        const bool changed = !archiveLoaded_;
        archiveLoaded_ = true;
        if (changed)
            emit commandEnablingChanged();
        emit archiveChanged(archivePath_);
        reporter.message(texts::kArchiveLoaded, texts::kNote, MessageKind::Information);
        return true;
    } catch (...) {
        // A failed read or check anywhere above ends here and returns false, with the old archive
        // still kept.
        return refuse(describe(std::current_exception()));
    }
}

void TTolvan_ideMDIClient::CmProgramCodeplug()
{
    // Without an archive there is nothing to program; the command is disabled then anyway.
    if (!archiveLoaded_)
        return;
    // true means the safety-net path already programmed the radio; false falls through to the
    // plain flow.
    if (safeProgram_ && safeProgram_())
        return;
    ShellReporter reporter(this, picturePath(), progressObserver_);
    try {
        RadioWork::run(reporter, [&](Reporter& toWindows) {
            RecordedFlows flows(toWindows, connect_, processHistory());
            // The flow polls this, so Cancel in the progress window stops it between steps.
            flows.flows().setStopRequest([&reporter] { return reporter.cancelled(); });
            return flows.programCodeplug(*archive_, archiveFile_);
        });
    } catch (...) {
        // Ends the progress display first, so a failed run does not leave the window up behind the
        // error box.
        reporter.progressEnd();
        reporter.message(texts::kCannotProgram, texts::kError, MessageKind::Exclamation);
    }
}

void TTolvan_ideMDIClient::CmReadSerialNo()
{
    ShellReporter reporter(this);
    try {
        RadioWork::run(reporter, [&](Reporter& toWindows) { return RecordedFlows(toWindows, connect_, processHistory()).readSerialNumber(); });
    } catch (...) {
        reporter.message(texts::kCannotReadSerial, texts::kError, MessageKind::Exclamation);
    }
}

void TTolvan_ideMDIClient::CmComPortSettings()
{
    try {
        // A modal dialog on the stack, gone when exec returns.
        TCommSetupDialog dialog(this);
        dialog.exec();
    } catch (...) {
        // The dialog reports its own failure; nothing else can go wrong that
        // the technician could act on.
    }
}

// The service windows report their own failures; nothing that escapes them
// may end the program.
void TTolvan_ideMDIClient::CmTempCompRead()
{
    try {
        serviceWindows_->CmTempCompRead();
    } catch (...) {
    }
}

void TTolvan_ideMDIClient::CmTempCompWrite()
{
    try {
        serviceWindows_->CmTempCompWrite();
    } catch (...) {
    }
}

void TTolvan_ideMDIClient::CmProgramSerialNo()
{
    try {
        serviceWindows_->CmProgramSerialNo();
    } catch (...) {
    }
}

}  // namespace tolvan
