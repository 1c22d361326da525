/*
 * Shows the service history store's rows in a filtered table with a per-day chart below it. Each
 * refresh builds a history::Query from the filter fields, runs it on the recorder's store, and
 * hands the same rows to HistoryChart for the bars and to HistoryModel for the table. A filter
 * edit, the Refresh button or a finished radio command (through RadioWork's finished hook)
 * triggers a refresh. The destructor removes that hook and cuts the field signals. Export writes
 * the rows now in the model as CSV or JSON to a file from a replaceable chooser.
 */
#include "service/ui/history_window.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "history/recorder.h"
#include "history/report.h"
#include "history/store.h"
#include "files/write_file.h"
#include "service/texts.h"
#include "service/ui/qt_reporter.h"
#include "service/ui/radio_work.h"

namespace tolvan {

namespace {

namespace t = history_texts;

constexpr int kWindowWidth = 1000;
constexpr int kWindowHeight = 640;
constexpr int kChartHeight = 110;
// Milliseconds in one day; a start time divided by it is the UTC day index since 1970 that keys
// the chart, e.g. 90 000 000 ms gives day 1.
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
// One order shared by the outcome filter's items, the chart's count arrays and the colours just
// below, which match it index by index.
constexpr const char* kOutcomes[] = {history::kSucceeded, history::kFailed, history::kRefused, history::kInterrupted};
const QColor kOutcomeColours[] = {QColor(0x3c, 0x9a, 0x4a), QColor(0xd0, 0x20, 0x20), QColor(0xe0, 0x90, 0x10),
                                  QColor(0x70, 0x70, 0x70)};

// Column order must match kHeads; kColumns is the column count, and kCause is the one data()
// reaches through its default case.
enum Column { kTime, kSerialNo, kCommandName, kOutcomeName, kDevice, kArchiveName, kDuration, kCause, kColumns };
constexpr const char* kHeads[] = {"Time (UTC)", "Serial No.", "Command", "Outcome", "Device", "Archive", "ms", "Cause"};

// Decodes the record's UTF-8 bytes using the string's full size.
QString fromBytes(const std::string& bytes) { return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); }

// An unset variable passes an empty string to parseLocation; when it yields no location, the
// reason is written to problem.
std::optional<history::Location> defaultLocation(std::string* problem)
{
    const char* configured = std::getenv("TOLVAN_HISTORY");
    return history::parseLocation(configured ? configured : "", problem);
}

// Qt's own dialog rather than the platform's, with the CSV or JSON filter chosen by the flag.
QString chooseExport(QWidget* parent, bool json)
{
    return QFileDialog::getSaveFileName(parent, QString::fromLatin1(t::kExportTitle), QString(),
                                        QString::fromLatin1(json ? t::kJsonFilter : t::kCsvFilter), nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

}  // namespace

// A model reset makes every view drop its indexes into the old rows before they are replaced.
void HistoryModel::setRows(std::vector<history::Record> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int HistoryModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant HistoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const history::Record& r = rows_[static_cast<std::size_t>(index.row())];
    // Only the outcome cell is coloured, red for any outcome other than succeeded; every other
    // non-display role is empty.
    if (role == Qt::ForegroundRole && index.column() == kOutcomeName && r.outcome != history::kSucceeded)
        return QColor(0xd0, 0x20, 0x20);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    // The first 19 characters keep date and time to the second, and the T separator becomes a
    // space.
    case kTime: return fromBytes(history::utcText(r.startedMs).substr(0, 19)).replace(u'T', u' ');
    case kSerialNo: return fromBytes(r.serial);
    case kCommandName: return fromBytes(r.command);
    case kOutcomeName: return fromBytes(r.outcome);
    case kDevice: return fromBytes(r.device);
    case kArchiveName: return fromBytes(r.archivePath);
    // Returned as a 64-bit integer, not as text.
    case kDuration: return QVariant::fromValue(static_cast<qlonglong>(r.durationMs()));
    default: return fromBytes(r.cause);
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers, other roles and out-of-range sections fall back to the base class.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kColumns)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(kHeads[section]);
}

HistoryChart::HistoryChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(QString::fromLatin1(t::kChartName));
    setMinimumHeight(kChartHeight);
}

