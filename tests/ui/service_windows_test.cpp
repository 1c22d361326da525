/*
 * Tests the service windows that ServiceWindowCommands opens in a QMdiArea against a simulated
 * radio, checking layout, field input rules, radio traffic, message boxes and the shared lock.
 * Each test gets a fresh area, storage and command object from init(). The radio and the recording
 * reporter live for the whole run and are reset per test. The connection factory stands between
 * the commands and the radio: it counts every connection attempt and, when `line` says so, fails
 * with PortInUseError. QtReporter's interceptor routes every box and its details into the
 * recorder, so a test can compare the exact sequence of boxes a step produced.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "link/errors.h"
#include "protocol/sbep_frame.h"
#include "service/flows.h"
#include "service/texts.h"
#include "service/ui/qt_reporter.h"
#include "service/ui/screenshots.h"
#include "service/ui/serial_no_edit.h"
#include "service/ui/serial_program_window.h"
#include "service/ui/service_window_commands.h"
#include "service/ui/temp_comp_window.h"
#include "sim/simulated_radio.h"

using namespace tolvan;
using Commands = ServiceWindowCommands;

namespace {

// Every box as "caption|text|kind", so a failed comparison reads like the screen.
class RecordingReporter : public Reporter, public BoxDetailsWatcher {
public:
    // Each call appends one entry, so the count of entries also counts the boxes that reported
    // details.
    void details(const std::string& text) override { detailsShown << QString::fromStdString(text); }
    void message(const std::string& text, const std::string& caption, MessageKind kind) override
    {
        // Information maps to "info" and Exclamation to "excl"; any other kind is recorded as
        // "plain".
        const char* k = kind == MessageKind::Information ? "info" : kind == MessageKind::Exclamation ? "excl" : "plain";
        shown << QString::fromStdString(caption + "|" + text + "|" + k);
    }
    // Status and progress output is dropped so that `shown` holds message boxes alone.
    void status(const std::string&) override {}
    void progressStart(const std::string&) override {}
    void progress(int, const std::string&) override {}
    void progressEnd() override {}

    QStringList shown;
    QStringList detailsShown;  // one per box, empty when it had none
};

// The box had the cause as details when cause is non-empty (a part of
// them), and none otherwise.
void expectDetails(const RecordingReporter& recorder, const QString& cause)
{
    // Requires exactly one details entry, which also means exactly one box reported details during
    // the step.
    QCOMPARE(recorder.detailsShown.size(), qsizetype(1));
    if (cause.isEmpty())
        QCOMPARE(recorder.detailsShown[0], QString());
    else
        QVERIFY2(recorder.detailsShown[0].contains(cause), qPrintable(recorder.detailsShown[0]));
}

// Builds a string in the same "caption|text|kind" form that RecordingReporter::message records, so
// expected and recorded boxes compare directly.
QString box(const char* caption, const char* text, const char* kind)
{
    return QString::fromLatin1(caption) + "|" + QString::fromLatin1(text) + "|" + QString::fromLatin1(kind);
}

// The information note that the tests expect exactly once whenever a serial programming window
// goes away, however it is closed.
const QString kNoteOnClose = box(texts::kNote, texts::kSerialMayHaveChanged, "info");

// Selects what the factory does on its next call: Radio connects to the simulated radio's device,
// PortInUse throws PortInUseError after the attempt has been counted.
enum class Line { Radio, PortInUse };
enum class Command { Read, Write, Serial };

// One row per command. `name` builds test row names, `lock` is the value the shared lock holds
// while that command's window is open, `caption` is the frame title, `title` is the inner window
// title, and `refusal` is the note shown when a different window holds the lock.
struct CommandRow {
    const char* name;
    Command command;
    int lock;
    const char* caption;
    const char* title;
    const char* refusal;
};

// row() indexes this table by the enum's value, so the order must match Command: Read is 0, Write
// is 1, Serial is 2.
const CommandRow kCommands[] = {
    {"read", Command::Read, 1, "Read Temp Comp", "Read Temp Comp",
     "Please close all windows before reading Temp Comp data"},
    {"write", Command::Write, 2, "Write Temp Comp", "Write Temp Comp",
     "Please close all windows before writing Temp Comp data"},
    {"serial", Command::Serial, 3, "Program Serial No.", "Program Serial No",
     "Please close all windows before programming radio serial no."},
};

// For example, row(Command::Serial) casts to 2 and returns the third row, whose lock is 3.
const CommandRow& row(Command c) { return kCommands[static_cast<int>(c)]; }

// Data bytes of every softpot write the radio acknowledged (and so carried out).
std::vector<std::vector<std::uint8_t>> softpotWrites(const sim::SimulatedRadio& radio)
{
    // Frames that were not acknowledged, are empty or have another opcode are skipped, so a
    // refused write never shows up here.
    std::vector<std::vector<std::uint8_t>> writes;
    for (const auto& f : radio.frames()) {
        const unsigned char* frame = f.bytes.data();
        if (!f.acknowledged || f.bytes.empty() || frameOpcode(frame) != kOpSoftpot)
            continue;
        const int offset = frameDataOffset(frame);
        std::vector<std::uint8_t> data(frame + offset, frame + offset + frameDataLength(frame));
        // A three-byte payload whose last two bytes are zero is treated as a read and left out.
        // The six-byte payload expected by the temp comp write test fails the size check and is
        // kept as a write.
        const bool isRead = data.size() == 3 && data[1] == 0 && data[2] == 0;
        if (!isRead)
            writes.push_back(data);
    }
    return writes;
}

}  // namespace

// Both enums are used as QTest data columns and fetched with QFETCH, which requires them to be
// registered metatypes.
Q_DECLARE_METATYPE(Line)
Q_DECLARE_METATYPE(Command)

class ServiceWindowsTest : public QObject {
    Q_OBJECT

private:
    // Calls the same command slot that the menu would trigger, so data-driven tests can pick the
    // command from a row.
    void run(Command c)
    {
        switch (c) {
        case Command::Read: commands->CmTempCompRead(); break;
        case Command::Write: commands->CmTempCompWrite(); break;
        case Command::Serial: commands->CmProgramSerialNo(); break;
        }
    }
    // Returns null unless the area holds exactly one subwindow, so every check through it also
    // proves that no second window was opened.
    QMdiSubWindow* onlyFrame()
    {
        const auto frames = area->subWindowList();
        return frames.size() == 1 ? frames.front() : nullptr;
    }
    // qobject_cast yields null when the single frame holds a window of another type, so a wrong
    // window fails the QVERIFY that follows.
    template <class Window>
    Window* onlyWindow()
    {
        QMdiSubWindow* frame = onlyFrame();
        return frame ? qobject_cast<Window*>(frame->widget()) : nullptr;
    }
    // Replaces the radio's fault list with a single rule that answers the given opcode with a Nak.
    // init() clears the list again before the next test.
    void radioFails(int opcode)
    {
        sim::FaultRule fault;
        fault.kind = sim::FaultRule::Kind::Nak;
        fault.opcode = opcode;
        radio.setFaults({fault});
    }

    // Started once in initTestCase and shared by all tests. init() restores its temp comp value,
    // its serial and an empty frame log.
    sim::SimulatedRadio radio;
    RecordingReporter recorder;
    Line line = Line::Radio;
    // Counts every factory call, including ones that throw, so tests can tell whether a step tried
    // to reach the radio at all.
    int opens = 0;
    QMdiArea* area = nullptr;
    radioStorage storage;
    radioOperations operations;
    // The command object receives a pointer to this value. It is 0 while no window is open and
    // otherwise holds the open command's lock value from kCommands.
    int lock = 0;
    std::unique_ptr<Commands> commands;

    ConnectionFactory factory()
    {
        // The counter is incremented before the port check, so a port-in-use attempt counts as one
        // open. That is why the port-in-use rows expect one open.
        return [this]() -> std::unique_ptr<cominit> {
            ++opens;
            if (line == Line::PortInUse)
                throw PortInUseError();
            return std::make_unique<cominit>(radio.devicePath());
        };
    }

private slots:
    void initTestCase()
    {
        // The recorder is installed before any test runs, so boxes from every test are captured
        // and none is shown on screen.
        radio.start();
        QtReporter::setInterceptor(&recorder);
    }
    // Removes the interceptor so that boxes no longer reach the recorder once the fixture is gone.
    void cleanupTestCase() { QtReporter::setInterceptor(nullptr); }

    void init()
    {
        radio.setFaults({});
        radio.setTempComp(0x0012ABCD);
        radio.setSerial("ABCDEFGHIJ");
        radio.clearFrames();
        line = Line::Radio;
        opens = 0;
        lock = 0;
        // Fresh storage per test keeps values read or seeded by one test from reaching the next.
        storage = radioStorage();
        area = new QMdiArea;
        area->resize(900, 600);
        area->show();
        // The commands are built after the area and the storage they use, and are given the
        // fixture's lock and the counting factory.
        commands = std::make_unique<Commands>(area, storage, operations, &lock, factory());
        recorder.shown.clear();
        recorder.detailsShown.clear();
    }
    void cleanup()
    {
        // The commands are destroyed while the area they were given still exists. The area is then
        // deleted, and pending deleteLater deletions are run now, so nothing left from this test
        // is deleted during the next one.
        commands.reset();
        delete area;
        area = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // Typing and Tab leave the signal silent. Return and Enter each emit notify once with 4000 and
    // 300, and neither key changes the text.
    void enterNotifiesTheParent()
    {
        QWidget parent;
        TSerialNoEdit edit(&parent, TSerialNoEdit::kFieldId, QString(), 0, 0, 100, 20, 10);
        QSignalSpy spy(&edit, &TSerialNoEdit::notify);
        QTest::keyClicks(&edit, "ab");
        QTest::keyClick(&edit, Qt::Key_Tab);
        QCOMPARE(spy.count(), 0);
        QTest::keyClick(&edit, Qt::Key_Return);
        QTest::keyClick(&edit, Qt::Key_Enter);
        QCOMPARE(spy.count(), 2);
        for (const auto& args : spy) {
            QCOMPARE(args.at(0).toInt(), 4000);
            QCOMPARE(args.at(1).toInt(), 300);
        }
        QCOMPARE(edit.text(), QString("ab"));
    }

    void commandOpensItsWindow_data()
    {
        QTest::addColumn<Command>("command");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<bool>("fieldEditable");
        // The read window offers only Close over a read-only field. Write and serial windows have
        // an editable field limited to 8 and 10 characters.
        QTest::newRow("read") << Command::Read << "Read Temp Comp  :  " << "Close" << 8 << false;
        QTest::newRow("write") << Command::Write << "Temp Comp Write :  " << "Program" << 8 << true;
        QTest::newRow("serial") << Command::Serial << "New Radio Serial No : " << "Update" << 10 << true;
    }
    void commandOpensItsWindow()
    {
        QFETCH(Command, command);
        QFETCH(QString, label);
        QFETCH(QString, button);
        QFETCH(int, maxLength);
        QFETCH(bool, fieldEditable);
        run(command);
        // A successful open shows no box at all, and the lock takes the command's value at once.
        QCOMPARE(recorder.shown, QStringList());
        QCOMPARE(lock, row(command).lock);
        QMdiSubWindow* frame = onlyFrame();
        QVERIFY(frame);
        QVERIFY(frame->isVisible());
        // Closing the frame deletes it, which the lock and close-note tests depend on.
        QVERIFY(frame->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(frame->windowTitle(), QString(row(command).caption));
        auto* window = qobject_cast<QFrame*>(frame->widget());
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QString(row(command).title));
        QCOMPARE(window->size(), QSize(460, 170));
        QCOMPARE(window->palette().color(QPalette::Window), QColor(192, 192, 192));
        QCOMPARE(window->frameShadow(), QFrame::Sunken);

        auto* field = window->findChild<TSerialNoEdit*>();
        QVERIFY(field);
        QCOMPARE(field->id(), 4000);
        QCOMPARE(field->geometry(), QRect(170, 20, 100, 20));
        QCOMPARE(field->maxLength(), maxLength);
        // A value read is shown read-only, never greyed out.
        QVERIFY(field->isEnabled());
        QCOMPARE(field->isReadOnly(), !fieldEditable);
        QCOMPARE(field->font().pixelSize(), 12);
        QCOMPARE(field->font().weight(), QFont::Medium);
        auto* text = window->findChild<QLabel*>();
        QVERIFY(text);
        QCOMPARE(text->text(), label);
        QCOMPARE(text->geometry(), QRect(20, 20, 140, 20));
        QCOMPARE(text->font().pixelSize(), 12);
        QCOMPARE(text->font().weight(), QFont::Normal);
        auto* action = window->findChild<QPushButton*>();
        QVERIFY(action);
        QCOMPARE(action->text(), button);
        QCOMPARE(action->geometry(), QRect(170, 80, 100, 30));
        QVERIFY(!action->isDefault());
        // Only the read command connects when its window opens. Write and serial connect only when
        // the action is triggered.
        QCOMPARE(opens, command == Command::Read ? 1 : 0);
    }

    void readWindowShowsValueInHex_data()
    {
        QTest::addColumn<quint32>("value");
        QTest::addColumn<QString>("shown");
        // Values are shown in lower-case hex without leading zeros: 0xAB shows "ab", zero shows
        // "0", and 0x8000ABCD keeps all eight digits.
        QTest::newRow("two digits") << quint32(0xAB) << "ab";
        QTest::newRow("zero") << quint32(0) << "0";
        QTest::newRow("top bit") << quint32(0x8000ABCD) << "8000abcd";
    }
    void readWindowShowsValueInHex()
    {
        QFETCH(quint32, value);
        QFETCH(QString, shown);
        // Storage is seeded with a different value first, so the later storage check proves that
        // the read replaced it.
        storage.setValue(0, 0x5555, 9);
        radio.setTempComp(value);
        commands->CmTempCompRead();
        auto* window = onlyWindow<TTempCompWindow>();
        QVERIFY(window);
        QCOMPARE(window->valueField()->text(), shown);
        // Read-only, in normal contrast: the technician can select and copy it.
        QVERIFY(window->valueField()->isEnabled());
        QVERIFY(window->valueField()->isReadOnly());
        window->valueField()->selectAll();
        window->valueField()->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), shown);
        QCOMPARE(static_cast<quint32>(storage.getTempCompValue()), value);
        QCOMPARE(lock, 1);

        // Close destroys the window and its frame and frees the lock.
        QTest::mouseClick(window->actionButton(), Qt::LeftButton);
        // Clicking Close frees the lock at once, but the window is deleted later, so its absence
        // is awaited with QTRY_VERIFY.
        QCOMPARE(lock, 0);
        QTRY_VERIFY(!commands->tempCompReadWindow());
        QVERIFY(area->subWindowList().isEmpty());
        QCOMPARE(recorder.shown, QStringList());
    }

    void failedReadLeavesNoFrame_data()
    {
        QTest::addColumn<Line>("failingLine");
        QTest::addColumn<bool>("radioRefuses");
        QTest::addColumn<QString>("cause");
        // The cause in the details names the error and its code. A radio refusal also names the
        // device path.
        QTest::newRow("port in use") << Line::PortInUse << false << "PortInUseError (6005)";
        QTest::newRow("radio refuses the read") << Line::Radio << true << "MessageNotAcknowledged (6203) on /dev/";
    }
    void failedReadLeavesNoFrame()
    {
        QFETCH(Line, failingLine);
        QFETCH(bool, radioRefuses);
        QFETCH(QString, cause);
        line = failingLine;
        if (radioRefuses)
            radioFails(kOpSoftpot);
        storage.setValue(0, 0x5555, 9);
        commands->CmTempCompRead();
        QCOMPARE(recorder.shown, QStringList{box("ERROR", "Temp Comp data could not be read !!", "excl")});
        expectDetails(recorder, cause);
        QCOMPARE(lock, 0);
        QVERIFY(area->subWindowList().isEmpty());
        QVERIFY(!commands->tempCompReadWindow());
        // A failed read leaves the seeded value in storage untouched.
        QCOMPARE(storage.getTempCompValue(), 0x5555);

        // The command can be chosen again at once.
        line = Line::Radio;
        // With the port and the radio working again, the same command must succeed, proving that
        // the failure released the lock.
        radio.setFaults({});
        recorder.shown.clear();
        commands->CmTempCompRead();
        QCOMPARE(recorder.shown, QStringList());
        QCOMPARE(lock, 1);
        QVERIFY(onlyWindow<TTempCompWindow>());
    }

    void fieldsAcceptOnlyWhatFits()
    {
        commands->CmTempCompWrite();
        auto* tempComp = onlyWindow<TTempCompWindow>();
        QVERIFY(tempComp);
        QTest::keyClicks(tempComp->valueField(), "12G4xyz0ABcdEF99");
        // Non-hex characters are dropped and input stops at eight digits: G, x, y and z are
        // removed from "12G4xyz0ABcdEF99", which leaves "1240ABcdEF99", cut to "1240ABcd".
        QCOMPARE(tempComp->valueField()->text(), QString("1240ABcd"));
        // Closing the frame frees the lock synchronously. The frame itself is removed later.
        onlyFrame()->close();
        QCOMPARE(lock, 0);
        QTRY_VERIFY(area->subWindowList().isEmpty());

        commands->CmProgramSerialNo();
        auto* serial = onlyWindow<TSerialProgramWindow>();
        QVERIFY(serial);
        QTest::keyClicks(serial->serialField(), "ab cd-EF/12345");
        // The serial field takes any characters, spaces and punctuation included, up to ten: "ab
        // cd-EF/12345" becomes "ab cd-EF/1".
        QCOMPARE(serial->serialField()->text(), QString("ab cd-EF/1"));
        // Neither window connected to the radio just from typing.
        QCOMPARE(opens, 0);
    }

    void tempCompWriteSendsDigitsInTypedOrder_data()
    {
        QTest::addColumn<QString>("typed");
        // Upper-case and lower-case input must send the same bytes, while the field keeps the text
        // exactly as typed.
        QTest::newRow("upper case") << "0012ABCD";
        QTest::newRow("lower case") << "0012abcd";
    }
    void tempCompWriteSendsDigitsInTypedOrder()
    {
        QFETCH(QString, typed);
        // The radio starts at zero, so reading 0x0012ABCD afterwards proves the write reached it.
        radio.setTempComp(0);
        commands->CmTempCompWrite();
        auto* window = onlyWindow<TTempCompWindow>();
        QVERIFY(window);
        QTest::keyClicks(window->valueField(), typed);
        QTest::mouseClick(window->actionButton(), Qt::LeftButton);

        QCOMPARE(recorder.shown, QStringList{box("NOTE", "Temp Comp data has been written in successfully !!", "info")});
        const std::vector<std::vector<std::uint8_t>> expected{{0x01, 0x01, 0x00, 0x12, 0xAB, 0xCD}};
        // Exactly one acknowledged softpot write was carried out, with this payload.
        QVERIFY(softpotWrites(radio) == expected);
        QCOMPARE(radio.tempComp(), 0x0012ABCDu);
        QCOMPARE(window->valueField()->text(), typed);
        QCOMPARE(lock, 2);
        QCOMPARE(opens, 1);
    }

    void tempCompWriteRefusedOrFailed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Line>("writeLine");
        QTest::addColumn<bool>("radioRefuses");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("expectedOpens");
        QTest::addColumn<QString>("cause");
        const QString length = box("NOTE", "Length of Temp Comp data must be exactly 4 bytes", "info");
        const QString error = box("ERROR", "Error writing in Temp Comp data !!", "excl");
        // Too-short and empty input are rejected with the length note before any connection is
        // made, so these rows expect zero opens and no details.
        QTest::newRow("four digits") << "ABCD" << Line::Radio << false << length << 0 << QString();
        QTest::newRow("empty") << "" << Line::Radio << false << length << 0 << QString();
        // Connection and radio failures show the error box with the cause in its details, after
        // one connection attempt.
        QTest::newRow("port in use") << "0012ABCD" << Line::PortInUse << false << error << 1
                                     << "PortInUseError (6005)";
        QTest::newRow("radio refuses") << "0012ABCD" << Line::Radio << true << error << 1
                                       << "MessageNotAcknowledged (6203) on /dev/";
    }
    void tempCompWriteRefusedOrFailed()
    {
        QFETCH(QString, typed);
        QFETCH(Line, writeLine);
        QFETCH(bool, radioRefuses);
        QFETCH(QString, expected);
        QFETCH(int, expectedOpens);
        QFETCH(QString, cause);
        commands->CmTempCompWrite();
        auto* window = onlyWindow<TTempCompWindow>();
        QVERIFY(window);
        line = writeLine;
        if (radioRefuses)
            radioFails(kOpSoftpot);
        QTest::keyClicks(window->valueField(), typed);
        QTest::mouseClick(window->actionButton(), Qt::LeftButton);
        QCOMPARE(recorder.shown, QStringList{expected});
        expectDetails(recorder, cause);
        QCOMPARE(opens, expectedOpens);
        QVERIFY(softpotWrites(radio).empty());
        // The radio keeps the value init() gave it, because no write was acknowledged.
        QCOMPARE(radio.tempComp(), 0x0012ABCDu);
        // The window stays, and so does the lock: nothing else may open.
        QCOMPARE(lock, 2);
        QCOMPARE(onlyWindow<TTempCompWindow>(), window);
        QCOMPARE(window->valueField()->text(), typed);
    }

    void enterDoesNothingInTempCompWindow()
    {
        commands->CmTempCompWrite();
        auto* window = onlyWindow<TTempCompWindow>();
        QVERIFY(window);
        QTest::keyClicks(window->valueField(), "0012ABCD");
        // Neither Return nor Enter triggers the write here, unlike in the serial window.
        QTest::keyClick(window->valueField(), Qt::Key_Return);
        QTest::keyClick(window->valueField(), Qt::Key_Enter);
        QCOMPARE(recorder.shown, QStringList());
        QCOMPARE(opens, 0);
        // No frame reached the radio at all, not even a read.
        QCOMPARE(radio.frameCount(), std::size_t(0));
        QCOMPARE(lock, 2);
    }

    void serialAttempt_data()
    {
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Line>("writeLine");
        QTest::addColumn<bool>("radioRefuses");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("expectedOpens");
        QTest::addColumn<QString>("radioSerial");
        QTest::addColumn<QString>("cause");
        const QString entry = box("Entry Error", "Serial No. must be exactly 10 characters", "excl");
        const QString done = box("NOTE", "Serial No. has been successfully programmed !!", "info");
        const QString warning = box(" WARNING", "COM Port is currently in use or has not been configured", "info");
        const QString error = box("ERROR", "Radio Communication Error!!", "excl");
        // Each of these four cases runs once through the Update button and once through Return.
        for (const bool enter : {false, true}) {
            const char* how = enter ? "enter: " : "button: ";
            auto name = [how](const char* what) { return QByteArray(how) + what; };
            // Nine characters fail the length check with an entry error, and the radio keeps the
            // serial that init() set.
            QTest::newRow(name("nine characters")) << enter << "ABCDEFGHI" << Line::Radio << false << entry << 0
                                                   << "ABCDEFGHIJ" << QString();
            // The serial is stored exactly as typed, lower case and space included.
            QTest::newRow(name("as typed")) << enter << "tvn 00042x" << Line::Radio << false << done << 1
                                            << "tvn 00042x" << QString();
            // The port warning's caption starts with a space and is an information box, not an
            // exclamation box.
            QTest::newRow(name("port in use")) << enter << "KLMNOPQRST" << Line::PortInUse << false << warning << 1
                                               << "ABCDEFGHIJ" << "PortInUseError (6005)";
            QTest::newRow(name("radio refuses")) << enter << "KLMNOPQRST" << Line::Radio << true << error << 1
                                                 << "ABCDEFGHIJ" << "MessageNotAcknowledged (6203) on /dev/";
        }
        // Ten spaces pass the length check and are programmed as they are.
        QTest::newRow("enter: ten blanks") << true << "          " << Line::Radio << false << done << 1
                                           << "          " << QString();
    }
    void serialAttempt()
    {
        QFETCH(bool, byEnter);
        QFETCH(QString, typed);
        QFETCH(Line, writeLine);
        QFETCH(bool, radioRefuses);
        QFETCH(QString, expected);
        QFETCH(int, expectedOpens);
        QFETCH(QString, radioSerial);
        QFETCH(QString, cause);
        commands->CmProgramSerialNo();
        auto* window = onlyWindow<TSerialProgramWindow>();
        QVERIFY(window);
        line = writeLine;
        if (radioRefuses)
            radioFails(kOpSerialWrite);
        QTest::keyClicks(window->serialField(), typed);
        // Return in the serial field triggers the same action as the button.
        if (byEnter)
            QTest::keyClick(window->serialField(), Qt::Key_Return);
        else
            QTest::mouseClick(window->updateButton(), Qt::LeftButton);
        QCOMPARE(recorder.shown, QStringList{expected});
        expectDetails(recorder, cause);
        QCOMPARE(opens, expectedOpens);
        QCOMPARE(QString::fromStdString(radio.serial()), radioSerial);
        // Whatever happened, the field keeps what was typed and the window holds the serial lock.
        QCOMPARE(window->serialField()->text(), typed);
        QCOMPARE(lock, 3);
    }

    void lockRule_data()
    {
        QTest::addColumn<Command>("open");
        QTest::addColumn<Command>("next");
        // Every pair of commands, the same one twice included, gives nine rows.
        for (const CommandRow& a : kCommands)
            for (const CommandRow& b : kCommands)
                QTest::newRow((QByteArray(a.name) + " then " + b.name).constData()) << a.command << b.command;
    }
    void lockRule()
    {
        QFETCH(Command, open);
        QFETCH(Command, next);
        run(open);
        QMdiSubWindow* first = onlyFrame();
        QVERIFY(first);
        recorder.shown.clear();

        run(next);
        const QStringList refusal{box("NOTE", row(next).refusal, "info")};
        // Choosing the command whose window is already open shows nothing. Any other command shows
        // its own refusal note. Either way no second frame opens and the lock is unchanged.
        QCOMPARE(recorder.shown, open == next ? QStringList() : refusal);
        QCOMPARE(lock, row(open).lock);
        QCOMPARE(onlyFrame(), first);

        // Once the open window is closed, the other command opens normally.
        recorder.shown.clear();
        first->close();
        QCOMPARE(lock, 0);
        // Only closing the serial window shows the note. The temp comp windows close silently.
        QCOMPARE(recorder.shown, open == Command::Serial ? QStringList{kNoteOnClose} : QStringList());
        QTRY_VERIFY(area->subWindowList().isEmpty());
        recorder.shown.clear();
        // After the first frame is gone, the second command opens as if it were first.
        run(next);
        QCOMPARE(recorder.shown, QStringList());
        QCOMPARE(lock, row(next).lock);
        QVERIFY(onlyFrame());
    }

    void windowGoesAwayFreesTheLock_data()
    {
        QTest::addColumn<Command>("command");
        // The values name three ways the window can disappear, each of which must free the lock.
        QTest::addColumn<int>("how");  // 0 frame closed, 1 commands destroyed, 2 area deleted
        for (const CommandRow& c : kCommands) {
            QTest::newRow((QByteArray(c.name) + ": frame closed").constData()) << c.command << 0;
            QTest::newRow((QByteArray(c.name) + ": application closing").constData()) << c.command << 1;
            QTest::newRow((QByteArray(c.name) + ": area deleted").constData()) << c.command << 2;
        }
    }
    void windowGoesAwayFreesTheLock()
    {
        QFETCH(Command, command);
        QFETCH(int, how);
        run(command);
        QVERIFY(onlyFrame());
        recorder.shown.clear();
        if (how == 0) {
            onlyFrame()->close();
        } else if (how == 1) {
            // Destroying the command object stands for the application closing while the window is
            // open.
            commands.reset();
        } else {
            delete area;
            // Clearing the pointer turns cleanup's delete into a no-op on a null pointer.
            area = nullptr;
        }
        // Awaited because some of these paths finish only after deferred deletions have run.
        QTRY_COMPARE(lock, 0);
        const QStringList note = command == Command::Serial ? QStringList{kNoteOnClose} : QStringList();
        QTRY_COMPARE(recorder.shown, note);
        // Exactly once, also after the deferred deletions have run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCOMPARE(recorder.shown, note);
        QCOMPARE(lock, 0);
    }

    void screenshotsOfAllThreeWindows()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        recorder.shown.clear();
        // The screenshot helper builds its own windows with the fixture's factory, so its
        // connection attempts are counted in `opens`.
        const QStringList written = renderServiceWindows(dir.path(), factory());
        QCOMPARE(written.size(), 3);
        // The read window's screenshot comes first in the returned list.
        QCOMPARE(QFileInfo(written[0]).fileName(), QString("tempcomp-read.png"));
        for (const QString& path : written) {
            QImage image(path);
            QVERIFY2(!image.isNull(), qPrintable(path));
            // Each image must be larger than the 460 by 170 window, since it includes the frame
            // around it.
            QVERIFY(image.width() > 460 && image.height() > 170);
        }
        // Only the read window reached the radio; nothing was written. The
        // serial window said its goodbye to the installed interceptor.
        QCOMPARE(opens, 1);
        QVERIFY(softpotWrites(radio).empty());
        QCOMPARE(radio.serial(), std::string("ABCDEFGHIJ"));
        QCOMPARE(recorder.shown, QStringList{kNoteOnClose});
        // The fixture's own commands were never run, so its lock stays 0.
        QCOMPARE(lock, 0);
    }
};

// Creates the application object that the widgets and the clipboard need, then runs every private
// slot as a test. The Q_OBJECT class is declared in this source file, so its moc output is
// included directly below.
QTEST_MAIN(ServiceWindowsTest)
#include "service_windows_test.moc"
