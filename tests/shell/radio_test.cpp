// The desktop application against the simulated radio on a pseudo-terminal:
// programming a codeplug and reading the serial number, with and without a radio.

#include <QImage>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

#include "archive/archive_check.h"
#include "service/texts.h"
#include "history/location.h"
#include "history/recorder.h"
#include "protocol/sbep_frame.h"
#include "service/backup_store.h"
#include "service/desktop_settings.h"
#include "service/ui/differences_window.h"
#include "service/ui/radio_work.h"
#include "shell/service_commands.h"
#include "shell/app.h"
#include "shell/command_ids.h"
#include "shell/frame.h"
#include "shell/mdi_child.h"
#include "shell/progress_window.h"
#include "shell/status_bar.h"
#include "sim/simulated_radio.h"
#include "tests/shell/shell_fixture.h"

namespace tolvan {

using testing::Recorder;
using testing::StartDirectory;

namespace {

// A device path that cannot be opened, for runs where no radio answers.
constexpr const char* kNoDevice = "/nonexistent/tolvan-no-radio";

struct RadioShell {
    // Most tests here hold the plain programming flow; the safety net has its own.
    explicit RadioShell(ConnectionFactory connect, bool safetyNet = false)
    {
        // Settings are written under a temporary XDG_CONFIG_HOME, so each shell's safety-net
        // choice lives in its own folder.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QCOMPARE(writeDesktopSettings(DesktopSettings{safetyNet}), std::string());
        app.setConnectionFactory(std::move(connect));
        app.InitMainWindow();
        // The chooser hands back whatever nextFile holds at that moment, encoded as a local file
        // name; loadSample sets it before dispatching.
        app.client()->setFileChooser([this](QWidget*) { return QFile::encodeName(nextFile).toStdString(); });
        // Each progress window shown adds whether it used its own picture, and the last window's
        // title is kept.
        app.client()->setProgressObserver([this](TProgressWindow& window) {
            progressWindows.push_back(window.usesOwnPicture());
            progressTitle = window.windowTitle();
        });
    }
    QString status() { return app.frame()->statusLine()->text(); }
    void loadSample()
    {
        // Clearing the recorder after the load leaves only the messages of the command under test
        // for expectOnly.
        nextFile = start.write(QStringLiteral("sample.tvn"), formatArchive(testing::sampleRecords()));
        app.dispatch(cmd::kLoadArchive);
        QVERIFY(app.client()->archiveLoaded());
        recorder.clear();
    }