QSize HistoryChart::sizeHint() const { return {kWindowWidth, kChartHeight}; }

// A std::map keeps days ascending, so days_ runs oldest to newest in whatever order the rows come;
// a row whose outcome is none of the four still creates its day, with nothing counted.
void HistoryChart::setRows(const std::vector<history::Record>& rows)
{
    std::map<std::int64_t, std::array<int, 4>> perDay;
    for (const history::Record& r : rows) {
        std::array<int, 4>& counts = perDay[r.startedMs / kDayMs];
        for (std::size_t k = 0; k < 4; ++k)
            if (r.outcome == kOutcomes[k])
                ++counts[k];
    }
    days_.assign(perDay.begin(), perDay.end());
    update();
}

void HistoryChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The drawing area leaves 18 pixels at the bottom for the date labels and the legend.
    const QRect area = rect().adjusted(4, 4, -4, -18);
    p.fillRect(rect(), palette().color(QPalette::Base));
    if (days_.empty())
        return;
    // Every day of the shown period has its place, worked or not.
    const std::int64_t first = days_.front().first;
    // Counts days from first to last inclusive, so days without rows keep empty slots: days 10 and
    // 14 give a span of 5.
    const std::int64_t span = days_.back().first - first + 1;
    // Starting at 1 keeps the division below off zero; the busiest day fills the full height.
    int most = 1;
    for (const auto& [day, counts] : days_)
        most = std::max(most, counts[0] + counts[1] + counts[2] + counts[3]);
    const double slot = static_cast<double>(area.width()) / static_cast<double>(span);
    // E.g. 992 pixels over 5 days make 198.4-pixel slots and 197-pixel bars with a gap; crowded
    // days still get one pixel.
    const int barWidth = std::max(1, static_cast<int>(slot) - 1);
    for (const auto& [day, counts] : days_) {
        const int x = area.left() + static_cast<int>(slot * static_cast<double>(day - first));
        int bottom = area.bottom();
        for (std::size_t k = 0; k < 4; ++k) {
            // Integer division truncates each segment, so a stack can fall a few pixels short of
            // its day's exact height.
            const int h = counts[k] * area.height() / most;
            if (h > 0)
                p.fillRect(QRect(x, bottom - h + 1, barWidth, h), kOutcomeColours[k]);
            // Each outcome stacks on top of the one before, succeeded at the bottom.
            bottom -= h;
        }
    }
    p.setPen(palette().color(QPalette::Text));
    // The first 10 characters of the UTC text are the date.
    const auto dayText = [](std::int64_t day) { return QString::fromStdString(history::utcText(day * kDayMs).substr(0, 10)); };
    p.drawText(QRect(area.left(), area.bottom() + 2, area.width(), 16), Qt::AlignLeft, dayText(first));
    p.drawText(QRect(area.left(), area.bottom() + 2, area.width(), 16), Qt::AlignRight, dayText(days_.back().first));
    // The legend starts a third of the way across, 110 pixels per outcome.
    int x = area.left() + area.width() / 3;
    for (std::size_t k = 0; k < 4; ++k) {
        p.fillRect(QRect(x, area.bottom() + 6, 10, 10), kOutcomeColours[k]);
        p.drawText(QPoint(x + 14, area.bottom() + 15), QString::fromLatin1(kOutcomes[k]));
        x += 110;
    }
}

