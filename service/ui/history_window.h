#pragma once
// The service history: the store's rows newest first, filtered by serial
// number, command, outcome, date range and failures; a chart of operations
// per day by outcome; export of the rows shown. Every filter is a query with
// a limit, as the command line asks it, so a store of 100 000 rows opens and
// filters as fast as one of a hundred.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QDialog>
#include <QWidget>

#include "history/location.h"
#include "history/record.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;

namespace tolvan::history {
class Recorder;
}

namespace tolvan {

namespace history_texts {
inline constexpr const char* kTitle = "Service History";
inline constexpr const char* kStore = "Store: %1";
inline constexpr const char* kSerial = "Serial No.:";
inline constexpr const char* kCommand = "Command:";
inline constexpr const char* kOutcome = "Outcome:";
inline constexpr const char* kSince = "From (YYYY-MM-DD):";
inline constexpr const char* kUntil = "To:";
inline constexpr const char* kFailedOnly = "&Failures only";
inline constexpr const char* kAny = "any";
inline constexpr const char* kShown = "%1 rows shown (newest first, at most %2)";
inline constexpr const char* kDateBad = "\"%1\" is no date: YYYY-MM-DD";
inline constexpr const char* kUnreadable = "Cannot read the service history: %1";
inline constexpr const char* kExportCsv = "Export &CSV...";
inline constexpr const char* kExportJson = "Export &JSON...";
inline constexpr const char* kRefresh = "&Refresh";
inline constexpr const char* kClose = "Close";
inline constexpr const char* kExportTitle = "Export Service History";
inline constexpr const char* kCsvFilter = "CSV files (*.csv)";
inline constexpr const char* kJsonFilter = "JSON files (*.json)";
inline constexpr const char* kCannotExport = "Cannot export the service history !!";
inline constexpr const char* kTableName = "history";
inline constexpr const char* kChartName = "historyChart";
}  // namespace history_texts

// The rows of one query; cells are made when shown.
class HistoryModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    void setRows(std::vector<history::Record> rows);
    const std::vector<history::Record>& rows() const { return rows_; }
    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<history::Record> rows_;
};

// Operations per day, one stacked bar a day: succeeded, failed, refused, interrupted.
class HistoryChart : public QWidget {
public:
    explicit HistoryChart(QWidget* parent = nullptr);
    void setRows(const std::vector<history::Record>& rows);
    // Per UTC day (days since 1970), the counts by outcome in kOutcomes' order.
    const std::vector<std::pair<std::int64_t, std::array<int, 4>>>& days() const { return days_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<std::pair<std::int64_t, std::array<int, 4>>> days_;
};

class HistoryWindow : public QDialog {
    Q_OBJECT

public:
    // The rows a query shows at most.
    static constexpr long kRowLimit = 2000;

    // where: the store; the one of TOLVAN_HISTORY (else the default file) when not given.
    explicit HistoryWindow(QWidget* parent = nullptr, std::optional<history::Location> where = std::nullopt);
    ~HistoryWindow() override;

    // Runs the query of the filters; false (the reason shown in the window) when it cannot.
    bool refresh();
    history::Query query() const;
    QString problem() const;

    HistoryModel* model() const { return model_; }
    HistoryChart* chart() const { return chart_; }
    QLineEdit* serialField() const { return serial_; }
    QComboBox* commandBox() const { return command_; }
    QComboBox* outcomeBox() const { return outcome_; }
    QLineEdit* sinceField() const { return since_; }
    QLineEdit* untilField() const { return until_; }
    QCheckBox* failedOnlyBox() const { return failedOnly_; }
    QString storeText() const;

    // Writes the rows shown; empty when written, else the reason.
    QString exportTo(const QString& path, bool json) const;
    using FileChooser = std::function<QString(QWidget* parent, bool json)>;
    void setFileChooser(FileChooser chooser) { choose_ = std::move(chooser); }

private:
    void exportRows(bool json);

    std::unique_ptr<history::Recorder> recorder_;
    std::string openProblem_;
    QString problem_;
    HistoryModel* model_ = nullptr;
    HistoryChart* chart_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* store_ = nullptr;
    QLabel* shown_ = nullptr;
    QLineEdit* serial_ = nullptr;
    QComboBox* command_ = nullptr;
    QComboBox* outcome_ = nullptr;
    QLineEdit* since_ = nullptr;
    QLineEdit* until_ = nullptr;
    QCheckBox* failedOnly_ = nullptr;
    FileChooser choose_;
    int hook_ = 0;
};

}  // namespace tolvan