    Recorder recorder;
    StartDirectory start;
    QTemporaryDir config;
    TTolvan_ideApp app;
    QString nextFile;
    std::vector<bool> progressWindows;  // uses our own picture, per window
    QString progressTitle;
};

void expectOnly(const Recorder& recorder, const char* text, const char* caption, MessageKind kind)
{
    // Requires exactly one message; QCOMPARE returns on the first mismatch, so later fields are
    // checked only when the earlier ones match.
    QCOMPARE(recorder.messages.size(), std::size_t(1));
    QCOMPARE(recorder.messages[0].text, std::string(text));
    QCOMPARE(recorder.messages[0].caption, std::string(caption));
    QVERIFY(recorder.messages[0].kind == kind);
}

// TOLVAN_COM1 names a device for as long as it lives: the desktop's own way
// to its radio, through com.ini.
class ComOneIs {
public:
    explicit ComOneIs(const std::string& device) { qputenv("TOLVAN_COM1", QByteArray::fromStdString(device)); }
    ~ComOneIs() { qunsetenv("TOLVAN_COM1"); }
    // Not copyable, so the variable is unset once, by the one object that set it.
    ComOneIs(const ComOneIs&) = delete;
    ComOneIs& operator=(const ComOneIs&) = delete;
};

// True if any recorded frame has the reset opcode; empty frames are skipped before their data is
// handed to frameOpcode.
bool sawReset(const sim::SimulatedRadio& radio)
{
    for (const auto& frame : radio.frames()) {
        if (!frame.bytes.empty() && frameOpcode(frame.bytes.data()) == kOpReset)
            return true;
    }
    return false;
}

}  // namespace

class RadioTest : public QObject {
    Q_OBJECT

private slots:
    void programsCodeplugEndToEnd()
    {
        sim::SimulatedRadio radio;
        radio.start();
        RadioShell shell(deviceConnection(radio.devicePath()));
        shell.loadSample();
        // Setting the status line first shows that the command wrote the new status, not a
        // leftover one.
        shell.app.frame()->statusLine()->SetText(QStringLiteral("before"));

        shell.app.dispatch(cmd::kProgramCodeplug);

        // Each sample record must be in the radio byte for byte at its address.
        for (const ArchiveRecord& r : testing::sampleRecords()) {
            const std::vector<std::uint8_t> memory = radio.readMemory(static_cast<std::uint32_t>(r.address), r.data.size());
            QCOMPARE(memory, r.data);
        }
        expectOnly(shell.recorder, "Radio has been successfully programmed !!", "NOTE", MessageKind::Information);
        QCOMPARE(shell.status(), QStringLiteral("New codeplug programmed into radio"));
        // The radio records the reset on its own thread: wait for it, generously.
        QTRY_VERIFY_WITH_TIMEOUT(sawReset(radio), 60000);

        // The progress window: our picture (no title.bmp), its title, true progress up to 100.
        QCOMPARE(shell.progressWindows, std::vector<bool>{true});
        QCOMPARE(shell.progressTitle, QStringLiteral("Programming radio codeplug.... Please wait.... "));
        // At least three progress values, never falling, ending at 100 with the text "100% done",
        // and progress ended exactly once.
        QVERIFY(shell.recorder.percents.size() >= 3);
        QVERIFY(std::is_sorted(shell.recorder.percents.begin(), shell.recorder.percents.end()));
        QCOMPARE(shell.recorder.percents.back(), 100);
        QCOMPARE(shell.recorder.progressTexts.back(), std::string("100% done"));
        QCOMPARE(shell.recorder.progressEnds, 1);
    }

