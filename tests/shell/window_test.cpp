// The desktop application without a radio: frame, menu, toolbar, hints,
// loading archives, the COM port dialog, the About box, help and the text view.

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include "link/dialog/comm_setup_dialog.h"
#include "link/dialog/dialog_units.h"
#include "service/texts.h"
#include "shell/about_dialog.h"
#include "shell/app.h"
#include "shell/archive_chooser.h"
#include "shell/archive_chooser_texts.h"
#include "shell/command_ids.h"
#include "shell/frame.h"
#include "shell/frame_texts.h"
#include "shell/help_window.h"
#include "shell/mdi_child.h"
#include "shell/progress_window.h"
#include "shell/registration.h"
#include "service/ui/serial_program_window.h"
#include "service/ui/service_window_commands.h"
#include "shell/status_bar.h"
#include "tests/shell/shell_fixture.h"

namespace tolvan {

using testing::Recorder;
using testing::StartDirectory;

namespace {

// An application with its frame, a scratch start directory and a file
// chooser that hands out the next prepared answer.
struct Shell {
    // Members are built in declaration order, so the recorder and the start directory with its
    // com.ini for comPort exist before the application is constructed, and whatever the
    // application reports while starting up is already captured.
    explicit Shell(int comPort = 1) : start(comPort)
    {
        app.InitMainWindow();
        // Each call counts itself and answers with nextFile as file-system bytes; an empty
        // nextFile gives an empty string, which the load tests treat as a cancelled chooser.
        app.client()->setFileChooser([this](QWidget*) {
            ++chooserCalls;
            return QFile::encodeName(nextFile).toStdString();
        });
    }
    TTolvan_ideFrame& frame() { return *app.frame(); }
    QAction* action(int id) { return frame().action(id); }
    QString status() { return frame().statusLine()->text(); }
    // Setting the answer before dispatching is what lets the Load Archive command receive path
    // from the chooser it opens.
    void load(const QString& path)
    {
        nextFile = path;
        app.dispatch(cmd::kLoadArchive);
    }

    // Captures message boxes instead of showing them; tests read its messages list in order.
    Recorder recorder;
    // Scratch directory used as the start folder; its constructor argument is written as the
    // stored COM port.
    StartDirectory start;
    TTolvan_ideApp app;
    // The answer the next chooser call returns; an empty string stands for a cancelled dialog.
    QString nextFile;
    // Counts chooser calls so a test can tell whether the Load Archive command really ran or was
    // turned into help.
    int chooserCalls = 0;
};

// On the box itself: a check box takes clicks on its box and its text only.
void clickPort(TCommSetupDialog& dialog, int port)
{
    QCheckBox* box = dialog.portButton(port);
    // The x offset of six pixels and the half-height y place the click inside the check box square
    // itself.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

QToolButton* buttonFor(QToolBar* bar, QAction* action)
{
    // Yields null when the bar shows the action through a widget that is not a QToolButton, such
    // as a gap.
    return qobject_cast<QToolButton*>(bar->widgetForAction(action));
}

// Opens the frame's Operations menu with Load Archive highlighted; null when the menu never shows.
QMenu* highlightLoadArchive(Shell& shell)
{
    shell.frame().show();
    // The first menu bar entry is the Operations popup, as menuStructure checks.
    QMenu* operations = shell.frame().menuBar()->actions().first()->menu();
    operations->popup(QPoint(10, 10));
    // A popup that never becomes exposed cannot take keys, so callers get null and fail on their
    // QVERIFY.
    if (!QTest::qWaitForWindowExposed(operations))
        return nullptr;
    // The id 11840 is the Load Archive item, so F1 and hover tests act on that entry.
    operations->setActiveAction(shell.action(11840));
    return operations;
}

// Rendering at a fixed 16 by 16 size lets two icons be compared as images, not as QIcon objects.
QImage iconImage(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }

// Sets environment variables for its lifetime, unsetting them after.
class Environment {
public:
    // Only the name pointers are kept, so each name must outlive the object; string literals, as
    // used here, do.
    Environment(std::initializer_list<std::pair<const char*, QString>> values)
    {
        for (const auto& [name, value] : values) {
            names_.push_back(name);
            // The value goes into the environment in the local 8-bit encoding.
            qputenv(name, value.toLocal8Bit());
        }
    }
    // Variables are removed rather than given back any value they had before the object was built.
    ~Environment()
    {
        for (const char* name : names_)
            qunsetenv(name);
    }
    // Copying is forbidden so that two objects can never unset the same variables twice.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    // Names in the order they were set, for the destructor.
    std::vector<const char*> names_;
};

}  // namespace

// QTest runs each private slot as a test; a slot ending in _data supplies the rows for the slot of
// the same name.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // With the default stored port 1 the start-up says nothing; the caption keeps its trailing
    // spaces, and the working and bitmap directories are the start folder.
    void captionAndStartUp()
    {
        Shell shell;
        QCOMPARE(shell.frame().windowTitle(), QStringLiteral("Tolvan Tool                "));
        QVERIFY(shell.recorder.messages.empty());
        QCOMPARE(shell.app.operationLock(), 0);
        QCOMPARE(shell.app.client()->bitmapDirectory(), shell.start.path().toStdString());
        QCOMPARE(QString::fromStdString(workingDirectory()), shell.start.path());
        // The MDI client is the frame's central widget, so child windows open inside the frame.
        QVERIFY(qobject_cast<QMdiArea*>(shell.frame().centralWidget()) == shell.app.client());
    }

    // Builds the MDI client alone, with no com.ini, to check the start-up note and the lock reset.
    void startUpWithoutComIni()
    {
        Recorder recorder;
        StartDirectory start(-1);
        // Starts at 5 so that the comparison below proves the client constructor writes 0 through
        // the pointer.
        int lock = 5;
        TTolvan_ideMDIClient client(&lock);
        QCOMPARE(lock, 0);
        QCOMPARE(recorder.messages.size(), std::size_t(1));
        QCOMPARE(recorder.messages[0].text,
                 std::string("COM port has not yet been configured. Please configure COM port now !!"));
        QCOMPARE(recorder.messages[0].caption, std::string("NOTE"));
        QVERIFY(recorder.messages[0].kind == MessageKind::Information);
    }