// choose_ starts as the real file dialog; setFileChooser replaces it.
HistoryWindow::HistoryWindow(QWidget* parent, std::optional<history::Location> where)
    : QDialog(parent), choose_(&chooseExport)
{
    setWindowTitle(QString::fromLatin1(t::kTitle));
    // When opening fails, the reason stays in openProblem_ and recorder_ stays null; storeText and
    // refresh then show that reason.
    if (!where)
        where = defaultLocation(&openProblem_);
    if (where)
        recorder_ = std::make_unique<history::Recorder>(*where);

    // storeText reads recorder_, so it must run after the recorder is made.
    store_ = new QLabel(storeText(), this);
    store_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    serial_ = new QLineEdit(this);
    command_ = new QComboBox(this);
    // Item 0 is "any"; query() adds no command or outcome filter while it is selected.
    command_->addItem(QString::fromLatin1(t::kAny));
    for (const std::string& name : history::commandNames())
        command_->addItem(QString::fromStdString(name));
    outcome_ = new QComboBox(this);
    outcome_->addItem(QString::fromLatin1(t::kAny));
    for (const char* name : kOutcomes)
        outcome_->addItem(QString::fromLatin1(name));
    since_ = new QLineEdit(this);
    until_ = new QLineEdit(this);
    failedOnly_ = new QCheckBox(QString::fromLatin1(t::kFailedOnly), this);

    auto* filters = new QHBoxLayout;
    const auto field = [&](const char* label, QWidget* w) {
        filters->addWidget(new QLabel(QString::fromLatin1(label), this));
        filters->addWidget(w);
    };
    field(t::kSerial, serial_);
    field(t::kCommand, command_);
    field(t::kOutcome, outcome_);
    field(t::kSince, since_);
    field(t::kUntil, until_);
    filters->addWidget(failedOnly_);

    model_ = new HistoryModel(this);
    table_ = new QTableView(this);
    table_->setObjectName(QString::fromLatin1(t::kTableName));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->setVisible(false);
    table_->setWordWrap(false);
    // Fixed widths: measuring 2000 rows' contents would cost more than the query.
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setStretchLastSection(true);
    // The cause column gets no width: as the last section it stretches.
    table_->setColumnWidth(kTime, 150);
    table_->setColumnWidth(kSerialNo, 100);
    table_->setColumnWidth(kCommandName, 110);
    table_->setColumnWidth(kOutcomeName, 90);
    table_->setColumnWidth(kDevice, 130);
    table_->setColumnWidth(kArchiveName, 180);
    table_->setColumnWidth(kDuration, 60);
    chart_ = new HistoryChart(this);
    shown_ = new QLabel(this);

    auto* buttons = new QHBoxLayout;
    auto* again = new QPushButton(QString::fromLatin1(t::kRefresh), this);
    auto* csv = new QPushButton(QString::fromLatin1(t::kExportCsv), this);
    auto* json = new QPushButton(QString::fromLatin1(t::kExportJson), this);
    auto* close = new QPushButton(QString::fromLatin1(t::kClose), this);
    // With no button auto-default, Enter in a filter field presses none of them, Close included;
    // the serial field's returnPressed refreshes instead.
    for (QPushButton* b : {again, csv, json, close})
        b->setAutoDefault(false);
    buttons->addWidget(shown_, 1);
    buttons->addWidget(again);
    buttons->addWidget(csv);
    buttons->addWidget(json);
    buttons->addWidget(close);
    connect(again, &QPushButton::clicked, this, [this] { refresh(); });
    connect(csv, &QPushButton::clicked, this, [this] { exportRows(false); });
    connect(json, &QPushButton::clicked, this, [this] { exportRows(true); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);

    connect(serial_, &QLineEdit::returnPressed, this, [this] { refresh(); });
    // editingFinished also fires when the field loses focus, so leaving a changed field reruns the
    // query.
    connect(serial_, &QLineEdit::editingFinished, this, [this] { refresh(); });
    connect(since_, &QLineEdit::editingFinished, this, [this] { refresh(); });
    connect(until_, &QLineEdit::editingFinished, this, [this] { refresh(); });
    connect(command_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(outcome_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(failedOnly_, &QCheckBox::toggled, this, [this] { refresh(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(store_);
    layout->addLayout(filters);
    layout->addWidget(table_, 1);
    layout->addWidget(chart_);
    layout->addLayout(buttons);
    resize(kWindowWidth, kWindowHeight);

    // After each command of the desktop its row is there to see.
    hook_ = RadioWork::addFinishedHook([this] { refresh(); });
    // The first query runs while the window is built, so it opens with rows.
    refresh();
}

HistoryWindow::~HistoryWindow()
{
    // Removed first, so a command finishing after this point cannot call refresh on a window being
    // destroyed.
    RadioWork::removeFinishedHook(hook_);
    // The fields lose the focus as the window goes: no query on a store already closed.
    for (QObject* sender : std::initializer_list<QObject*>{serial_, since_, until_, command_, outcome_, failedOnly_})
        QObject::disconnect(sender, nullptr, this, nullptr);
}

QString HistoryWindow::storeText() const
{
    if (!recorder_)
        return QString::fromLatin1(t::kUnreadable).arg(QString::fromStdString(openProblem_));
    return QString::fromLatin1(t::kStore).arg(QString::fromStdString(recorder_->location().shown()));
}

QString HistoryWindow::problem() const { return problem_; }

history::Query HistoryWindow::query() const
{
    history::Query q;
    q.limit = kRowLimit;
    // The serial is trimmed; an empty field gives an empty serial in the query.
    q.serial = serial_->text().trimmed().toStdString();
    if (command_->currentIndex() > 0)
        q.command = command_->currentText().toStdString();
    if (outcome_->currentIndex() > 0)
        q.outcome = outcome_->currentText().toStdString();
    q.failedOnly = failedOnly_->isChecked();
    // Dates that do not parse are left out of the query here; refresh reports them instead.
    if (const auto since = history::parseDate(since_->text().trimmed().toStdString()))
        q.sinceMs = since->startMs;
    // The end of the parsed date's span, so the To date's whole span lies inside the range.
    if (const auto until = history::parseDate(until_->text().trimmed().toStdString()))
        q.untilMs = until->startMs + until->spanMs;
    return q;
}

bool HistoryWindow::refresh()
{
    problem_.clear();
    // Both fields are checked; when both are bad, the until field's message is the one kept.
    for (QLineEdit* date : {since_, until_}) {
        const QString text = date->text().trimmed();
        if (!text.isEmpty() && !history::parseDate(text.toStdString()))
            problem_ = QString::fromLatin1(t::kDateBad).arg(text);
    }
    std::vector<history::Record> rows;
    if (problem_.isEmpty()) {
        // Starts as the opening problem, so a missing recorder reports why it could not be opened.
        std::string why = openProblem_;
        history::Store* store = recorder_ ? recorder_->store(&why) : nullptr;
        if (!store) {
            problem_ = QString::fromLatin1(t::kUnreadable).arg(QString::fromStdString(why));
        } else {
            try {
                rows = store->query(query());
            } catch (const history::StoreError& e) {
                // The password is masked in the store's error text before it is shown.
                problem_ = QString::fromLatin1(t::kUnreadable).arg(QString::fromStdString(history::maskPassword(e.what())));
            }
        }
    }
    // On any problem rows stays empty, which clears both chart and table; the chart reads rows
    // before the move below.
    chart_->setRows(rows);
    model_->setRows(std::move(rows));
    shown_->setText(problem_.isEmpty() ? QString::fromLatin1(t::kShown).arg(model_->rows().size()).arg(kRowLimit)
                                       : problem_);
    return problem_.isEmpty();
}

QString HistoryWindow::exportTo(const QString& path, bool json) const
{
    // Formats the model's rows, i.e. what is shown, at most kRowLimit of them.
    const std::string text = json ? history::formatJson(model_->rows()) : history::formatCsv(model_->rows());
    // Mode 0600 gives the owner read and write only; an existing file is replaced.
    const files::WriteResult w = files::writeFileAt(QFile::encodeName(path).toStdString(), text, 0600,
                                                    files::Existing::Replace);
    return w.ok ? QString() : QString::fromStdString(w.message);
}

void HistoryWindow::exportRows(bool json)
{
    const QString path = choose_(this, json);
    // An empty path means the choice was cancelled.
    if (path.isEmpty())
        return;
    const QString problem = exportTo(path, json);
    // A failed write shows the reason in an error box.
    if (!problem.isEmpty())
        QtReporter(this).box(t::kCannotExport, texts::kError, MessageKind::Exclamation,
                             texts::kCausePrefix + problem.toStdString());
}

}  // namespace tolvan
