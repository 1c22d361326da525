/*
 * Shows the serial devices discovery finds in a ten-column table and lets the technician map one
 * of them to a COM number. The constructor builds the widgets, starts a timer and scans once; each
 * tick rebuilds a signature from the names in the device folder and its by-id folder, and scans
 * again only when it differs from the one saved at the last scan. Selecting a row copies its path
 * into the device field. The Use button or Return in that field hands the field's text and the
 * chosen COM number to useAs, which resolves the text against the last scan, assigns the port and
 * scans again, or returns a reason that useChosen shows in a box.
 */
#include "service/ui/serial_devices_window.h"

#include <dirent.h>

#include <algorithm>

#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "discovery/device_selector.h"
#include "service/com_port_assignment.h"
#include "service/texts.h"
#include "service/ui/qt_reporter.h"

namespace tolvan {

namespace {

namespace t = serial_devices_texts;
// Must equal the ten labels in kHeads and the ten cells refresh builds per row;
// setHorizontalHeaderLabels and the cells loop both rely on it.
constexpr int kColumns = 10;
constexpr int kWindowWidth = 1100;
constexpr int kWindowHeight = 400;

// Device paths and names are raw bytes, so they are decoded as file names; useAs encodes typed
// text the same way, so a shown path typed back names the same file.
QString fromBytes(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

// Sorted so the result does not depend on readdir's order; "." and ".." are kept but are the same
// on every call, and a folder that cannot be opened gives an empty string, e.g. entries ttyUSB0
// and ttyS0 give ".\n..\nttyS0\nttyUSB0\n".
std::string names(const std::string& folder)
{
    std::vector<std::string> found;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            found.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(found.begin(), found.end());
    std::string all;
    for (const std::string& name : found)
        all += name + '\n';
    return all;
}

}  // namespace

SerialDevicesWindow::SerialDevicesWindow(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromLatin1(t::kTitle));
    count_ = new QLabel(this);
    table_ = new QTableWidget(this);
    table_->setObjectName(QString::fromLatin1(t::kTableName));
    table_->setColumnCount(kColumns);
    QStringList heads;
    for (const char* head : t::kHeads)
        heads << QString::fromLatin1(head);
    table_->setHorizontalHeaderLabels(heads);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setStretchLastSection(true);

    device_ = new QLineEdit(this);
    device_->setObjectName(QString::fromLatin1(t::kFieldName));
    port_ = new QComboBox(this);
    // COM 1 to 9; each item carries its number as data, which useChosen reads back.
    for (int n = 1; n <= 9; ++n)
        port_->addItem(QString::number(n), n);
    auto* use = new QPushButton(QString::fromLatin1(t::kUseAs), this);
    auto* check = new QPushButton(QString::fromLatin1(t::kHostCheck), this);
    auto* close = new QPushButton(QString::fromLatin1(t::kClose), this);
    // With no auto-default button, Return in the device field runs useChosen once through
    // returnPressed instead of also pressing a button.
    for (QPushButton* b : {use, check, close})
        b->setAutoDefault(false);
    message_ = new QLabel(this);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        // Selection is single and by rows, so the first selected row is the only one; its index
        // fits devices_ because refresh sizes the table and devices_ together.
        const auto rows = table_->selectionModel()->selectedRows();
        if (!rows.isEmpty())
            device_->setText(fromBytes(devices_[static_cast<std::size_t>(rows.front().row())].path));
    });
    connect(use, &QPushButton::clicked, this, &SerialDevicesWindow::useChosen);
    connect(device_, &QLineEdit::returnPressed, this, &SerialDevicesWindow::useChosen);
    connect(check, &QPushButton::clicked, this, &SerialDevicesWindow::hostCheckRequested);
    connect(close, &QPushButton::clicked, this, &QDialog::close);

    auto* choose = new QHBoxLayout;
    choose->addWidget(new QLabel(QString::fromLatin1(t::kDevice), this));
    choose->addWidget(device_, 1);
    choose->addWidget(use);
    choose->addWidget(port_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(message_, 1);
    buttons->addWidget(check);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(count_);
    layout->addWidget(table_, 1);
    layout->addLayout(choose);
    layout->addLayout(buttons);
    resize(kWindowWidth, kWindowHeight);

    // Plugged in or out: the kernel adds or removes the device file and its links.
    connect(&poll_, &QTimer::timeout, this, &SerialDevicesWindow::checkForChanges);
    poll_.start(kPollMs);
    // Sets signature_, so the first timer tick rescans only if a device came or went since.
    refresh();
}

