/*
 * Provides a modal chooser for archive files. It lists one folder at a time through
 * files::listFolder and shows only subfolders and regular files with the archive suffix, skipping
 * hidden names. The technician moves between folders with the up button, Backspace, a typed folder
 * path, or by activating a folder row. A file is chosen by activating its row, by Enter, by Open,
 * or by typing a name. Any of these sets chosen_, accepts the dialog and stores the folder in a
 * static shared by every later chooser. Names are kept as raw bytes and turned into display text
 * only through readableName; typed text is first matched against those shown names. choose returns
 * the chosen path, or an empty string on cancel.
 */
#include "shell/archive_chooser.h"

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>

#include "files/folder.h"
#include "shell/archive_chooser_texts.h"
#include "shell/command_line.h"
#include "shell/mdi_client.h"

namespace tolvan {

namespace {

namespace t = chooser_texts;

using Kind = files::FolderEntry::Kind;

// Where the last choice was made: the next chooser opens there, as the file
// dialog did within one run.
std::string& lastFolder()
{
    // A function-local static holds one value for the whole process and stays empty until the
    // first file is chosen.
    static std::string folder;
    return folder;
}

std::string currentFolder()
{
    // Falls back to the root folder when getcwd fails.
    std::string out = "/";
    if (char* here = ::getcwd(nullptr, 0)) {
        out = here;
        std::free(here);
    }
    return out;
}

std::string joined(const std::string& folder, const std::string& name)
{
    // Keeps the root from doubling its slash: ("/", "a") gives "/a" and ("/home", "a") gives
    // "/home/a".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// A path the technician typed, made absolute and plain (links followed: they named it).
std::string resolved(const std::string& path)
{
    // realpath fails on a path that does not exist. The path then comes back unchanged, and enter
    // reports why it cannot be listed.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string out = real;
        std::free(real);
        return out;
    }
    return path;
}

bool isFolder(const std::string& path)
{
    struct stat st{};
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path)
{
    struct stat st{};
    // lstat does not follow links, so a dangling link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

QString shown(const std::string& bytes) { return QString::fromStdString(readableName(bytes)); }

}  // namespace

ArchiveChooser::ArchiveChooser(QWidget* parent, const std::string& folder) : QDialog(parent)
{
    setWindowTitle(QString::fromLatin1(t::kTitle));
    auto* grid = new QGridLayout(this);

    grid->addWidget(new QLabel(QString::fromLatin1(t::kLookIn), this), 0, 0);
    folderField_ = new QLineEdit(this);
    folderField_->setObjectName(QString::fromLatin1(t::kFolderFieldName));
    grid->addWidget(folderField_, 0, 1);
    up_ = new QToolButton(this);
    up_->setText(QString::fromLatin1(t::kParentFolder));
    up_->setToolTip(QString::fromLatin1(t::kParentFolder));
    up_->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    up_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    grid->addWidget(up_, 0, 2);

    // Four columns, in the same order as the items given to appendRow in enter.
    model_ = new QStandardItemModel(0, 4, this);
    model_->setHorizontalHeaderLabels({QString::fromLatin1(t::kNameColumn), QString::fromLatin1(t::kSizeColumn),
                                       QString::fromLatin1(t::kTypeColumn), QString::fromLatin1(t::kDateColumn)});
    list_ = new QTreeView(this);
    list_->setObjectName(QString::fromLatin1(t::kListName));
    list_->setModel(model_);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setItemsExpandable(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Name takes the room; size, type and date read whole ("15.2 KiB").
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column)
        list_->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // Lets eventFilter take Backspace and Enter before the view handles them.
    list_->installEventFilter(this);
    grid->addWidget(list_, 1, 0, 1, 3);

    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    problem_->hide();
    grid->addWidget(problem_, 2, 0, 1, 3);

    grid->addWidget(new QLabel(QString::fromLatin1(t::kFileName), this), 3, 0);
    name_ = new QLineEdit(this);
    name_->setObjectName(QString::fromLatin1(t::kNameFieldName));
    grid->addWidget(name_, 3, 1);
    open_ = new QPushButton(QString::fromLatin1(t::kOpen), this);
    grid->addWidget(open_, 3, 2);
    grid->addWidget(new QLabel(QString::fromLatin1(t::kFilesOfType), this), 4, 0);
    filter_ = new QComboBox(this);
    filter_->addItem(QString::fromLatin1(client_texts::kArchiveFilter));
    grid->addWidget(filter_, 4, 1);
    cancel_ = new QPushButton(QString::fromLatin1(t::kCancel), this);
    grid->addWidget(cancel_, 4, 2);
    // Enter acts on what has the focus (the name typed, the row picked),
    // never through a default button as well.
    for (QPushButton* b : {open_, cancel_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    connect(up_, &QToolButton::clicked, this, &ArchiveChooser::goUp);
    connect(folderField_, &QLineEdit::returnPressed, this, &ArchiveChooser::actOnFolderField);
    connect(name_, &QLineEdit::returnPressed, this, &ArchiveChooser::actOnName);
    // With the name field empty, Open acts on the current row, which enters it if it is a folder.
    // Otherwise Open acts on the typed name.
    connect(open_, &QPushButton::clicked, this, [this] {
        const QModelIndex current = list_->currentIndex();
        if (name_->text().isEmpty() && current.isValid())
            act(current.row());
        else
            actOnName();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QTreeView::activated, this, [this](const QModelIndex& index) { act(index.row()); });
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ArchiveChooser::selectionChanged);

    resize(client_texts::kArchiveDialogWidth, client_texts::kArchiveDialogHeight);
    // Start folder: the one passed in, else the last folder a file was chosen in, else the current
    // folder.
    std::string start = folder;
    if (start.empty())
        start = lastFolder().empty() ? currentFolder() : lastFolder();
    // When the first choice cannot be listed, the current folder is tried instead.
    if (!enter(start))
        enter(currentFolder());
    name_->setFocus();
}

std::string ArchiveChooser::choose(QWidget* parent)
{
    // A fresh chooser each time: the previous archive is never preselected.
    ArchiveChooser chooser(parent);
    // A cancel returns an empty string, which the caller takes as no choice.
    if (chooser.exec() != QDialog::Accepted)
        return {};
    return chooser.chosen();
}

QStringList ArchiveChooser::shownNames() const
{
    QStringList out;
    for (const files::FolderEntry& e : shown_)
        out << shown(e.name);
    return out;
}

bool ArchiveChooser::enter(const std::string& folder)
{
    const files::FolderListing listing = files::listFolder(files::openFolder(folder, false));
    // On failure the previous folder, list and rows stay as they were; only the problem label
    // changes.
    if (!listing.ok) {
        problem_->setText(QString::fromStdString(readableName(listing.problem)));
        problem_->show();
        return false;
    }
    folder_ = folder;
    folderField_->setText(shown(folder_));
    shown_.clear();
    for (const files::FolderEntry& e : listing.entries) {
        // Hidden names stay hidden, as in any file dialog.
        if (e.name.empty() || e.name[0] == '.')
            continue;
        // Entries of any other kind are left out, as are regular files without the archive suffix.
        if (e.kind == Kind::Folder || (e.kind == Kind::Regular && files::hasSuffix(e.name, t::kSuffix)))
            shown_.push_back(e);
    }
    // Folders come first, then names in case-insensitive order of their shown text. Ties fall back
    // to the raw bytes so the order is fixed: "B.arc" sorts before "b.arc", since 'B' is 0x42 and
    // 'b' is 0x62.
    std::sort(shown_.begin(), shown_.end(), [](const files::FolderEntry& a, const files::FolderEntry& b) {
        if ((a.kind == Kind::Folder) != (b.kind == Kind::Folder))
            return a.kind == Kind::Folder;
        const int order = shown(a.name).compare(shown(b.name), Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a.name < b.name;
    });

    // Rows are rebuilt in shown_ order, so view row i is always shown_[i], which act and
    // selectionChanged rely on.
    model_->removeRows(0, model_->rowCount());
    const QLocale locale;
    for (const files::FolderEntry& e : shown_) {
        const bool isDir = e.kind == Kind::Folder;
        auto* name = new QStandardItem(style()->standardIcon(isDir ? QStyle::SP_DirIcon : QStyle::SP_FileIcon),
                                       shown(e.name));
        // Folders show no size; files show a size formatted for the current locale.
        auto* size = new QStandardItem(isDir ? QString() : locale.formattedDataSize(static_cast<qint64>(e.size)));
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* type = new QStandardItem(QString::fromLatin1(isDir ? t::kFolderType : t::kFileType));
        // The modification time is read as seconds since the epoch and shown in the locale's short
        // format.
        auto* date = new QStandardItem(
            locale.toString(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(e.modified)), QLocale::ShortFormat));
        model_->appendRow({name, size, type, date});
    }
    // The listing stops at files::kListingBound entries, and the note states that number.
    if (listing.truncated) {
        problem_->setText(QString::fromLatin1(t::kTruncated).arg(files::kListingBound));
        problem_->show();
    } else {
        problem_->hide();
    }
    // The up button is disabled at the root, where goUp would do nothing.
    up_->setEnabled(folder_ != "/");
    // Clears a name typed for the previous folder so it is not applied in the new one.
    name_->clear();
    return true;
}

void ArchiveChooser::goUp()
{
    if (folder_ != "/")
        enter(files::folderOf(folder_));
}

void ArchiveChooser::act(int row)
{
    // The row comes from the view's current index, which is -1 when no row is current.
    if (row < 0 || row >= static_cast<int>(shown_.size()))
        return;
    const files::FolderEntry& e = shown_[static_cast<std::size_t>(row)];
    const std::string path = joined(folder_, e.name);
    if (e.kind == Kind::Folder) {
        enter(path);
        return;
    }
    chosen_ = path;
    // Only choosing a file is remembered; moving between folders does not change the next
    // chooser's start.
    lastFolder() = folder_;
    accept();
}

void ArchiveChooser::actOnName()
{
    const QString text = name_->text();
    if (text.isEmpty())
        return;
    // A name as listed (also one shown with \xNN): that entry's own bytes.
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        // A shown name whose bytes readableName rewrote (shown with \xNN) still selects that entry
        // by its own bytes. Encoding the typed text would give the escape characters instead.
        if (shown(shown_[i].name) == text) {
            act(static_cast<int>(i));
            return;
        }
    }
    std::string path = QFile::encodeName(text).toStdString();
    // path is not empty here, because the typed text is not. A relative name is taken from the
    // listed folder.
    if (path[0] != '/')
        path = joined(folder_, path);
    if (isFolder(path)) {
        // resolved makes the path absolute and follows links, so for example "sub/.." enters the
        // listed folder itself.
        enter(resolved(path));
        return;
    }
    // The archive suffix is added when the name alone names nothing.
    const std::string suffixed = path + t::kSuffix;
    // Typing "radio1" when only "radio1" plus the suffix exists chooses that file. If "radio1"
    // itself exists, or already ends in the suffix, the path is left as typed.
    if (!exists(path) && !files::hasSuffix(path, t::kSuffix) && exists(suffixed))
        path = suffixed;
    // Whatever else it is, Load Archive says why it is no archive.
    chosen_ = path;
    lastFolder() = folder_;
    accept();
}

void ArchiveChooser::actOnFolderField()
{
    const QString text = folderField_->text();
    // Pressing Enter on unchanged text re-lists the same folder. The comparison uses the shown
    // form, so a folder shown with escaped bytes is not re-encoded from its display text.
    if (text == shown(folder_)) {
        enter(folder_);
        return;
    }
    std::string path = QFile::encodeName(text).toStdString();
    if (path.empty())
        return;
    if (path[0] != '/')
        path = joined(folder_, path);
    // On failure the problem label explains why, the listed folder stays, and focus stays in the
    // folder field.
    if (enter(resolved(path)))
        name_->setFocus();
}

void ArchiveChooser::selectionChanged()
{
    const int row = list_->currentIndex().row();
    // Only rows for regular files fill in the name field; moving onto a folder leaves the typed
    // name as it is.
    if (row >= 0 && row < static_cast<int>(shown_.size()) && shown_[static_cast<std::size_t>(row)].kind == Kind::Regular)
        name_->setText(shown(shown_[static_cast<std::size_t>(row)].name));
}

bool ArchiveChooser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Backspace) {
            goUp();
            return true;
        }
        // Enter on a row opens it; nothing else hears the key.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (list_->currentIndex().isValid())
                act(list_->currentIndex().row());
            return true;
        }
    }
    // Every other event, on the list or elsewhere, goes to QDialog's own handling.
    return QDialog::eventFilter(watched, event);
}

}  // namespace tolvan