    // Back Up Radio into the radio's backups or a file the technician chose;
    // what the command line refuses as a file (one that exists, a folder, a
    // link, a place where nothing can be created) is refused before anything
    // is sent; a cancel does nothing.
    void backsUpIntoBackupsOrAFile()
    {
        // XDG_DATA_HOME points at a temporary folder for this test and gets its old value back at
        // the end, so the backups listed below are only this test's.
        QTemporaryDir data;
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        sim::SimulatedRadio radio;
        radio.start();
        RadioShell shell(deviceConnection(radio.devicePath()));
        shell.loadSample();
        using Target = ServiceCommands::BackupTarget;
        // next is what the chooser returns on each dispatch; asked counts how often it was called.
        Target next;
        int asked = 0;
        shell.app.serviceCommands()->setBackupTargetChooser([&](QWidget*) {
            ++asked;
            return next;
        });
        const std::string dir = QFile::encodeName(shell.start.path()).toStdString();
        // Three targets that must be refused: an existing file, a folder, and a link to a file
        // that doesn't exist.
        shell.start.write(QStringLiteral("taken.tvn"), "keep me");
        QVERIFY(QDir(shell.start.path()).mkdir(QStringLiteral("folder.tvn")));
        QVERIFY(QFile::link(shell.start.file(QStringLiteral("nowhere")), shell.start.file(QStringLiteral("link.tvn"))));
        const struct {
            const char* name;
            std::string path;
            std::string says;
        } refused[] = {
            {"file that exists", dir + "/taken.tvn", dir + "/taken.tvn already exists; choose another name"},
            {"folder", dir + "/folder.tvn", dir + "/folder.tvn already exists; choose another name"},
            {"dangling link", dir + "/link.tvn", dir + "/link.tvn already exists; choose another name"},
            {"missing folder", dir + "/missing/new.tvn", "cannot create a file in " + dir + "/missing"},
        };
        // Each refusal is one message that starts with the backup failure text and a newline, then
        // gives the reason; not one frame is sent.
        for (const auto& c : refused) {
            shell.recorder.clear();
            next = {Target::Kind::File, c.path};
            shell.app.dispatch(cmd::kBackUpRadio);
            QVERIFY2(shell.recorder.messages.size() == 1, c.name);
            const std::string& text = shell.recorder.messages[0].text;
            // rfind from position 0 can only match at the start, so this is a starts-with test.
            QVERIFY2(text.rfind(std::string(texts::kCannotBackUp) + "\n", 0) == 0, text.c_str());
            QVERIFY2(text.find(c.says) != std::string::npos, text.c_str());
            QVERIFY2(radio.frames().empty(), c.name);
        }
        // The refusals left the existing file, the link and its missing target as they were.
        QCOMPARE(shell.start.read(QStringLiteral("taken.tvn")), QStringLiteral("keep me"));
        QVERIFY(QFileInfo(shell.start.file(QStringLiteral("link.tvn"))).isSymLink());
        QVERIFY(!QFileInfo::exists(shell.start.file(QStringLiteral("nowhere"))));

        // Cancelled: nothing said, nothing sent.
        shell.recorder.clear();
        // A default Target stands for a cancelled choice.
        next = {};
        shell.app.dispatch(cmd::kBackUpRadio);
        QVERIFY(shell.recorder.messages.empty());
        QVERIFY(radio.frames().empty());

        // A file: the memory the archive covers, with the radio named.
        const std::string file = dir + "/saved-\xe9.tvn";
        next = {Target::Kind::File, file};
        shell.app.dispatch(cmd::kBackUpRadio);
        expectOnly(shell.recorder, texts::kBackedUp, texts::kNote, MessageKind::Information);
        // The backup file names the radio's serial and the loaded archive, and each of its records
        // matches the radio's memory.
        const auto info = readBackupInfo(file);
        QVERIFY(info);
        QCOMPARE(info->serial, std::string("ABCDEFGHIJ"));
        QCOMPARE(info->archiveName, std::string("sample.tvn"));
        const ArchiveCheck saved = checkArchiveFile(file);
        QVERIFY2(saved.ok, saved.message().c_str());
        for (const ArchiveRecord& r : saved.records)
            QCOMPARE(radio.readMemory(static_cast<std::uint32_t>(r.address), r.data.size()), r.data);
        QCOMPARE(shell.status(), QStringLiteral("backup: ") + shell.start.path() + QStringLiteral("/saved-\\xE9.tvn"));
        // A backup into a chosen file adds nothing to the radio's backups.
        QVERIFY(listBackups(backupsPlace(), "ABCDEFGHIJ").empty());

        // The radio's backups, as before.
        shell.recorder.clear();
        next = {Target::Kind::Backups, {}};
        shell.app.dispatch(cmd::kBackUpRadio);
        expectOnly(shell.recorder, texts::kBackedUp, texts::kNote, MessageKind::Information);
        QCOMPARE(listBackups(backupsPlace(), "ABCDEFGHIJ").size(), std::size_t(1));
        // Four refusals, the cancel, the file and the backups make seven choices asked for.
        QCOMPARE(asked, 7);
        qputenv("XDG_DATA_HOME", dataHome);
    }

