#include "service/ui/backups_window.h"

#include <algorithm>

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace tolvan {

namespace {

namespace t = backups_texts;

constexpr int kWindowWidth = 900;
constexpr int kWindowHeight = 420;

QString fromBytes(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

QString chooseBackupFile(QWidget* parent)
{
    return QFileDialog::getOpenFileName(parent, QString::fromLatin1(t::kOtherFileTitle),
                                        QString::fromStdString(backupsRoot()),
                                        QString::fromLatin1(t::kOtherFileFilter), nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

}  // namespace

BackupsWindow::BackupsWindow(const std::string& serial, QWidget* parent)
    : QDialog(parent),
      serial_(serial),
      root_(backupsRoot()),
      chooseFile_(&chooseBackupFile),
      openFolder_([](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); })
{
    setWindowTitle(serial_.empty() ? QString::fromLatin1(t::kTitle)
                                   : QString::fromLatin1(t::kRestoreTitle).arg(QString::fromStdString(serial_)));
    folder_ = new QLabel(this);
    folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    table_ = new QTableWidget(this);
    table_->setObjectName(QString::fromLatin1(t::kTableName));
    table_->setColumnCount(5);
    table_->setHorizontalHeaderLabels({QString::fromLatin1(t::kTime), QString::fromLatin1(t::kSerial),
                                       QString::fromLatin1(t::kArchive), QString::fromLatin1(t::kBytes),
                                       QString::fromLatin1(t::kPath)});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setStretchLastSection(true);

    auto* buttons = new QHBoxLayout;
    auto* restore = new QPushButton(QString::fromLatin1(t::kRestore), this);
    restore->setDefault(true);
    connect(restore, &QPushButton::clicked, this, &BackupsWindow::restoreSelected);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { choose(row); });
    buttons->addWidget(restore);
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
    auto* close = new QPushButton(QString::fromLatin1(serial_.empty() ? t::kClose : t::kCancel), this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(folder_);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);
    resize(kWindowWidth, kWindowHeight);
    refresh();
}

void BackupsWindow::refresh()
{
    entries_ = root_.empty() ? std::vector<BackupEntry>{} : listBackups(backupsPlace(), serial_);
    // Newest first: the one a technician wants is nearly always the last taken.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const BackupEntry& a, const BackupEntry& b) { return a.info.taken > b.info.taken; });
    const QString root = fromBytes(root_);
    if (entries_.empty())
        folder_->setText(serial_.empty() ? QString::fromLatin1(t::kNone).arg(root)
                                         : QString::fromLatin1(t::kNoneFor).arg(QString::fromStdString(serial_), root));
    else
        folder_->setText(QString::fromLatin1(t::kFolder).arg(root));
    table_->setRowCount(static_cast<int>(entries_.size()));
    for (int row = 0; row < static_cast<int>(entries_.size()); ++row) {
        const BackupEntry& e = entries_[static_cast<std::size_t>(row)];
        const QString cells[] = {QString::fromStdString(displayTime(e.info.taken)), fromBytes(e.info.serial),
                                 fromBytes(e.info.archiveName),
                                 e.bytes >= 0 ? QString::number(e.bytes) : QStringLiteral("?"), fromBytes(e.path)};
        for (int column = 0; column < 5; ++column)
            table_->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    table_->resizeColumnsToContents();
    if (!entries_.empty())
        table_->selectRow(0);
}

void BackupsWindow::choose(int row)
{
    if (row < 0 || row >= static_cast<int>(entries_.size()))
        return;
    const std::string& path = entries_[static_cast<std::size_t>(row)].path;
    if (serial_.empty()) {
        emit restoreRequested(fromBytes(path));
        return;
    }
    chosen_ = path;
    accept();
}

void BackupsWindow::restoreSelected()
{
    const auto rows = table_->selectionModel()->selectedRows();
    if (!rows.isEmpty())
        choose(rows.front().row());
}

void BackupsWindow::otherFile()
{
    const QString path = chooseFile_(this);
    if (path.isEmpty())
        return;
    chosen_ = QFile::encodeName(path).toStdString();
    accept();
}

void BackupsWindow::openSelectedFolder()
{
    const auto rows = table_->selectionModel()->selectedRows();
    QString folder = fromBytes(root_);
    if (!rows.isEmpty())
        folder = QFileInfo(fromBytes(entries_[static_cast<std::size_t>(rows.front().row())].path)).absolutePath();
    openFolder_(folder);
}

}  // namespace tolvan