    // Walks the menu bar against a table, popup by popup and item by item, comparing texts with
    // their & mnemonics and ids taken from action data.
    void menuStructure()
    {
        Shell shell;
        struct Item {
            const char* text;
            // Items with id 0 are only checked for being separators; their text is ignored.
            int id;  // 0: separator
        };
        struct Popup {
            const char* title;
            std::vector<Item> items;
        };
        const std::vector<Popup> expected = {
            {"&Operations",
             {{"&Load Archive", 11840}, {"&Program Radio Codeplug", 11847}, {"", 0}, {"Temp Comp Data &Read", 11844},
              {"Temp Comp Data &Write", 11845}, {"", 0}, {"&S/N No. programming", 11843}, {"Rea&d S/N No.", 11846},
              {"", 0}, {"E&xit\tAlt+F4", 24310}}},
            {"&Communication Settings", {{"&COM Port Settings", 11842}}},
            // Ours, before Help.
            {"Ser&vice",
             {{"Safety &Net: Back Up and Read Back", 11860}, {"", 0}, {"&Verify Radio", 11861},
              {"&Back Up Radio...", 11862}, {"&Restore Radio...", 11863}, {"B&ackups", 11864}, {"", 0},
              {"Service &History", 11865}, {"", 0}, {"Serial &Devices", 11866}, {"&Check This Computer", 11867}}},
            {"&Help", {{"&About...", 2009}}},
        };
        const QList<QAction*> popups = shell.frame().menuBar()->actions();
        // The bar must have exactly the four popups in the table, in that order.
        QCOMPARE(popups.size(), qsizetype(expected.size()));
        for (std::size_t p = 0; p < expected.size(); ++p) {
            QMenu* menu = popups[qsizetype(p)]->menu();
            QVERIFY(menu);
            QCOMPARE(popups[qsizetype(p)]->text(), QString::fromLatin1(expected[p].title));
            const QList<QAction*> items = menu->actions();
            QCOMPARE(items.size(), qsizetype(expected[p].items.size()));
            for (std::size_t i = 0; i < expected[p].items.size(); ++i) {
                const Item& want = expected[p].items[i];
                QAction* got = items[qsizetype(i)];
                if (want.id == 0) {
                    // The popup title is the failure message, naming the menu with a missing
                    // separator.
                    QVERIFY2(got->isSeparator(), expected[p].title);
                    continue;
                }
                QCOMPARE(got->text(), QString::fromLatin1(want.text));
                QCOMPARE(got->data().toInt(), want.id);
                // No menu item shows an icon, even those whose actions carry toolbar icons.
                QVERIFY(!got->isIconVisibleInMenu());
            }
        }
        // Exit carries Alt+F4 as a real shortcut, matching the tab-separated text in its label.
        QCOMPARE(shell.action(24310)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));
        // The safety net is a check item, on unless the technician turned it off.
        QVERIFY(shell.action(11860)->isCheckable());
        QVERIFY(shell.action(11860)->isChecked());
        // Verify and back up work on the loaded archive's memory, as programming does.
        QVERIFY(!shell.action(11861)->isEnabled());
        QVERIFY(!shell.action(11862)->isEnabled());
        QVERIFY(shell.action(11863)->isEnabled());
    }

    // Checks the toolbar's placement, font and the exact order of its buttons and gaps.
    void toolbarOrder()
    {
        Shell shell;
        QToolBar* bar = shell.frame().toolBar();
        QCOMPARE(bar->windowTitle(), QStringLiteral("Toolbar"));
        QVERIFY(bar->isMovable());
        QVERIFY(bar->isFloatable());
        QCOMPARE(shell.frame().toolBarArea(bar), Qt::TopToolBarArea);
        // The toolbar keeps its control id as a dynamic property.
        QCOMPARE(bar->property("controlId").toInt(), 32041);
        QCOMPARE(bar->font().pointSize(), 10);

        // Ids, with -6 for a gap of six pixels.
        const std::vector<int> expected = {11840, 11847, 11844, 11845, 11843, -6, 11842, -6};
        std::vector<int> got;
        for (QAction* a : bar->actions()) {
            // Gap actions carry kGapProperty; their widget width is recorded negated, so a
            // six-pixel gap becomes -6 in the list.
            if (a->property(TTolvan_ideFrame::kGapProperty).isValid()) {
                got.push_back(-bar->widgetForAction(a)->width());
                continue;
            }
            // Every real button must have an icon and a QToolButton widget.
            QVERIFY(!a->icon().isNull());
            QVERIFY(buttonFor(bar, a));
            got.push_back(a->data().toInt());
        }
        QCOMPARE(got, expected);
        // Read S/N is a menu command only, with no toolbar button.
        QVERIFY(!bar->actions().contains(shell.action(11846)));
    }

    // Compares each command's status tip and each popup's tip with the exact hint text, doubled
    // and trailing spaces included.
    void hintTexts()
    {
        Shell shell;
        const std::vector<std::pair<int, const char*>> commands = {
            {11840, "Loads Tolvan Archive Files (*.TVN)"},
            {11842, "Select communications port"},
            {11843, "Program radio serial no."},
            {11844, "Read radio Temp Comp data"},
            {11845, "Write radio Temp Comp data"},
            {11846, "Reads radio serial no."},
            {11847, "Program radio codeplug (with *.TVN) files"},
            {2009, "About the Tolvan Tool application"},
            {24310, "Exits the  Tolvan Tool application "},
        };
        for (const auto& [id, text] : commands)
            QCOMPARE(shell.action(id)->statusTip(), QString::fromLatin1(text));
        // Popup tips in menu bar order: Operations, Communication Settings, Service, Help.
        const std::vector<const char*> popups = {"Perform radio related operations",
                                                 "Edit current communication settings",
                                                 "Back up, verify and restore radios; history, devices and this computer",
                                                 "Access online help"};
        const QList<QAction*> titles = shell.frame().menuBar()->actions();
        for (std::size_t i = 0; i < popups.size(); ++i)
            QCOMPARE(titles[qsizetype(i)]->statusTip(), QString::fromLatin1(popups[i]));
        // Hints for ids 2001, 2002 and 2008 exist in frame_texts though no menu item in
        // menuStructure uses them.
        QCOMPARE(QString::fromLatin1(frame_texts::hint(2001)), QStringLiteral("Help table of contents"));
        QCOMPARE(QString::fromLatin1(frame_texts::hint(2002)), QStringLiteral("Help on using online Help"));
        QCOMPARE(QString::fromLatin1(frame_texts::hint(2008)),
                 QStringLiteral("Access authoring information regarding the Tolvan Tool"));

        // A hint covers the status text while it shows and gives it back after.
        shell.frame().show();
        shell.frame().statusLine()->SetText(QStringLiteral("Radio Serial No. :ABCDEFGHIJ"));
        // showStatusText puts the tip into the status bar as a temporary message.
        shell.action(11847)->showStatusText(&shell.frame());
        QCOMPARE(shell.frame().statusBar()->currentMessage(), QStringLiteral("Program radio codeplug (with *.TVN) files"));
        // Clearing the temporary message must bring back the serial number text set before the
        // hint.
        shell.frame().statusBar()->clearMessage();
        QCOMPARE(shell.status(), QStringLiteral("Radio Serial No. :ABCDEFGHIJ"));
    }