    // A byte stored wrong: the difference, the backup named, no reset; then a
    // clean run, both notes and the reset; then Verify Radio agrees.
    void programsWithTheSafetyNet()
    {
        QTemporaryDir data;
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        sim::RadioOptions options;
        // The write at 0x2010 is corrupted once, so the first run fails verification and the
        // second one succeeds.
        options.faults.push_back(*sim::FaultRule::parse("corrupt-write:count=1,address=0x2010", nullptr));
        sim::SimulatedRadio radio(options);
        radio.start();
        RadioShell shell(deviceConnection(radio.devicePath()), true);
        // The shell was built with the safety net on, and its menu action shows as checked.
        QVERIFY(shell.app.frame()->action(cmd::kSafetyNet)->isChecked());
        shell.loadSample();

        shell.app.dispatch(cmd::kProgramCodeplug);
        expectOnly(shell.recorder, "Radio memory differs from the archive !!", "ERROR", MessageKind::Exclamation);
        // One backup was saved before the failing write, and the details name both the first
        // difference and that backup's path.
        auto backups = listBackups(backupsPlace(), "ABCDEFGHIJ");
        QCOMPARE(backups.size(), std::size_t(1));
        const std::string& details = shell.recorder.messages[0].details;
        QVERIFY2(details.find("first difference at address 0x002010 (record 2)") != std::string::npos, details.c_str());
        QVERIFY2(details.find("backup: " + backups[0].path) != std::string::npos, details.c_str());
        // A failed run leaves the radio without a reset.
        QVERIFY(!sawReset(radio));
        DifferencesWindow* differences = shell.app.serviceCommands()->differencesWindow();
        QVERIFY(differences);
        // The differences window lists one row, at 0x002010.
        QCOMPARE(differences->table()->model()->rowCount(), 1);
        QCOMPARE(differences->table()->model()->index(0, 0).data().toString(), QStringLiteral("0x002010"));

        shell.recorder.clear();
        // The corruption is spent, so this run verifies: the programmed note, then the match note,
        // a reset and a second backup.
        shell.app.dispatch(cmd::kProgramCodeplug);
        QCOMPARE(shell.recorder.messages.size(), std::size_t(2));
        QCOMPARE(shell.recorder.messages[0].text, std::string("Radio has been successfully programmed !!"));
        QCOMPARE(shell.recorder.messages[1].text, std::string("Radio memory matches the archive !!"));
        QCOMPARE(shell.status(), QStringLiteral("New codeplug programmed into radio"));
        QTRY_VERIFY_WITH_TIMEOUT(sawReset(radio), 60000);
        QCOMPARE(listBackups(backupsPlace(), "ABCDEFGHIJ").size(), std::size_t(2));
        // The same progress window as the plain flow, with the steps beside its texts.
        QCOMPARE(shell.progressWindows.size(), std::size_t(2));

        shell.recorder.clear();
        shell.app.dispatch(cmd::kVerifyRadio);
        expectOnly(shell.recorder, "Radio memory matches the archive !!", "NOTE", MessageKind::Information);

        // Turned off: the plain flow, and no further backup.
        shell.app.frame()->action(cmd::kSafetyNet)->trigger();
        QVERIFY(!readDesktopSettings().safetyNet);
        shell.recorder.clear();
        shell.app.dispatch(cmd::kProgramCodeplug);
        expectOnly(shell.recorder, "Radio has been successfully programmed !!", "NOTE", MessageKind::Information);
        QCOMPARE(listBackups(backupsPlace(), "ABCDEFGHIJ").size(), std::size_t(2));
        qputenv("XDG_DATA_HOME", dataHome);
    }

    void progressWindowShowsTitleBitmap()
    {
        sim::SimulatedRadio radio;
        radio.start();
        RadioShell shell(deviceConnection(radio.devicePath()));
        QImage picture(64, 32, QImage::Format_RGB32);
        picture.fill(Qt::darkBlue);
        // A title.bmp in the start directory makes the progress window show it instead of its own
        // picture, which is recorded as false.
        QVERIFY(picture.save(shell.start.file(QStringLiteral("title.bmp")), "BMP"));
        shell.loadSample();
        shell.app.dispatch(cmd::kProgramCodeplug);
        QCOMPARE(shell.progressWindows, std::vector<bool>{false});
        expectOnly(shell.recorder, "Radio has been successfully programmed !!", "NOTE", MessageKind::Information);
    }

