/*
 * Shows the differences between the radio's memory and an archive in one window: a summary of
 * counts, a strip drawn across every byte the image covers with marks where ranges differ, and a
 * table whose rows come from a model over the range list. The window owns the range vector; the
 * table's model refers to it, while the strip keeps its own copy together with the image. Save
 * writes differenceListing's text to a file the technician picks, replacing any file there, and
 * shows a failure in an error box with its cause.
 */
#include "service/ui/differences_window.h"

#include <algorithm>

#include <QAbstractTableModel>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "files/write_file.h"
#include "service/safety_net.h"
#include "service/texts.h"
#include "service/ui/qt_reporter.h"

namespace tolvan {

namespace {

namespace t = differences_texts;

constexpr int kStripHeight = 48;
constexpr int kStripWidth = 640;
// Keeps a one-byte difference visible where its true width would round to zero pixels.
constexpr int kLeastMarkPixels = 3;
constexpr int kWindowWidth = 900;
constexpr int kWindowHeight = 560;

// Six zero-padded hex digits with a lower-case prefix: 0xab1 becomes 0x000AB1, since toUpper also
// raises the x and replace lowers it again.
QString hexAddressText(long address) { return QStringLiteral("0x%1").arg(address, 6, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x")); }

// Rows on demand: 300 ranges or 30 000 cost the same to open.
class DiffModel : public QAbstractTableModel {
public:
    // Holds a reference, so the vector must outlive the model; the window passes its own diffs_,
    // and the model is parented to the window's table.
    explicit DiffModel(const std::vector<DiffRange>& diffs, QObject* parent) : QAbstractTableModel(parent), diffs_(diffs) {}
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : static_cast<int>(diffs_.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        const DiffRange& d = diffs_[static_cast<std::size_t>(index.row())];
        // Each side shows at most its first 16 bytes; " .." flags that more follow, judged by the
        // radio side's length.
        const std::string more = d.radio.size() > kDiffLineBytes ? " .." : "";
        switch (index.column()) {
        case 0: return hexAddressText(d.address);
        // Passed as qlonglong so the view shows it as a number.
        case 1: return QVariant::fromValue(static_cast<qlonglong>(d.length()));
        case 2: return QString::fromStdString(hexBytes(d.radio, 0, kDiffLineBytes) + more);
        default: return QString::fromStdString(hexBytes(d.archive, 0, kDiffLineBytes) + more);
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
            return QAbstractTableModel::headerData(section, orientation, role);
        // One name per column in the order data uses; section stays within 0 to 3 because
        // columnCount is 4.
        static const char* const kHeads[] = {t::kAddress, t::kLength, t::kRadio, t::kArchive};
        return QString::fromLatin1(kHeads[section]);
    }

private:
    const std::vector<DiffRange>& diffs_;
};

QString chooseListing(QWidget* parent)
{
    // No start directory and Qt's own dialog; an empty result means cancelled.
    return QFileDialog::getSaveFileName(parent, QString::fromLatin1(t::kSaveTitle), QString(),
                                        QString::fromLatin1(t::kSaveFilter), nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

}  // namespace

// covered_ is computed from image_ after the move, which needs image_ declared before covered_ in
// the class, since members initialise in declaration order.
DifferenceStrip::DifferenceStrip(std::vector<ArchiveRecord> image, std::vector<DiffRange> diffs, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), diffs_(std::move(diffs)), covered_(imageBytes(image_))
{
    setObjectName(QString::fromLatin1(t::kStripName));
    setMinimumHeight(kStripHeight);
}

QSize DifferenceStrip::sizeHint() const { return {kStripWidth, kStripHeight}; }

// Maps an address to its share of the covered bytes, with records laid end to end in image order.
// Example: 100 bytes at 0x1000 and 50 at 0x8000 cover 150; address 0x8010 gives (100 + 16) / 150,
// about 0.77. Addresses in no record, or an image covering nothing, give -1.
double DifferenceStrip::positionOf(long address) const
{
    long before = 0;
    for (const ArchiveRecord& r : image_) {
        if (address >= r.address && address < r.address + r.length)
            return covered_ > 0 ? static_cast<double>(before + address - r.address) / static_cast<double>(covered_) : -1;
        before += r.length;
    }
    return -1;
}

void DifferenceStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // One pixel in from each edge so the frame stays inside the widget.
    const QRect area = rect().adjusted(1, 1, -1, -1);
    p.fillRect(area, QColor(0x3c, 0x9a, 0x4a));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawRect(area.adjusted(0, 0, -1, -1));
    // With nothing covered there is no scale, so only the empty frame is drawn.
    if (covered_ <= 0)
        return;
    // Thin lines where one covered range ends and the next begins.
    long before = 0;
    p.setPen(QColor(0x1e, 0x50, 0x26));
    // A line after each record but the last, at the running total: with 100 and 50 bytes, one line
    // at 100/150 of the width.
    for (std::size_t i = 0; i + 1 < image_.size(); ++i) {
        before += image_[i].length;
        const int x = area.left() + static_cast<int>(area.width() * before / covered_);
        p.drawLine(x, area.top(), x, area.bottom());
    }
    for (const DiffRange& d : diffs_) {
        const double at = positionOf(d.address);
        // Ranges whose start lies in no record are not drawn.
        if (at < 0)
            continue;
        const int x = area.left() + static_cast<int>(area.width() * at);
        // Width in proportion to the range's length, but never under kLeastMarkPixels.
        const int w = std::max(kLeastMarkPixels, static_cast<int>(area.width() * d.length() / covered_));
        // Pulled left so a mark near the end stays inside the frame.
        p.fillRect(QRect(std::min(x, area.right() - w), area.top(), w, area.height()), QColor(0xd0, 0x20, 0x20));
    }
}

DifferencesWindow::DifferencesWindow(std::vector<ArchiveRecord> image, std::vector<DiffRange> diffs, QWidget* parent)
    : QDialog(parent), diffs_(std::move(diffs)), choose_(&chooseListing)
{
    setWindowTitle(QString::fromLatin1(t::kTitle));
    // The window deletes itself on close, so a caller can show it and keep no pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    // Total differing bytes for the summary, shown beside the bytes covered.
    long bytes = 0;
    for (const DiffRange& d : diffs_)
        bytes += d.length();
    const long covered = imageBytes(image);
    auto* summary = new QLabel(QString::fromLatin1(t::kSummary).arg(diffs_.size()).arg(bytes).arg(covered), this);
    // image is moved only after imageBytes has read it; the strip gets its own copy of diffs_,
    // while the model below refers to the window's.
    strip_ = new DifferenceStrip(std::move(image), diffs_, this);

    table_ = new QTableView(this);
    table_->setObjectName(QString::fromLatin1(t::kTableName));
    table_->setModel(new DiffModel(diffs_, table_));
    table_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);

    auto* saveButton = new QPushButton(QString::fromLatin1(t::kSave), this);
    auto* closeButton = new QPushButton(QString::fromLatin1(t::kClose), this);
    connect(saveButton, &QPushButton::clicked, this, &DifferencesWindow::save);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(saveButton);
    buttons->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary);
    layout->addWidget(strip_);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);
    resize(kWindowWidth, kWindowHeight);
}

QString DifferencesWindow::saveTo(const QString& path) const
{
    // Writes the whole listing with mode 0600, replacing any file at the path; an empty return
    // means success, otherwise the writer's message.
    const files::WriteResult w = files::writeFileAt(QFile::encodeName(path).toStdString(), differenceListing(diffs_),
                                                    0600, files::Existing::Replace);
    return w.ok ? QString() : QString::fromStdString(w.message);
}

void DifferencesWindow::save()
{
    // choose_ is the file dialog unless replaced; an empty path means cancelled.
    const QString path = choose_(this);
    if (path.isEmpty())
        return;
    const QString problem = saveTo(path);
    // The writer's message goes beneath the headline as a cause line.
    if (!problem.isEmpty())
        QtReporter(this).box(t::kCannotSave, texts::kError, MessageKind::Exclamation,
                             texts::kCausePrefix + problem.toStdString());
}

}  // namespace tolvan
