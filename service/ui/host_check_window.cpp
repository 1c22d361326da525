/*
 * Runs the host check and shows each finding as one table row, its level word coloured, above a
 * summary of the user and the counts by level. refresh rereads the roots from the environment,
 * reruns the doctor and rebuilds every row; the constructor calls it once and Check Again repeats
 * it. The copy buttons put fixText's lines from the fix column on the clipboard.
 */
#include "service/ui/host_check_window.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tolvan {

namespace {
namespace t = host_check_texts;
constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 420;
// Indexed by a finding's level as an integer, in the OK, WARN, FAIL order of the summary counts.
const QColor kLevelColours[] = {QColor(0x2a, 0x80, 0x3a), QColor(0xb0, 0x70, 0x00), QColor(0xc0, 0x10, 0x10)};
}  // namespace

HostCheckWindow::HostCheckWindow(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromLatin1(t::kTitle));
    summary_ = new QLabel(this);
    table_ = new QTableWidget(this);
    table_->setObjectName(QString::fromLatin1(t::kTableName));
    // Level, finding and fix; fixText reads the fix from column 2.
    table_->setColumnCount(3);
    table_->setHorizontalHeaderLabels(
        {QString::fromLatin1(t::kLevel), QString::fromLatin1(t::kFinding), QString::fromLatin1(t::kFix)});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Selectable, copyable, never changed by accident.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    // Wrapping with resizeRowsToContents in refresh shows long findings and fixes in full.
    table_->setWordWrap(true);

    auto* copy = new QPushButton(QString::fromLatin1(t::kCopy), this);
    auto* copyAll = new QPushButton(QString::fromLatin1(t::kCopyAll), this);
    auto* again = new QPushButton(QString::fromLatin1(t::kRefresh), this);
    auto* close = new QPushButton(QString::fromLatin1(t::kClose), this);
    connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(fixText(false)); });
    connect(copyAll, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(fixText(true)); });
    connect(again, &QPushButton::clicked, this, &HostCheckWindow::refresh);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(copy);
    buttons->addWidget(copyAll);
    buttons->addWidget(again);
    buttons->addStretch(1);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary_);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);
    resize(kWindowWidth, kWindowHeight);
    refresh();
}

void HostCheckWindow::refresh()
{
    const discovery::HostRoots roots = discovery::HostRoots::fromEnvironment();
    const discovery::HostIdentity who = discovery::HostIdentity::current(roots);
    findings_ = discovery::runDoctor(roots, who);
    // Indexed like kLevelColours, so counts[0..2] fill the summary's OK, WARN and FAIL numbers.
    int counts[3] = {0, 0, 0};
    // Setting the row count first sizes the table to the new findings; each setItem hands the new
    // item to the table.
    table_->setRowCount(static_cast<int>(findings_.size()));
    for (int row = 0; row < static_cast<int>(findings_.size()); ++row) {
        const discovery::Finding& f = findings_[static_cast<std::size_t>(row)];
        const int level = static_cast<int>(f.level);
        ++counts[level];
        auto* word = new QTableWidgetItem(QString::fromLatin1(discovery::levelWord(f.level)));
        word->setForeground(kLevelColours[level]);
        table_->setItem(row, 0, word);
        table_->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(f.text)));
        table_->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(f.fix)));
    }
    table_->resizeRowsToContents();
    // E.g. "User name (uid 1000)  3 OK, 1 WARN, 0 FAIL".
    summary_->setText(QString::fromLatin1(t::kUser).arg(QString::fromStdString(who.user)).arg(who.uid) + QStringLiteral("  ")
                      + QString::fromLatin1(t::kCounts).arg(counts[0]).arg(counts[1]).arg(counts[2]));
}

QString HostCheckWindow::fixText(bool all) const
{
    QStringList lines;
    for (int row = 0; row < table_->rowCount(); ++row) {
        // With all set the selection is ignored; otherwise only rows the selection model marks as
        // whole selected rows count.
        const bool chosen = all || table_->selectionModel()->isRowSelected(row, QModelIndex());
        const QString fix = table_->item(row, 2)->text();
        // Rows without a fix are skipped, so the text has no blank lines.
        if (chosen && !fix.isEmpty())
            lines << fix;
    }
    // Joined with newlines and no trailing one; empty when nothing qualifies.
    return lines.join(u'\n');
}

}  // namespace tolvan
