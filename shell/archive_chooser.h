#pragma once
// The Load Archive chooser. Names are bytes: a folder is listed through
// files/ by the names' bytes, each shown readably (valid UTF-8 as it is,
// other bytes as \xNN), and the chosen name is handed on as its bytes, so an
// archive named in another encoding can be seen and opened. Only real
// folders and regular *.tvn files are offered; a link is not followed here
// (a path typed into the name field is taken as the technician has it).

#include <string>
#include <vector>

#include <QDialog>

#include "files/folder_listing.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QStandardItemModel;
class QToolButton;
class QTreeView;

namespace tolvan {

class ArchiveChooser : public QDialog {
    Q_OBJECT

public:
    // Opens in folder (bytes); empty: where the last choice was made, at
    // first the current folder.
    explicit ArchiveChooser(QWidget* parent, const std::string& folder = {});

    // The chooser run modally: the archive's path as bytes, or empty when cancelled.
    static std::string choose(QWidget* parent);

    // The folder listed, as bytes.
    const std::string& folder() const { return folder_; }
    // The path chosen, as bytes (after accept).
    const std::string& chosen() const { return chosen_; }
    // The names listed, as shown, folders first.
    QStringList shownNames() const;

    // Lists folder (bytes); false, with the reason shown, when it cannot be listed.
    bool enter(const std::string& folder);
    void goUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void act(int row);
    void actOnName();
    void actOnFolderField();
    void selectionChanged();

    std::string folder_;
    std::string chosen_;
    std::vector<files::FolderEntry> shown_;
    QLineEdit* folderField_ = nullptr;
    QToolButton* up_ = nullptr;
    QTreeView* list_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QLabel* problem_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* filter_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace tolvan
