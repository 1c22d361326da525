/*
 * Runs the backups dialog: the constructor settles on a BackupSharing (the one passed, else the
 * process's, else a private empty one), builds a seven-column table whose buttons depend on
 * whether a serial was given, and fills it through refresh. refresh asks backupCatalog for entries
 * and warnings, reverses them to newest first, and rebuilds the folder label and every row.
 * Restore or a double-click goes through choose and fileFor, which may fetch a shared backup;
 * without a serial the path is emitted as restoreRequested and the window stays open, otherwise it
 * is kept in chosen_ and the dialog accepts.
 */
#include "service/ui/backups_window.h"

#include <algorithm>

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace tolvan {

namespace {

namespace t = backups_texts;

constexpr int kWindowWidth = 900;
constexpr int kWindowHeight = 420;
// Must match the seven header labels and the cells array built in refresh.
constexpr int kColumns = 7;

// An entry can be held on this bench, in the shared store, or both; both takes precedence over
// either alone.
QString keptText(const CatalogEntry& e)
{
    if (e.local() && e.shared)
        return QString::fromLatin1(t::kKeptBoth);
    return QString::fromLatin1(e.shared ? t::kKeptShared : t::kKeptLocal);
}

// Paths and names are bytes in the file system's encoding; decodeName turns them into QString the
// way Qt decodes file names, and otherFile uses encodeName for the reverse.
QString fromBytes(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

QString chooseBackupFile(QWidget* parent)
{
    // Opens in the backups root and uses Qt's own dialog rather than the platform's; an empty
    // result means cancelled.
    return QFileDialog::getOpenFileName(parent, QString::fromLatin1(t::kOtherFileTitle),
                                        QString::fromStdString(backupsRoot()),
                                        QString::fromLatin1(t::kOtherFileFilter), nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

}  // namespace

// The chooser, folder opener and problem note start as the real file dialog, desktop opener and
// warning box; the setters can replace them before use.
BackupsWindow::BackupsWindow(const std::string& serial, QWidget* parent, BackupSharing* sharing)
    : QDialog(parent),
      serial_(serial),
      root_(backupsRoot()),
      chooseFile_(&chooseBackupFile),
      openFolder_([](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }),
      note_([](QWidget* over, const QString& text) {
          QMessageBox::warning(over, QString::fromLatin1(t::kWarning), text);
      })
{
    sharing_ = sharing ? sharing : processBackupSharing();
    // refresh and fileFor dereference sharing_, so it is never left null; the fallback is owned by
    // none_ and lives as long as the dialog.
    if (!sharing_) {
        // No history opened: this bench's backups only.
        none_ = std::make_unique<BackupSharing>(history::Location{});
        sharing_ = none_.get();
    }
    // The serial fills %1 only in the per-radio form.
    setWindowTitle(serial_.empty() ? QString::fromLatin1(t::kTitle)
                                   : QString::fromLatin1(t::kRestoreTitle).arg(QString::fromStdString(serial_)));
    folder_ = new QLabel(this);
    folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    table_ = new QTableWidget(this);
    table_->setObjectName(QString::fromLatin1(t::kTableName));
    table_->setColumnCount(kColumns);
    table_->setHorizontalHeaderLabels({QString::fromLatin1(t::kTime), QString::fromLatin1(t::kSerial),
                                       QString::fromLatin1(t::kArchive), QString::fromLatin1(t::kBytes),
                                       QString::fromLatin1(t::kBench), QString::fromLatin1(t::kKept),
                                       QString::fromLatin1(t::kPath)});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setStretchLastSection(true);

    auto* buttons = new QHBoxLayout;
    auto* restore = new QPushButton(QString::fromLatin1(t::kRestore), this);
    // Enter presses Restore, so pressing Enter restores the selected row.
    restore->setDefault(true);
    connect(restore, &QPushButton::clicked, this, &BackupsWindow::restoreSelected);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { choose(row); });
    buttons->addWidget(restore);
    // Open Folder and Refresh appear only in the every-backup form; the per-radio chooser gets
    // Other File... instead.
    if (serial_.empty()) {
        auto* open = new QPushButton(QString::fromLatin1(t::kOpenFolder), this);
        connect(open, &QPushButton::clicked, this, &BackupsWindow::openSelectedFolder);
        auto* again = new QPushButton(QString::fromLatin1(t::kRefresh), this);
        connect(again, &QPushButton::clicked, this, &BackupsWindow::refresh);
        buttons->addWidget(open);
        buttons->addWidget(again);
    } else {
        auto* other = new QPushButton(QString::fromLatin1(t::kOtherFile), this);
        connect(other, &QPushButton::clicked, this, &BackupsWindow::otherFile);
        buttons->addWidget(other);
    }
    buttons->addStretch(1);
    // Close and Cancel both reject; only choose and otherFile accept the dialog.
    auto* close = new QPushButton(QString::fromLatin1(serial_.empty() ? t::kClose : t::kCancel), this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(folder_);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);
    resize(kWindowWidth, kWindowHeight);
    // Filled at once, so entries() is ready right after construction.
    refresh();
}

void BackupsWindow::refresh()
{
    // Cleared first so the label shows only this refresh's warnings.
    warnings_.clear();
    // With no backups root and sharing inactive there is nothing to list, so backupCatalog is not
    // called at all.
    entries_ = root_.empty() && !sharing_->active() ? std::vector<CatalogEntry>{}
                                                     : backupCatalog(serial_, *sharing_, &warnings_);
    // Newest first: the one a technician wants is nearly always the last taken.
    std::reverse(entries_.begin(), entries_.end());
    QString where = fromBytes(root_);
    // The shared location follows the local root after two spaces.
    if (sharing_->active())
        where += QStringLiteral("  ") + QString::fromLatin1(t::kSharedToo).arg(QString::fromStdString(sharing_->location().shown()));
    if (entries_.empty())
        folder_->setText(serial_.empty() ? QString::fromLatin1(t::kNone).arg(where)
                                         : QString::fromLatin1(t::kNoneFor).arg(QString::fromStdString(serial_), where));
    else
        folder_->setText(QString::fromLatin1(t::kFolder).arg(where));
    // One line per warning under the folder text.
    for (const std::string& w : warnings_)
        folder_->setText(folder_->text() + QStringLiteral("\n") + fromBytes(w));
    table_->setRowCount(static_cast<int>(entries_.size()));
    for (int row = 0; row < static_cast<int>(entries_.size()); ++row) {
        const CatalogEntry& e = entries_[static_cast<std::size_t>(row)];
        // Column order matches the header labels; takenMs is in milliseconds, so 90 500 becomes 90
        // seconds for displayTime, and a negative byte count shows as ?.
        const QString cells[kColumns] = {
            QString::fromStdString(displayTime(static_cast<std::time_t>(e.takenMs / 1000))), fromBytes(e.serial),
            fromBytes(e.archiveName), e.bytes >= 0 ? QString::number(e.bytes) : QStringLiteral("?"),
            fromBytes(e.host), keptText(e), fromBytes(e.localPath)};
        // The table takes ownership of each new item.
        for (int column = 0; column < kColumns; ++column)
            table_->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    table_->resizeColumnsToContents();
    // Row 0 is the newest, so Restore right after opening takes the latest backup.
    if (!entries_.empty())
        table_->selectRow(0);
}

std::string BackupsWindow::fileFor(const CatalogEntry& entry)
{
    std::string problem;
    // On failure the technician sees kFetchFailed and the reason through note_, which tests may
    // replace; callers only test the returned path for empty.
    const std::string path = backupFileFor(entry, *sharing_, &problem);
    if (path.empty())
        note_(this, QString::fromLatin1(t::kFetchFailed) + QStringLiteral("\n\n") + fromBytes(problem));
    return path;
}

void BackupsWindow::choose(int row)
{
    // Rejects rows outside entries_, such as -1 or a stale index.
    if (row < 0 || row >= static_cast<int>(entries_.size()))
        return;
    const std::string path = fileFor(entries_[static_cast<std::size_t>(row)]);
    if (path.empty())
        return;
    // Every-backup form: the caller restores and the window stays; per-radio form: the path is
    // kept and the dialog closes accepted.
    if (serial_.empty()) {
        emit restoreRequested(fromBytes(path));
        return;
    }
    chosen_ = path;
    accept();
}

void BackupsWindow::restoreSelected()
{
    // Single selection allows at most one row here.
    const auto rows = table_->selectionModel()->selectedRows();
    if (!rows.isEmpty())
        choose(rows.front().row());
}

void BackupsWindow::otherFile()
{
    const QString path = chooseFile_(this);
    if (path.isEmpty())
        return;
    // Back to the file system's byte encoding, the reverse of fromBytes.
    chosen_ = QFile::encodeName(path).toStdString();
    accept();
}

void BackupsWindow::openSelectedFolder()
{
    const auto rows = table_->selectionModel()->selectedRows();
    // Falls back to the backups root when nothing is selected or the selected entry has no local
    // path.
    QString folder = fromBytes(root_);
    if (!rows.isEmpty()) {
        // Table rows match entries_ indexes because refresh lays rows out in that order.
        const std::string& path = entries_[static_cast<std::size_t>(rows.front().row())].localPath;
        if (!path.empty())
            folder = QFileInfo(fromBytes(path)).absolutePath();
    }
    openFolder_(folder);
}

}  // namespace tolvan