std::string SerialDevicesWindow::devicesSignature() const
{
    const discovery::HostRoots roots = discovery::HostRoots::fromEnvironment();
    // A by-id link that appears or goes counts as a change even when the device file stays.
    return names(roots.dev) + names(roots.dev + "/serial/by-id");
}

void SerialDevicesWindow::checkForChanges()
{
    if (devicesSignature() != signature_)
        refresh();
}

QString SerialDevicesWindow::message() const { return message_->text(); }

void SerialDevicesWindow::refresh()
{
    // Taken before the scan: a device that changes in between is in the scan, and the next tick
    // sees the newer signature and merely scans again.
    signature_ = devicesSignature();
    const discovery::HostRoots roots = discovery::HostRoots::fromEnvironment();
    const discovery::HostIdentity who = discovery::HostIdentity::current(roots);
    devices_ = discovery::scanSerialDevices(roots, who);
    count_->setText(devices_.empty() ? QString::fromLatin1(t::kNone)
                                     : QString::fromLatin1(t::kFound).arg(devices_.size()));
    // Drops rows left over from a longer earlier scan; every remaining cell gets a new item below.
    table_->setRowCount(static_cast<int>(devices_.size()));
    for (int row = 0; row < static_cast<int>(devices_.size()); ++row) {
        const discovery::SerialDevice& d = devices_[static_cast<std::size_t>(row)];
        QStringList coms;
        for (int n : d.comPorts)
            coms << QStringLiteral("COM %1").arg(n);
        QStringList holders;
        for (const auto& h : d.holders)
            holders << QStringLiteral("%1 (PID %2)").arg(fromBytes(h.program)).arg(h.pid);
        // Fields a device lacks (no USB data, no by-id name) stay empty; only the first by-id name
        // is shown.
        const QString cells[kColumns] = {
            fromBytes(d.path),
            d.byId.empty() ? QString() : fromBytes(d.byId.front()),
            d.usb ? QStringLiteral("%1:%2").arg(QString::fromStdString(d.usb->vendorId), QString::fromStdString(d.usb->productId)) : QString(),
            d.usb ? fromBytes(d.usb->manufacturer) : QString(),
            d.usb ? fromBytes(d.usb->product) : QString(),
            d.usb ? fromBytes(d.usb->serial) : QString(),
            fromBytes(d.driver),
            coms.join(QStringLiteral(", ")),
            QString::fromLatin1(d.access.mayOpen ? t::kYes : t::kNo),
            holders.join(QStringLiteral(", ")),
        };
        for (int column = 0; column < kColumns; ++column)
            table_->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    table_->resizeColumnsToContents();
}

QString SerialDevicesWindow::useAs(int port, const QString& selectorText)
{
    const std::string selector = QFile::encodeName(selectorText.trimmed()).toStdString();
    const discovery::HostRoots roots = discovery::HostRoots::fromEnvironment();
    const discovery::Selection s = discovery::selectDevice(selector, devices_, roots);
    using Outcome = discovery::Selection::Outcome;
    // Checked in this order: empty or malformed text, then several matches with their count, then
    // any other outcome but Found as no match.
    if (s.outcome == Outcome::Malformed || selector.empty())
        return QString::fromLatin1(t::kMalformed).arg(selectorText);
    if (s.outcome == Outcome::Ambiguous)
        return QString::fromLatin1(t::kAmbiguous).arg(selectorText).arg(s.candidates.size());
    if (s.outcome != Outcome::Found)
        return QString::fromLatin1(t::kNoMatch).arg(selectorText);
    // Assigned from the last scan's list, not a fresh one; a failed assignment's cause becomes the
    // returned reason.
    const ComPortAssignment set = assignComPort(port, s, devices_);
    if (!set.ok())
        return QString::fromStdString(set.cause);
    message_->setText(QString::fromLatin1(t::kSet).arg(port).arg(fromBytes(set.name)));
    // Scans again so the COM column shows the new mapping; the empty string tells the caller it
    // worked.
    refresh();
    return {};
}

void SerialDevicesWindow::useChosen()
{
    const QString problem = useAs(port_->currentData().toInt(), device_->text());
    if (!problem.isEmpty()) {
        // Clears an earlier success line so it does not stand beside the failure box.
        message_->clear();
        QtReporter(this).box(t::kCannotSet, texts::kError, MessageKind::Exclamation,
                             texts::kCausePrefix + problem.toStdString());
    }
}

}  // namespace tolvan
