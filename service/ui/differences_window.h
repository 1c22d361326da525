#pragma once
// Where the radio's memory differs from the archive: a strip of the memory
// the archive covers with every differing range marked, the ranges in a
// table (address, length, the first 16 bytes of radio and archive), and the
// full listing saved as the command line's difference file.

#include <vector>

#include <QDialog>
#include <QWidget>

#include "service/memory_image.h"

class QTableView;

namespace tolvan {

namespace differences_texts {
inline constexpr const char* kTitle = "Differences";
inline constexpr const char* kSummary = "%1 differing ranges, %2 bytes, in %3 bytes the archive covers";
inline constexpr const char* kAddress = "Address";
inline constexpr const char* kLength = "Length";
inline constexpr const char* kRadio = "Radio";
inline constexpr const char* kArchive = "Archive";
inline constexpr const char* kSave = "&Save...";
inline constexpr const char* kClose = "Close";
inline constexpr const char* kSaveTitle = "Save Differences";
inline constexpr const char* kSaveFilter = "Text files (*.txt);;All files (*)";
inline constexpr const char* kCannotSave = "Cannot save the differences !!";
inline constexpr const char* kStripName = "differenceStrip";
inline constexpr const char* kTableName = "differences";
}  // namespace differences_texts

// The strip: the covered ranges laid end to end, left to right; differing
// bytes in red, each range at least a few pixels wide so a single byte shows.
class DifferenceStrip : public QWidget {
public:
    DifferenceStrip(std::vector<ArchiveRecord> image, std::vector<DiffRange> diffs, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // Which part of the strip [0, 1) an address falls at; -1 outside the image.
    double positionOf(long address) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<ArchiveRecord> image_;
    std::vector<DiffRange> diffs_;
    long covered_ = 0;
};

class DifferencesWindow : public QDialog {
    Q_OBJECT

public:
    // image: the memory the archive covers (memoryImage of its records).
    DifferencesWindow(std::vector<ArchiveRecord> image, std::vector<DiffRange> diffs, QWidget* parent = nullptr);

    // Writes the listing to path; empty when written, else the reason.
    QString saveTo(const QString& path) const;
    QTableView* table() const { return table_; }
    DifferenceStrip* strip() const { return strip_; }

    // Returns the file chosen, or empty (tests replace it).
    using FileChooser = std::function<QString(QWidget* parent)>;
    void setFileChooser(FileChooser chooser) { choose_ = std::move(chooser); }

private:
    void save();

    std::vector<DiffRange> diffs_;
    QTableView* table_ = nullptr;
    DifferenceStrip* strip_ = nullptr;
    FileChooser choose_;
};

}  // namespace tolvan