    // Programming the codeplug needs a loaded archive; loading one enables both the menu item and
    // its toolbar button.
    void loadEnablesProgramming()
    {
        Shell shell;
        QAction* program = shell.action(11847);
        QToolButton* button = buttonFor(shell.frame().toolBar(), program);
        QVERIFY(!program->isEnabled());
        QVERIFY(!button->isEnabled());

        // Cancelled: nothing changes, nothing is said.
        shell.load(QString());
        // The chooser ran once, so the empty answer was a real cancel and not a skipped command.
        QCOMPARE(shell.chooserCalls, 1);
        QVERIFY(!program->isEnabled());
        QVERIFY(shell.recorder.messages.empty());

        // write stores the archive in the start folder and returns its full path, the form
        // archivePath reports.
        const QString good = shell.start.write(QStringLiteral("good.tvn"), formatArchive(testing::sampleRecords()));
        shell.load(good);
        QVERIFY(program->isEnabled());
        QVERIFY(button->isEnabled());
        // A successful load says so exactly once, as an information box.
        QCOMPARE(shell.recorder.messages.size(), std::size_t(1));
        QCOMPARE(shell.recorder.messages[0].text, std::string("Tolvan Archive File has been successfully loaded!!"));
        QCOMPARE(shell.recorder.messages[0].caption, std::string("NOTE"));
        QVERIFY(shell.recorder.messages[0].kind == MessageKind::Information);
        QCOMPARE(shell.app.client()->archivePath(), good);

        // A later cancel leaves the archive and the command as they were.
        shell.load(QString());
        QVERIFY(program->isEnabled());
        QCOMPARE(shell.app.client()->archivePath(), good);
    }