    void programmingWithoutRadio()
    {
        RadioShell shell(deviceConnection(kNoDevice));
        shell.loadSample();
        shell.app.frame()->statusLine()->SetText(QStringLiteral("before"));
        shell.app.dispatch(cmd::kProgramCodeplug);
        expectOnly(shell.recorder, "Cannot program radio codeplug !!", "ERROR", MessageKind::Exclamation);
        // The status line keeps "before", and no status is recorded when the port can't be opened.
        QCOMPARE(shell.status(), QStringLiteral("before"));
        QVERIFY(shell.recorder.statuses.empty());
    }

    void programmingWhenRadioRefusesWrites()
    {
        sim::RadioOptions options;
        // Every request is refused: the error box appears, the status is unchanged, no reset is
        // sent and nothing is stored in the radio's memory.
        options.faults.push_back(*sim::FaultRule::parse("nak:always", nullptr));
        sim::SimulatedRadio radio(options);
        radio.start();
        RadioShell shell(deviceConnection(radio.devicePath()));
        shell.loadSample();
        shell.app.frame()->statusLine()->SetText(QStringLiteral("before"));
        shell.app.dispatch(cmd::kProgramCodeplug);
        expectOnly(shell.recorder, "Cannot program radio codeplug !!", "ERROR", MessageKind::Exclamation);
        QCOMPARE(shell.status(), QStringLiteral("before"));
        QVERIFY(!sawReset(radio));
        QVERIFY(radio.memory().empty());
    }

    void serviceWindowsOpenInOurFrames()
    {
        sim::SimulatedRadio radio;
        radio.start();
        RadioShell shell(deviceConnection(radio.devicePath()));
        // Read Temp Comp opens one service window inside an MDI frame and takes the operation
        // lock.
        shell.app.dispatch(cmd::kTempCompRead);
        QCOMPARE(shell.app.operationLock(), 1);
        const QList<QMdiSubWindow*> frames = shell.app.client()->subWindowList();
        QCOMPARE(frames.size(), qsizetype(1));
        QPointer<QMdiSubWindow> frame = frames.first();
        QVERIFY(qobject_cast<TTolvan_ideMDIChild*>(frame.data()));
        QCOMPARE(frame->windowTitle(), QStringLiteral("Read Temp Comp"));

        // The lock keeps a second service window out.
        shell.app.dispatch(cmd::kProgramSerialNo);
        QCOMPARE(shell.app.client()->subWindowList().size(), qsizetype(1));
        QCOMPARE(shell.app.operationLock(), 1);
        QVERIFY(!shell.recorder.messages.empty());
        QCOMPARE(shell.recorder.messages.back().text,
                 std::string("Please close all windows before programming radio serial no."));

        // Closing the frame frees the lock: the window inside does it.
        frame->close();
        // The frame goes away only after the event loop runs, so QTRY waits for the guarded
        // pointer to clear before the lock is checked.
        QTRY_VERIFY(frame.isNull());
        QCOMPARE(shell.app.operationLock(), 0);
    }

    void readsSerialNumber()
    {
        sim::RadioOptions options;
        options.serial = "TVN0012345";
        sim::SimulatedRadio radio(options);
        radio.start();
        RadioShell shell(deviceConnection(radio.devicePath()));
        shell.app.dispatch(cmd::kReadSerialNo);
        // A successful read shows the serial on the status line and raises no message box.
        QVERIFY(shell.recorder.messages.empty());
        QCOMPARE(shell.status(), QStringLiteral("Radio Serial No. :TVN0012345"));
    }

