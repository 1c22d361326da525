#pragma once
// Check This Computer: the host check of the command line's doctor, one row
// per finding (OK, WARN, FAIL) with the command that fixes it, selectable
// and copyable.

#include <vector>

#include <QDialog>

#include "discovery/doctor.h"

class QLabel;
class QTableWidget;

namespace tolvan {

namespace host_check_texts {
inline constexpr const char* kTitle = "Check This Computer";
inline constexpr const char* kUser = "User %1 (uid %2)";
inline constexpr const char* kCounts = "%1 OK, %2 WARN, %3 FAIL";
inline constexpr const char* kLevel = "Result";
inline constexpr const char* kFinding = "Finding";
inline constexpr const char* kFix = "Fix";
inline constexpr const char* kCopy = "&Copy Fix";
inline constexpr const char* kCopyAll = "Copy &All";
inline constexpr const char* kRefresh = "&Check Again";
inline constexpr const char* kClose = "Close";
inline constexpr const char* kTableName = "findings";
}  // namespace host_check_texts

class HostCheckWindow : public QDialog {
    Q_OBJECT

public:
    explicit HostCheckWindow(QWidget* parent = nullptr);

    void refresh();
    const std::vector<discovery::Finding>& findings() const { return findings_; }
    QTableWidget* table() const { return table_; }
    // The selected rows' fix commands, one a line (every finding's with all).
    QString fixText(bool all) const;

private:
    std::vector<discovery::Finding> findings_;
    QLabel* summary_ = nullptr;
    QTableWidget* table_ = nullptr;
};

}  // namespace tolvan