    // Load Archive lists names as bytes: one in another encoding is shown
    // readably, picked by row, by its shown name or by a double click, and
    // opened by its own bytes; only real folders and regular *.tvn files are
    // offered (no link, FIFO or other file).
    void chooserListsAndOpensNamesAsBytes_data()
    {
        // Each row picks the same file a different way.
        QTest::addColumn<QString>("how");
        QTest::newRow("row by keys") << QStringLiteral("keys");
        QTest::newRow("shown name typed") << QStringLiteral("typed");
        QTest::newRow("double click") << QStringLiteral("click");
    }
    void chooserListsAndOpensNamesAsBytes()
    {
        QFETCH(QString, how);
        Shell shell;
        // The start folder as file-system bytes, so raw byte names can be appended to it.
        const std::string dir = QFile::encodeName(shell.start.path()).toStdString();
        // A file name built from raw bytes; the chooser is expected to show such bytes as
        // backslash-x hex escapes.
        const std::string latin1 = dir + "/caf\xe9-\xff.tvn";
        const std::string archive = formatArchive(testing::sampleRecords());
        {
            // Qt cannot name it; the bytes can.
            FILE* f = std::fopen(latin1.c_str(), "wb");
            QVERIFY(f);
            std::fwrite(archive.data(), 1, archive.size(), f);
            std::fclose(f);
        }
        // Besides the byte-named file: a plain archive, a non-archive, a hidden archive, a folder
        // with a byte name, a FIFO and a symlink, all of which except the plain archive and the
        // folder must stay out of the list.
        shell.start.write(QStringLiteral("plain.tvn"), archive);
        shell.start.write(QStringLiteral("notes.txt"), "x");
        shell.start.write(QStringLiteral(".hidden.tvn"), archive);
        QVERIFY(::mkdir((dir + "/sub\xe4").c_str(), 0700) == 0);
        // fopen creates an empty file inside the folder; fclose returning 0 confirms it was
        // opened.
        QVERIFY(std::fclose(std::fopen((dir + "/sub\xe4/inner.tvn").c_str(), "w")) == 0);
        QVERIFY(::mkfifo((dir + "/pipe.tvn").c_str(), 0600) == 0);
        QVERIFY(::symlink("plain.tvn", (dir + "/link.tvn").c_str()) == 0);

        // Counts how often the chooser got as far as a correct list; it must be exactly one.
        int shownFirst = 0;
        // QVERIFY returns with no value, so it cannot be used in this string-returning lambda;
        // failures are returned as text instead and then show up in the archiveFile comparison
        // below.
        shell.app.client()->setFileChooser([&](QWidget* parent) {
            ArchiveChooser chooser(parent, dir);
            chooser.show();
            if (!QTest::qWaitForWindowExposed(&chooser))
                return std::string("not shown");
            // The folder comes first, then the two archives; the FIFO, the symlink, the hidden
            // file and notes.txt are absent.
            const QStringList expected{QStringLiteral("sub\\xE4"), QStringLiteral("caf\\xE9-\\xFF.tvn"),
                                       QStringLiteral("plain.tvn")};
            if (chooser.shownNames() != expected)
                return std::string("wrong list: ") + chooser.shownNames().join(u',').toStdString();
            ++shownFirst;
            auto* list = chooser.findChild<QTreeView*>(QString::fromLatin1(chooser_texts::kListName));
            auto* name = chooser.findChild<QLineEdit*>(QString::fromLatin1(chooser_texts::kNameFieldName));
            // Three rows, the same three as the shown names.
            if (!list || !name || list->model()->rowCount() != 3)
                return std::string("no list");
            // Into the folder and back: by Enter on its row, then Backspace.
            list->setFocus();
            // Row 0 is the folder; Enter on it opens the folder instead of accepting the dialog.
            list->setCurrentIndex(list->model()->index(0, 0));
            QTest::keyClick(list, Qt::Key_Return);
            // Inside the folder, only inner.tvn is shown.
            if (chooser.folder() != dir + "/sub\xe4" || chooser.shownNames() != QStringList{QStringLiteral("inner.tvn")})
                return std::string("did not enter the folder");
            QTest::keyClick(list, Qt::Key_Backspace);
            if (chooser.folder() != dir)
                return std::string("did not go up");
            if (how == QLatin1String("keys")) {
                list->setFocus();
                // Down from row 0 selects row 1, the byte-named archive.
                list->setCurrentIndex(list->model()->index(0, 0));
                QTest::keyClick(list, Qt::Key_Down);
                // The field shows the row's name as the dialog always did.
                if (name->text() != QStringLiteral("caf\\xE9-\\xFF.tvn"))
                    return std::string("field not filled");
                QTest::keyClick(list, Qt::Key_Return);
            } else if (how == QLatin1String("typed")) {
                name->setFocus();
                QTest::keyClicks(name, QStringLiteral("caf\\xE9-\\xFF.tvn"));
                QTest::keyClick(name, Qt::Key_Return);
            } else {
                // Row 1 is the byte-named archive.
                const QRect row = list->visualRect(list->model()->index(1, 0));
                // As the window system delivers it: a press, then the double click.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
            }
            // Each way of choosing must end with the dialog accepted.
            if (chooser.result() != QDialog::Accepted)
                return std::string("not accepted");
            // chosen gives the file's own bytes, not the escaped text shown in the list.
            return chooser.chosen();
        });
        shell.app.dispatch(cmd::kLoadArchive);
        QCOMPARE(shownFirst, 1);
        // The loaded file must be the raw byte path written above, proving the name went through
        // as bytes.
        QCOMPARE(QByteArray::fromStdString(shell.app.client()->archiveFile()), QByteArray::fromStdString(latin1));
        // The caption uses the readable escaped name.
        QVERIFY(shell.frame().windowTitle().endsWith(QStringLiteral("caf\\xE9-\\xFF.tvn")));
        QCOMPARE(shell.recorder.messages.back().text, std::string(texts::kArchiveLoaded));

        // Escape cancels: nothing chosen, the archive stays.
        ArchiveChooser cancelled(nullptr, dir);
        cancelled.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cancelled));
        QTest::keyClick(&cancelled, Qt::Key_Escape);
        QCOMPARE(cancelled.result(), int(QDialog::Rejected));
        QVERIFY(cancelled.chosen().empty());
        // The parent folder button, and the next chooser opens where the last choice was made.
        QTest::mouseClick(cancelled.findChild<QToolButton*>(), Qt::LeftButton);
        // Going up cuts the last path component from the folder.
        QCOMPARE(cancelled.folder(), dir.substr(0, dir.rfind('/')));
        // The folder reached by the cancelled chooser is not remembered; a new chooser opens where
        // the accepted choice was made.
        QCOMPARE(ArchiveChooser(nullptr).folder(), dir);
    }

    // Each row gives file content and a fragment the refusal message must contain.
    void malformedArchiveRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("problem");
        QTest::newRow("not hexadecimal") << QByteArray("1\n256\n2\nZZ11\n") << QStringLiteral("line 4");
        // The first line claims 2 records while only one follows.
        QTest::newRow("record missing") << QByteArray("2\n256\n2\n1122\n") << QStringLiteral("line 1: record count 2");
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("empty");
    }
    // A refused archive must not replace the one already loaded.
    void malformedArchiveRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, problem);
        Shell shell;
        const QString good = shell.start.write(QStringLiteral("good.tvn"), formatArchive(testing::sampleRecords()));
        shell.load(good);
        // Cleared so only the refusal is counted below.
        shell.recorder.clear();

        const QString bad = shell.start.write(QStringLiteral("bad.tvn"), content.toStdString());
        shell.load(bad);
        QCOMPARE(shell.recorder.messages.size(), std::size_t(1));
        const QString text = QString::fromStdString(shell.recorder.messages[0].text);
        // The refusal text starts with a fixed line and continues with the problem on the next
        // line.
        QVERIFY2(text.startsWith(QStringLiteral("Tolvan Archive File cannot be loaded !!\n")), qPrintable(text));
        QVERIFY2(text.contains(problem), qPrintable(text));
        QCOMPARE(shell.recorder.messages[0].caption, std::string("NOTE"));
        // The good archive stays loaded and programming stays enabled after the refusal.
        QCOMPARE(shell.app.client()->archivePath(), good);
        QVERIFY(shell.action(11847)->isEnabled());
    }

    // A file that cannot be opened is refused with a message and leaves nothing loaded.
    void unreadableFileRefusedBeforeAnyLoad()
    {
        Shell shell;
        shell.load(shell.start.file(QStringLiteral("missing.tvn")));
        QCOMPARE(shell.recorder.messages.size(), std::size_t(1));
        QVERIFY(QString::fromStdString(shell.recorder.messages[0].text).contains(QStringLiteral("cannot open")));
        QVERIFY(!shell.action(11847)->isEnabled());
        QVERIFY(!shell.app.client()->archiveLoaded());
    }

    // Rows give the stored port, the box expected checked and the expected status text.
    void comPortDialogOpens_data()
    {
        QTest::addColumn<int>("stored");  // -1: no com.ini
        QTest::addColumn<int>("checked");  // 0: none
        QTest::addColumn<QString>("status");
        QTest::newRow("port 3") << 3 << 3 << QStringLiteral("COM Port 3 currently selected");
        QTest::newRow("port 1") << 1 << 1 << QStringLiteral("COM Port 1 currently selected");
        QTest::newRow("no com.ini") << -1 << 0 << QStringLiteral("COM Port profile is not currently configured");
        // Stored ports outside 1 to 4 check no box and leave the status field empty.
        QTest::newRow("port 7") << 7 << 0 << QString();
        QTest::newRow("port 0") << 0 << 0 << QString();
    }
    // Reads control ids 101 to 104 as the COM 1 to COM 4 boxes, 107 as the status field, 106 as
    // Apply and 1 as the button labelled Cancel.
    void comPortDialogOpens()
    {
        QFETCH(int, stored);
        QFETCH(int, checked);
        QFETCH(QString, status);
        Recorder recorder;
        StartDirectory start(stored);
        TCommSetupDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("User COM Port Selection"));
        for (int port = 1; port <= 4; ++port) {
            QCheckBox* box = findControl<QCheckBox>(&dialog, 100 + port);
            QVERIFY(box);
            QCOMPARE(box->text(), QStringLiteral("    COM %1").arg(port));
            QCOMPARE(box->isChecked(), port == checked);
        }
        auto* field = findControl<QLineEdit>(&dialog, 107);
        // The status field is for display only, disabled and limited to 50 characters.
        QVERIFY(field && !field->isEnabled());
        QCOMPARE(field->maxLength(), 50);
        QCOMPARE(field->text(), status);
        QCOMPARE(findControl<QPushButton>(&dialog, 106)->text(), QStringLiteral("Apply "));
        QCOMPARE(findControl<QPushButton>(&dialog, 1)->text(), QStringLiteral("Cancel"));
        // The stored number is reported as is, even when it is -1 or out of range.
        QCOMPARE(dialog.selectedPort(), stored);

        // Apply without a click writes the stored number back, whatever it is.
        QTest::mouseClick(findControl<QPushButton>(&dialog, 106), Qt::LeftButton);
        QCOMPARE(start.read(QStringLiteral("com.ini")), QStringLiteral("COM Port Id :%1\n ").arg(stored));
        // Apply leaves the dialog result at Rejected.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(recorder.messages.empty());
    }

    // Clicking a port moves the check to it and updates the status text; com.ini changes only on
    // Apply, and a new dialog shows the applied port.
    void comPortDialogChoosesAndApplies()
    {
        Recorder recorder;
        StartDirectory start(3);
        {
            TCommSetupDialog dialog;
            dialog.show();
            clickPort(dialog, 2);
            QVERIFY(dialog.portButton(2)->isChecked());
            QVERIFY(!dialog.portButton(3)->isChecked());
            QCOMPARE(dialog.statusField()->text(), QStringLiteral("COM Port 2 currently selected"));
            // Clicking the checked one keeps it checked.
            clickPort(dialog, 2);
            QVERIFY(dialog.portButton(2)->isChecked());
            // Before Apply the file still holds the stored port 3.
            QCOMPARE(start.read(QStringLiteral("com.ini")), QStringLiteral("COM Port Id :3\n "));
            QTest::mouseClick(dialog.applyButton(), Qt::LeftButton);
            // Apply closes the dialog.
            QVERIFY(!dialog.isVisible());
        }
        QCOMPARE(fileModule().readComPortId(), 2);
        TCommSetupDialog reopened;
        QVERIFY(reopened.portButton(2)->isChecked());
    }

    // Both ways out after choosing port 4, the button and Escape, close the dialog and leave
    // com.ini at 3.
    void comPortDialogCancelWritesNothing()
    {
        Recorder recorder;
        StartDirectory start(3);
        for (int way = 0; way < 2; ++way) {
            TCommSetupDialog dialog;
            dialog.show();
            clickPort(dialog, 4);
            if (way == 0) {
                QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
                // The button labelled Cancel is the OK button.
                QCOMPARE(dialog.result(), int(QDialog::Accepted));
            } else {
                QTest::keyClick(&dialog, Qt::Key_Escape);
            }
            QVERIFY(!dialog.isVisible());
            QCOMPARE(start.read(QStringLiteral("com.ini")), QStringLiteral("COM Port Id :3\n "));
        }
        QVERIFY(recorder.messages.empty());
    }

    // A failed write of com.ini shows one error box and still closes the dialog.
    void comPortDialogWriteFailure()
    {
        Recorder recorder;
        StartDirectory start(3);
        TCommSetupDialog dialog;
        dialog.show();
        // com.ini cannot be replaced by a file while a folder has its name.
        QFile::remove(start.file(QStringLiteral("com.ini")));
        // A folder named com.ini makes writing the file impossible.
        QVERIFY(QDir(start.path()).mkdir(QStringLiteral("com.ini")));
        clickPort(dialog, 1);
        QTest::mouseClick(dialog.applyButton(), Qt::LeftButton);
        QCOMPARE(recorder.messages.size(), std::size_t(1));
        QCOMPARE(recorder.messages[0].text, std::string("Could not initiate COM Port"));
        QCOMPARE(recorder.messages[0].caption, std::string("ERROR"));
        // The error comes as an exclamation box with an ERROR caption.
        QVERIFY(recorder.messages[0].kind == MessageKind::Exclamation);
        QVERIFY(!dialog.isVisible());
    }

    // Two rounds show that a second About box is built the same as the first.
    void aboutBox()
    {
        for (int round = 0; round < 2; ++round) {
            TTolvan_ideAboutDlg about;
            QCOMPARE(about.windowTitle(), QStringLiteral("About Tolvan Tool for Professional Radios"));
            // Control id -1 is the name label; the two empty labels are ids 22002 and 22003.
            const std::vector<std::pair<int, const char*>> labels = {
                {22001, "Version R01.04.00"}, {-1, "Tolvan Tool for Professional Radios"}, {22002, ""},
                {22003, ""}, {101, "Date: 04  Sep  2007"}};
            for (const auto& [id, text] : labels) {
                auto* label = findControl<QLabel>(&about, id);
                QVERIFY2(label, qPrintable(QString::number(id)));
                QCOMPARE(label->text(), QString::fromLatin1(text));
            }
            // The name label sits above the version label.
            QVERIFY(findControl<QLabel>(&about, -1)->y() < findControl<QLabel>(&about, 22001)->y());
            auto* ok = findControl<QPushButton>(&about, 1);
            QCOMPARE(ok->text(), QStringLiteral("OK"));
            // OK is the default button, so Enter closes the box.
            QVERIFY(ok->isDefault());
            about.show();
            QTest::mouseClick(ok, Qt::LeftButton);
            QCOMPARE(about.result(), int(QDialog::Accepted));
        }
    }

    // F1 on a highlighted menu item opens that item's help page instead of running the command.
    void f1OnMenuItemOpensTopic()
    {
        Shell shell;
        QMenu* operations = highlightLoadArchive(shell);
        QVERIFY(operations);
        QTest::keyClick(operations, Qt::Key_F1);
        // The help window may appear only after pending events run, so the check is retried.
        QTRY_VERIFY(shell.app.helpWindow() && shell.app.helpWindow()->isVisible());
        // Topic pages are named after the command id.
        QCOMPARE(shell.app.helpWindow()->currentUrl(), QUrl(QStringLiteral("qrc:/help/11840.html")));
        QVERIFY(shell.app.helpWindow()->browser()->toPlainText().contains(QStringLiteral("Load Archive")));
        QCOMPARE(shell.chooserCalls, 0);
        // Opening the topic ends context help mode at once.
        QVERIFY(!shell.app.contextHelpMode());
        // Only context help was used: closing does not close help on our behalf.
        QVERIFY(!shell.app.helpUsed());
        // CanClose answers yes while the context help window stays open.
        QVERIFY(shell.app.CanClose());
        QVERIFY(shell.app.helpWindow()->isVisible());
        // The next command runs again.
        shell.app.dispatch(cmd::kLoadArchive);
        QCOMPARE(shell.chooserCalls, 1);
    }

    // A toolbar click while F1 is held opens help for that button; once F1 is released the same
    // click runs the command.
    void f1HeldWhileClickingButton()
    {
        Shell shell;
        shell.frame().show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell.frame()));
        QToolButton* load = buttonFor(shell.frame().toolBar(), shell.action(11840));
        QTest::keyPress(&shell.frame(), Qt::Key_F1);
        QTest::mouseClick(load, Qt::LeftButton);
        QTest::keyRelease(&shell.frame(), Qt::Key_F1);
        QCOMPARE(shell.chooserCalls, 0);
        QVERIFY(shell.app.helpWindow());
        QCOMPARE(shell.app.helpWindow()->currentUrl(), QUrl(QStringLiteral("qrc:/help/11840.html")));
        QTest::mouseClick(load, Qt::LeftButton);
        QCOMPARE(shell.chooserCalls, 1);
    }

    // F1 pressed and released separately on a highlighted item enters context help mode instead of
    // opening help at once.
    void escapeLeavesContextHelp()
    {
        Shell shell;
        QMenu* operations = highlightLoadArchive(shell);
        QVERIFY(operations);
        QTest::keyPress(operations, Qt::Key_F1);
        QTest::keyRelease(operations, Qt::Key_F1);
        QVERIFY(shell.app.contextHelpMode());
        QTest::keyClick(&shell.frame(), Qt::Key_Escape);
        // Escape ends the mode without opening help.
        QVERIFY(!shell.app.contextHelpMode());
        // The item chosen by the F1 press now runs as a command.
        QTRY_COMPARE(shell.chooserCalls, 1);
        QVERIFY(!shell.app.helpWindow());
    }

    // Help contents counts as help used, so closing the frame also hides the help window.
    void helpContentsClosedWithApplication()
    {
        Shell shell;
        shell.frame().show();
        shell.app.dispatch(cmd::kHelpContents);
        QVERIFY(shell.app.helpUsed());
        QCOMPARE(shell.app.helpWindow()->currentUrl(), THelpWindow::contentsUrl());
        // Every command id maps to its own page under qrc:/help.
        for (int id : {11840, 11842, 11843, 11844, 11845, 11846, 11847, 24310, 2009})
            QCOMPARE(THelpWindow::topicUrl(id), QUrl(QStringLiteral("qrc:/help/%1.html").arg(id)));
        // An id with no page, such as 4242, falls back to the contents page.
        QCOMPARE(THelpWindow::topicUrl(4242), THelpWindow::contentsUrl());
        QVERIFY(shell.frame().close());
        QVERIFY(!shell.app.helpWindow()->isVisible());
    }

    // A text view handed to EvViewCreated is wrapped in an untitled MDI child with edit shortcuts;
    // copy, paste and find next are then exercised.
    void textViewAccelerators()
    {
        Shell shell;
        shell.frame().show();
        auto* view = new TTolvan_ideEditView;
        shell.app.EvViewCreated(view);
        // The view's parent widget must be the MDI child that EvViewCreated made.
        auto* child = qobject_cast<TTolvan_ideMDIChild*>(view->parentWidget());
        QVERIFY(child);
        QVERIFY(shell.app.client()->subWindowList().contains(child));
        QVERIFY(child->windowTitle().isEmpty());

        const std::vector<std::pair<int, QKeySequence>> accelerators = {
            {24322, QKeySequence(Qt::SHIFT | Qt::Key_Delete)}, {24323, QKeySequence(Qt::CTRL | Qt::Key_Insert)},
            {24324, QKeySequence(Qt::SHIFT | Qt::Key_Insert)}, {24326, QKeySequence(Qt::CTRL | Qt::Key_Delete)},
            {24321, QKeySequence(Qt::ALT | Qt::Key_Backspace)}, {24353, QKeySequence(Qt::Key_F3)}};
        const QList<QAction*> actions = view->actions();
        for (const auto& [id, keys] : accelerators) {
            // Actions are matched by their data id, not by position.
            const auto found = std::find_if(actions.begin(), actions.end(),
                                            [id = id](QAction* a) { return a->data().toInt() == id; });
            QVERIFY2(found != actions.end(), qPrintable(QString::number(id)));
            QCOMPARE((*found)->shortcut(), keys);
        }

        view->setPlainText(QStringLiteral("radio"));
        view->setFocus();
        view->selectAll();
        // Actions 1 and 2 of the view are copy and paste, by the order the view adds them.
        view->actions()[1]->trigger();  // copy
        view->moveCursor(QTextCursor::End);
        view->actions()[2]->trigger();  // paste
        // Pasting the copied five letters at the end doubles the text.
        QCOMPARE(view->toPlainText(), QStringLiteral("radioradio"));
        view->setSearchText(QStringLiteral("dio"));
        view->moveCursor(QTextCursor::Start);
        // In "radioradio" "dio" starts at index 2 and again at 7; a third search wraps back to 2.
        view->findNext();
        QCOMPARE(view->textCursor().selectionStart(), 2);
        view->findNext();
        QCOMPARE(view->textCursor().selectionStart(), 7);
        view->findNext();
        QCOMPARE(view->textCursor().selectionStart(), 2);
    }

    // Only "/u" and "-UNREGISTER" remove the registration; "/unregistered" and a file name leave
    // it.
    void registrationAtStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("registered");
        QTest::newRow("nothing") << QStringList() << true;
        QTest::newRow("/unregistered") << QStringList{QStringLiteral("/unregistered")} << true;
        QTest::newRow("file name") << QStringList{QStringLiteral("archive.tvn")} << true;
        QTest::newRow("/u") << QStringList{QStringLiteral("/u")} << false;
        QTest::newRow("-UNREGISTER") << QStringList{QStringLiteral("-UNREGISTER")} << false;
    }
    void registrationAtStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, registered);
        QTemporaryDir home;
        const Registration files(QCoreApplication::applicationFilePath(), home.path());
        // Written before start-up so the test can see whether start-up removed it.
        files.write();  // a registration from an earlier run
        Recorder recorder;
        StartDirectory start;
        TTolvan_ideApp app;
        app.setDataHome(home.path());
        // Started with a maximized show state to check it is not followed.
        app.InitInstance(arguments, Qt::WindowMaximized);
        QCOMPARE(app.unregistered(), !registered);
        // Every registration file exists exactly when the program stays registered.
        for (const QString& file : files.files())
            QCOMPARE(QFile::exists(file), registered);
        // Either way the program runs, in its normal size.
        QVERIFY(app.frame()->isVisible());
        QVERIFY(!app.frame()->isMaximized());
    }
    // The tool's icon on the frame, its MDI children and every box, the
    // start-up note without an owner included; a box carries its details.
    void applicationIconEverywhere()
    {
        // The same image must appear as the application, frame, MDI child and message box icon.
        Shell shell;
        const QImage tool = iconImage(TTolvan_ideApp::applicationIcon());
        QVERIFY(!tool.isNull());
        QCOMPARE(iconImage(QApplication::windowIcon()), tool);
        QCOMPARE(iconImage(shell.frame().windowIcon()), tool);

        // The serial number command opens the one MDI child checked below.
        shell.app.dispatch(cmd::kProgramSerialNo);
        const QList<QMdiSubWindow*> children = shell.app.client()->subWindowList();
        QCOMPARE(children.size(), qsizetype(1));
        QVERIFY(children[0]->testAttribute(Qt::WA_SetWindowIcon));
        QCOMPARE(iconImage(children[0]->windowIcon()), tool);
        TTolvan_ideMDIChild plain(nullptr);
        // A child built without a parent sets its icon itself.
        QVERIFY(plain.testAttribute(Qt::WA_SetWindowIcon));
        QCOMPARE(iconImage(plain.windowIcon()), tool);

        struct Box {
            QWidget* owner;
            std::string details;
        };
        // One box without an owner and no details, one owned by the frame with a details text.
        const Box boxes[] = {{nullptr, ""}, {&shell.frame(), "PortInUseError (6005) on /dev/ttyS0: in use"}};
        // Without an interceptor QtReporter builds real message boxes, which the observer
        // inspects.
        QtReporter::setInterceptor(nullptr);
        for (const Box& b : boxes) {
            int seen = 0;
            QtReporter::setBoxObserver([&](QMessageBox& box) {
                ++seen;
                QCOMPARE(iconImage(box.windowIcon()), tool);
                QCOMPARE(box.text(), QStringLiteral("Cannot program radio codeplug !!"));
                QCOMPARE(box.windowTitle(), QStringLiteral("ERROR"));
                // An empty details string gives an empty detailed text.
                QCOMPARE(box.detailedText(), QString::fromStdString(b.details));
            });
            QtReporter(b.owner).box(texts::kCannotProgram, texts::kError, MessageKind::Exclamation, b.details);
            QCOMPARE(seen, 1);
        }
        // The observer is cleared and the recorder put back so later code records boxes again.
        QtReporter::setBoxObserver({});
        QtReporter::setInterceptor(&shell.recorder);
        // Closes the service child the serial command opened.
        children[0]->close();
    }

    // The caption is the padded tool title followed by " - " and the loaded archive's file name.
    void archiveNameInCaption()
    {
        Shell shell;
        shell.load(shell.start.write(QStringLiteral("first.tvn"), formatArchive(testing::sampleRecords())));
        QCOMPARE(shell.frame().windowTitle(), QStringLiteral("Tolvan Tool                - first.tvn"));
        // A refused load keeps the name of the archive still loaded.
        shell.load(shell.start.write(QStringLiteral("broken.tvn"), "no archive"));
        QCOMPARE(shell.frame().windowTitle(), QStringLiteral("Tolvan Tool                - first.tvn"));
        shell.load(shell.start.write(QStringLiteral("second.tvn"), formatArchive(testing::sampleRecords())));
        QCOMPARE(shell.frame().windowTitle(), QStringLiteral("Tolvan Tool                - second.tvn"));
    }

    // An archive on the command line is loaded as Load Archive would, the
    // confirmation included; --desktop moves the start into its own folder.
    void archiveArgumentAndDesktopStart_data()
    {
        QTest::addColumn<QString>("archive");      // written into the start directory, relative
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("fromDesktop");
        QTest::newRow("terminal, valid") << QStringLiteral("a.tvn") << true << false;
        QTest::newRow("terminal, broken") << QStringLiteral("b.tvn") << false << false;
        QTest::newRow("desktop, valid") << QStringLiteral("c.tvn") << true << true;
        // Desktop start with no archive argument: only the COM note is expected.
        QTest::newRow("desktop, none") << QString() << false << true;
    }
    void archiveArgumentAndDesktopStart()
    {
        QFETCH(QString, archive);
        QFETCH(bool, valid);
        QFETCH(bool, fromDesktop);
        QTemporaryDir home;
        QTemporaryDir config;
        // The config home points into a temporary folder so the desktop folder appears as
        // config/tolvan inside it.
        const Environment environment{{"XDG_CONFIG_HOME", config.path()}};
        Recorder recorder;
        StartDirectory start;
        if (!archive.isEmpty())
            start.write(archive, valid ? formatArchive(testing::sampleRecords()) : std::string("no archive"));
        QStringList arguments;
        if (fromDesktop)
            arguments << QStringLiteral("--desktop");
        if (!archive.isEmpty())
            arguments << archive;
        TTolvan_ideApp app;
        app.setDataHome(home.path());
        // No show state is passed here, unlike registrationAtStart.
        app.InitInstance(arguments);

        // With --desktop the working and bitmap directories move to the tolvan folder; otherwise
        // they stay at the start folder.
        const QString expectedFolder = fromDesktop ? config.path() + QStringLiteral("/tolvan") : start.path();
        QVERIFY(QFileInfo(expectedFolder).isDir());
        QCOMPARE(QDir::currentPath(), expectedFolder);
        QCOMPARE(QString::fromStdString(app.client()->bitmapDirectory()), expectedFolder);
        // Under a window manager the archive is loaded once the frame is on the screen.
        const std::size_t notes = (fromDesktop ? 1u : 0u) + (archive.isEmpty() ? 0u : 1u);
        // The archive is loaded later than InitInstance returns, so the count is retried.
        QTRY_COMPARE(recorder.messages.size(), notes);
        QCOMPARE(app.client()->archiveLoaded(), valid);
        if (valid)
            QCOMPARE(app.client()->archivePath(), start.file(archive));
        std::vector<std::string> texts;
        for (const auto& shown : recorder.messages)
            texts.push_back(shown.text);
        std::vector<std::string> expected;
        if (fromDesktop)  // a fresh folder has no com.ini yet
            expected.push_back(texts::kComNotConfigured);
        if (!archive.isEmpty())
            expected.push_back(valid ? texts::kArchiveLoaded : texts::kArchiveRefused + std::string("\n"));
        QCOMPARE(texts.size(), expected.size());
        for (std::size_t i = 0; i < texts.size(); ++i)
            QVERIFY2(texts[i].rfind(expected[i], 0) == 0, texts[i].c_str());
    }

    // Ctrl+F4 closes the active MDI child; closing releases the operation lock and shows the
    // serial note.
    void ctrlF4ClosesActiveChild()
    {
        Shell shell;
        shell.frame().show();
        QVERIFY(QTest::qWaitForWindowActive(&shell.frame()));
        shell.app.dispatch(cmd::kProgramSerialNo);
        // A QPointer turns null once the child is deleted, which QTRY_VERIFY waits for.
        QPointer<QMdiSubWindow> child = shell.app.client()->subWindowList().value(0);
        QVERIFY(child);
        shell.app.client()->setActiveSubWindow(child);
        QTest::keyClick(&shell.frame(), Qt::Key_F4, Qt::ControlModifier);
        QTRY_VERIFY(child.isNull());
        QCOMPARE(shell.app.operationLock(), 0);
        QCOMPARE(shell.recorder.messages.back().text, std::string(texts::kSerialMayHaveChanged));
    }

    // Exit with a service window open: its closing note comes while the
    // frame is still on the screen.
    void closingNoteBeforeFrameGoes()
    {
        Shell shell;
        shell.frame().show();
        shell.app.dispatch(cmd::kProgramSerialNo);
        std::vector<bool> frameVisible;
        // Records the frame's visibility at each shown message.
        shell.recorder.onMessage = [&](const testing::Shown&) { frameVisible.push_back(shell.frame().isVisible()); };
        shell.app.dispatch(cmd::kExit);
        QCOMPARE(frameVisible, std::vector<bool>{true});
        QCOMPARE(shell.recorder.messages.back().text, std::string(texts::kSerialMayHaveChanged));
        QVERIFY(!shell.frame().isVisible());
        // The lock is released after the service window closes.
        QCOMPARE(shell.app.operationLock(), 0);
    }

    // Moving the mouse over a disabled item still puts its hint into the status bar.
    void greyedItemShowsItsHint()
    {
        Shell shell;
        QMenu* operations = highlightLoadArchive(shell);
        QVERIFY(operations);
        QAction* program = shell.action(cmd::kProgramCodeplug);
        QVERIFY(!program->isEnabled());
        auto hover = [&](QAction* item) {
            // The event goes to the item's centre, in menu and global coordinates.
            const QPointF at = operations->actionGeometry(item).center();
            QMouseEvent move(QEvent::MouseMove, at, operations->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QApplication::sendEvent(operations, &move);
        };
        hover(program);
        QCOMPARE(shell.frame().statusBar()->currentMessage(), QStringLiteral("Program radio codeplug (with *.TVN) files"));
        hover(shell.action(cmd::kReadSerialNo));
        QCOMPARE(shell.frame().statusBar()->currentMessage(), QStringLiteral("Reads radio serial no."));
        operations->close();
    }

    // The About box is widened to fit its caption, with the OK button and name label kept centred.
    void aboutBoxFitsItsCaption()
    {
        TTolvan_ideAboutDlg about;
        const int needed = TTolvan_ideAboutDlg::captionWidth(about.windowTitle());
        // captionWidth needs more than the text's advance alone.
        QVERIFY(needed > QFontMetrics(about.font()).horizontalAdvance(about.windowTitle()));
        QVERIFY(about.width() >= needed);
        // The controls stay centred in the wider box.
        const QPushButton* ok = findControl<QPushButton>(&about, 1);
        // Centred within three pixels, so rounding of the layout does not fail the test.
        QVERIFY2(std::abs(ok->geometry().center().x() - about.width() / 2) <= 3,
                 qPrintable(QStringLiteral("%1 in %2").arg(ok->geometry().center().x()).arg(about.width())));
        const QLabel* name = findControl<QLabel>(&about, -1);
        QVERIFY(std::abs(name->geometry().center().x() - about.width() / 2) <= 3);
    }

    // TOLVAN_COM1 and TOLVAN_COM2 map ports 1 and 2 to given device paths; each box's tooltip
    // tells whether its path exists.
    void comChoicesShowTheirDevices()
    {
        QTemporaryDir scratch;
        const QString present = scratch.filePath(QStringLiteral("ttyFake0"));
        // Creates the present device as an empty file.
        QFile(present).open(QIODevice::WriteOnly);
        const QString missing = scratch.filePath(QStringLiteral("ttyFake1"));
        const Environment environment{{"TOLVAN_COM1", present}, {"TOLVAN_COM2", missing}};
        Recorder recorder;
        StartDirectory start;
        TCommSetupDialog dialog;
        QCOMPARE(dialog.portButton(1)->toolTip(), present + QStringLiteral(": present"));
        QCOMPARE(dialog.portButton(2)->toolTip(), missing + QStringLiteral(": not present"));
        for (int port = 3; port <= 4; ++port)
            QVERIFY(dialog.portButton(port)->toolTip().startsWith(QStringLiteral("/dev/ttyS%1: ").arg(port - 1)));
        // Texts and layout as before.
        QCOMPARE(dialog.portButton(1)->text(), QStringLiteral("    COM 1"));
    }

    // Every row fits remaining = elapsed × (100 − percent) / percent, rounded up to seconds; fewer
    // than three updates, 0% and 100% show nothing.
    void timeLeftAfterFewFrames_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("updates");
        QTest::addColumn<QString>("shown");
        QTest::newRow("too few frames") << qint64(3000) << 50 << 2 << QString();
        QTest::newRow("nothing done") << qint64(3000) << 0 << 5 << QString();
        QTest::newRow("all done") << qint64(3000) << 100 << 5 << QString();
        // 3000 ms at 50% leaves 3000 ms, shown as 3 s.
        QTest::newRow("half way") << qint64(3000) << 50 << 3 << QStringLiteral("About 3 s left");
        // 1001 ms at 50% leaves 1001 ms, rounded up to 2 s.
        QTest::newRow("rounds up") << qint64(1001) << 50 << 3 << QStringLiteral("About 2 s left");
        // 30000 ms at 20% leaves 120000 ms, shown as 2 min 0 s.
        QTest::newRow("minutes") << qint64(30000) << 20 << 4 << QStringLiteral("About 2 min 0 s left");
    }
    void timeLeftAfterFewFrames()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(int, percent);
        QFETCH(int, updates);
        QFETCH(QString, shown);
        QCOMPARE(timeLeftText(elapsedMs, percent, updates), shown);
    }

    // A fake clock steps 400 ms per update; the time left stays empty through the first four
    // updates, the repeated 10 included, and appears from the fifth.
    void progressWindowCountsFramesForTimeLeft()
    {
        TProgressWindow window(QStringLiteral("title"), QString());
        std::int64_t now = 1000;
        // The window reads time only through this clock, so the test controls elapsed time.
        window.setClock([&] { return now; });
        QVERIFY(window.cancelButton()->isEnabled());
        const std::pair<int, const char*> steps[] = {
            {0, ""}, {10, ""}, {10, ""}, {20, ""}, {40, "About 3 s left"}, {80, "About 1 s left"}};
        for (const auto& [percent, left] : steps) {
            now += 400;
            window.SetPercentDone(percent);
            QCOMPARE(window.timeLeft(), QString::fromLatin1(left));
        }
        QSignalSpy cancelled(&window, &TProgressWindow::cancelled);
        QTest::mouseClick(window.cancelButton(), Qt::LeftButton);
        // Escape after the click must not emit cancelled a second time.
        QTest::keyClick(&window, Qt::Key_Escape);
        QCOMPARE(cancelled.count(), 1);
        QVERIFY(window.cancelRequested());
        // A cancel request disables the button, so it cannot be asked twice.
        QVERIFY(!window.cancelButton()->isEnabled());
        window.finish();
    }
};

}  // namespace tolvan

// QTEST_MAIN builds the application object and runs every slot; the moc include is needed because
// the Q_OBJECT class is defined in this file.
QTEST_MAIN(tolvan::WindowTest)
#include "window_test.moc"