    // The desktop records what its commands already know, one row each, in
    // the history TOLVAN_HISTORY names.
    void recordsRadioCommandsInTheHistory()
    {
        QTemporaryDir dir;
        const std::string file = dir.filePath(QStringLiteral("history.sqlite")).toStdString();
        // The history goes to an SQLite file in a temporary folder through TOLVAN_HISTORY, which
        // is unset again before the store is opened for reading.
        qputenv("TOLVAN_HISTORY", QByteArray::fromStdString("sqlite:" + file));
        sim::RadioOptions options;
        options.serial = "TVN0012345";
        sim::SimulatedRadio radio(options);
        radio.start();
        {
            RadioShell shell(deviceConnection(radio.devicePath()));
            shell.loadSample();
            shell.app.dispatch(cmd::kReadSerialNo);
            shell.app.dispatch(cmd::kProgramCodeplug);
            expectOnly(shell.recorder, "Radio has been successfully programmed !!", "NOTE", MessageKind::Information);
        }
        radio.stop();
        {
            RadioShell shell(deviceConnection(kNoDevice));
            shell.app.dispatch(cmd::kReadSerialNo);
        }
        qunsetenv("TOLVAN_HISTORY");

        std::string why;
        const auto where = history::parseLocation("sqlite:" + file, &why);
        QVERIFY2(where.has_value(), why.c_str());
        history::Recorder recorder(*where);
        history::Store* store = recorder.store(&why);
        QVERIFY2(store, why.c_str());
        std::vector<history::Record> rows = store->query(history::Query{});
        QCOMPARE(rows.size(), std::size_t(3));
        // Rows are put in start order before checking, so the query's own order doesn't matter.
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.startedMs < b.startedMs; });
        for (const auto& row : rows)
            QCOMPARE(row.program, std::string("tolvan_ide"));
        QCOMPARE(rows[0].command, std::string("serial-read"));
        QCOMPARE(rows[0].serial, std::string("TVN0012345"));
        QCOMPARE(rows[0].outcome, std::string(history::kSucceeded));
        QCOMPARE(rows[1].command, std::string("program"));
        QCOMPARE(rows[1].outcome, std::string(history::kSucceeded));
        QVERIFY(rows[1].archivePath.size() > 0 && rows[1].archivePath.find("sample.tvn") != std::string::npos);
        // A SHA-256 digest written in hex is 64 characters.
        QCOMPARE(rows[1].archiveSha256.size(), std::size_t(64));
        QCOMPARE(rows[2].command, std::string("serial-read"));
        QCOMPARE(rows[2].outcome, std::string(history::kRefused));
        QCOMPARE(rows[2].errorCode, 6005);
        QVERIFY2(rows[2].cause.find("PortInUseError (6005)") != std::string::npos, rows[2].cause.c_str());
    }

    void readSerialNumberFails_data()
    {
        QTest::addColumn<QString>("fault");  // empty: no radio at all
        QTest::newRow("no radio") << QString();
        QTest::newRow("radio refuses") << QStringLiteral("nak:always");
    }
    void readSerialNumberFails()
    {
        QFETCH(QString, fault);
        sim::RadioOptions options;
        // An empty fault means no radio: the shell then connects to kNoDevice, even though the
        // simulator still runs.
        if (!fault.isEmpty())
            options.faults.push_back(*sim::FaultRule::parse(fault.toStdString(), nullptr));
        sim::SimulatedRadio radio(options);
        radio.start();
        RadioShell shell(deviceConnection(fault.isEmpty() ? std::string(kNoDevice) : radio.devicePath()));
        shell.app.frame()->statusLine()->SetText(QStringLiteral("before"));
        shell.app.dispatch(cmd::kReadSerialNo);
        expectOnly(shell.recorder, "Unable to read radio serial no. !!", "ERROR", MessageKind::Exclamation);
        QCOMPARE(shell.status(), QStringLiteral("before"));
    }

    // A technician opening the details tells a busy port, a silent radio and
    // a refused write apart; the box's own text stays the same.
    void failureDetailsTellCausesApart_data()
    {
        QTest::addColumn<QString>("fault");   // empty: the radio answers
        QTest::addColumn<bool>("portBusy");   // another program holds the port
        QTest::addColumn<QStringList>("expected");
        // Every expected text in a row must appear in the failure box's details; the silent and
        // refused rows also name the first record and its address.
        QTest::newRow("busy port") << QString() << true << QStringList{QStringLiteral("PortInUseError (6005) on ")};
        QTest::newRow("silent radio") << QStringLiteral("silent:always") << false
                                      << QStringList{QStringLiteral("TimeoutOnReceive (6014) on "),
                                                     QStringLiteral("record 1 of 3, address 0x000100")};
        QTest::newRow("refused write") << QStringLiteral("nak:always") << false
                                       << QStringList{QStringLiteral("MessageNotAcknowledged (6203) on "),
                                                      QStringLiteral("record 1 of 3, address 0x000100")};
    }
    void failureDetailsTellCausesApart()
    {
        QFETCH(QString, fault);
        QFETCH(bool, portBusy);
        QFETCH(QStringList, expected);
        sim::RadioOptions options;
        if (!fault.isEmpty())
            options.faults.push_back(*sim::FaultRule::parse(fault.toStdString(), nullptr));
        sim::SimulatedRadio radio(options);
        radio.start();
        // TOLVAN_COM1 names the simulator's device for this test, and the shell reaches it through
        // com.ini rather than a direct device path.
        const ComOneIs com(radio.devicePath());
        RadioShell shell(comIniConnection());
        shell.loadSample();
        // In the busy row, another cominit holds the device open for the whole run, so the shell's
        // open finds it in use.
        std::unique_ptr<cominit> holder;
        if (portBusy)
            holder = std::make_unique<cominit>(radio.devicePath());
        // The window thread goes on with its events while the radio is
        // silent: the progress window is up with its text and gauge.
        QPointer<TProgressWindow> window;
        shell.app.client()->setProgressObserver([&](TProgressWindow& w) { window = &w; });
        QStringList seenWhileWaiting;
        // Every 50 ms, while radio work runs and the progress window is visible, its text is
        // sampled; samples only appear if the event loop keeps running during the wait.
        QTimer tick;
        tick.setInterval(50);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (RadioWork::running() && window && window->isVisible())
                seenWhileWaiting << window->text();
        });
        tick.start();

        shell.app.dispatch(cmd::kProgramCodeplug);
        tick.stop();
        // Only the silent radio keeps the run waiting long enough to be sampled; its first sample
        // shows 0% progress.
        if (fault == QStringLiteral("silent:always")) {
            QVERIFY(!seenWhileWaiting.isEmpty());
            QCOMPARE(seenWhileWaiting.front(), QStringLiteral("0% done"));
        }
        expectOnly(shell.recorder, "Cannot program radio codeplug !!", "ERROR", MessageKind::Exclamation);
        const QString details = QString::fromStdString(shell.recorder.messages[0].details);
        for (const QString& part : expected)
            QVERIFY2(details.contains(part), qPrintable(details));
        // The details also name the device path the run used.
        QVERIFY2(details.contains(QString::fromStdString(radio.devicePath())), qPrintable(details));
        QVERIFY(!sawReset(radio));
    }

    // Cancel after the first frame: the run stops there, sends no reset and
    // says so in the failure box's details, with the record and address.
    void cancelStopsBetweenFrames()
    {
        sim::SimulatedRadio radio;
        radio.start();
        RadioShell shell(deviceConnection(radio.devicePath()));
        shell.loadSample();
        QPointer<TProgressWindow> window;
        shell.app.client()->setProgressObserver([&](TProgressWindow& w) { window = &w; });
        int clicks = 0;
        // The first progress above zero clicks Cancel once; clicks keeps later progress events
        // from clicking again.
        shell.recorder.onProgress = [&](int percent) {
            if (percent > 0 && clicks == 0 && window) {
                ++clicks;
                QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
            }
        };
        shell.app.dispatch(cmd::kProgramCodeplug);
        QCOMPARE(clicks, 1);
        expectOnly(shell.recorder, "Cannot program radio codeplug !!", "ERROR", MessageKind::Exclamation);
        const QString details = QString::fromStdString(shell.recorder.messages[0].details);
        // The details start with the cancel text, then name the interruption and the record and
        // address reached.
        QVERIFY2(details.startsWith(QStringLiteral("Cancelled by the technician.\n")), qPrintable(details));
        QVERIFY2(details.contains(QStringLiteral("Interrupted on ")), qPrintable(details));
        QVERIFY2(details.contains(QStringLiteral("record 1 of 3, address 0x000100")), qPrintable(details));
        QVERIFY(!sawReset(radio));
        // The first record went in whole; the last one was never sent.
        const ArchiveRecord first = testing::sampleRecords().front();
        // The first record is complete in the radio, while the bytes at 0x0A0000 don't hold the
        // last record's data.
        QCOMPARE(radio.readMemory(static_cast<std::uint32_t>(first.address), first.data.size()), first.data);
        QVERIFY(radio.readMemory(0x0A0000, 6) != testing::sampleRecords().back().data);
        // Progress ended once, and the window was deleted, which clears the guarded pointer.
        QCOMPARE(shell.recorder.progressEnds, 1);
        QVERIFY(!window);
    }

    // While the radio works: the busy cursor, and no click reaches a command;
    // afterwards the cursor is back and the window answers again.
    void busyWhileRadioWorks()
    {
        sim::RadioOptions options;
        options.serial = "TVN0012345";
        sim::SimulatedRadio radio(options);
        radio.start();
        RadioShell shell(deviceConnection(radio.devicePath()));
        // The frame is shown and exposed so that simulated clicks reach its toolbar.
        shell.app.frame()->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.app.frame()));
        int chooserCalls = 0;
        shell.app.client()->setFileChooser([&](QWidget*) {
            ++chooserCalls;
            return std::string();
        });
        QWidget* loadButton = shell.app.frame()->toolBar()->widgetForAction(shell.app.frame()->action(cmd::kLoadArchive));
        QVERIFY(loadButton);
        // Each status update during the read clicks Load; the chooser never being called shows
        // that those clicks were ignored.
        shell.recorder.onStatus = [&] { QTest::mouseClick(loadButton, Qt::LeftButton); };

        shell.app.dispatch(cmd::kReadSerialNo);
        QCOMPARE(shell.status(), QStringLiteral("Radio Serial No. :TVN0012345"));
        // The one status update came under the busy cursor, and the override cursor is gone
        // afterwards.
        QCOMPARE(shell.recorder.busyCursor, std::vector<bool>{true});
        QCOMPARE(chooserCalls, 0);
        QVERIFY(QApplication::overrideCursor() == nullptr);

        shell.recorder.onStatus = nullptr;
        // Once the work is done, the same click reaches the command and asks for a file.
        QTest::mouseClick(loadButton, Qt::LeftButton);
        QCOMPARE(chooserCalls, 1);

        // Programming: every progress step under the busy cursor too.
        shell.app.client()->setFileChooser([&shell](QWidget*) { return QFile::encodeName(shell.nextFile).toStdString(); });
        shell.loadSample();
        shell.app.dispatch(cmd::kProgramCodeplug);
        QVERIFY(!shell.recorder.busyCursor.empty());
        // Every busy-cursor entry recorded while programming is true.
        QVERIFY(std::all_of(shell.recorder.busyCursor.begin(), shell.recorder.busyCursor.end(), [](bool b) { return b; }));
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }
};

}  // namespace tolvan

// QTEST_MAIN supplies main, which runs every private slot of RadioTest; the moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(tolvan::RadioTest)
#include "radio_test.moc"
