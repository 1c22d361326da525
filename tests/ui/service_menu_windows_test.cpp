// The Service menu's windows offscreen, over fixtures: differences, backups,
// the service history, serial devices, the host check, and the settings
// file behind the safety net's check item.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <sstream>

#include "archive/file_module.h"
#include "history/recorder.h"
#include "history/report.h"
#include "history/store.h"
#include "service/backup_store.h"
#include "service/desktop_settings.h"
#include "service/safety_net.h"
#include "service/ui/backups_window.h"
#include "service/ui/differences_window.h"
#include "service/ui/history_window.h"
#include "service/ui/host_check_window.h"
#include "service/ui/serial_devices_window.h"
#include "tests/discovery/host_fixture.h"

using namespace tolvan;

namespace {

std::string slurp(const QString& path)
{
    std::ifstream in(path.toStdString());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<ArchiveRecord> imageOf(std::initializer_list<std::pair<long, long>> ranges)
{
    std::vector<ArchiveRecord> image;
    for (const auto& [address, length] : ranges) {
        ArchiveRecord r;
        r.address = address;
        r.length = length;
        r.data.assign(static_cast<std::size_t>(length), 0x5A);
        image.push_back(r);
    }
    return image;
}

DiffRange diff(long address, std::size_t length)
{
    DiffRange d;
    d.address = address;
    d.radio.assign(length, 0xA5);
    d.archive.assign(length, 0x5A);
    return d;
}

history::Record row(const std::string& serial, const std::string& command, const char* outcome, std::int64_t day,
                    int n)
{
    history::Record r;
    r.id = history::newRecordId();
    r.startedMs = 1767225600000LL + day * 86400000LL + n * 1000;  // 2026-01-01 + day
    r.endedMs = r.startedMs + 500;
    r.program = "tolvan_ide";
    r.serial = serial;
    r.command = command;
    r.outcome = outcome;
    return r;
}

}  // namespace

class ServiceMenuWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void settingsRememberTheSafetyNet();
    void differencesShowEveryRangeAndSaveTheListing_data();
    void differencesShowEveryRangeAndSaveTheListing();
    void backupsNewestFirstAndPerRadio();
    void historyFiltersQueryTheStore_data();
    void historyFiltersQueryTheStore();
    void historyExportsAndCharts();
    void historyMasksThePassword();
    void serialDevicesListAndMapComPorts();
    void hostCheckShowsEveryFinding();
};

void ServiceMenuWindowsTest::settingsRememberTheSafetyNet()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("config/tolvan/tolvan_ide.conf")).toStdString();
    // A fresh account: on, and the folders made at the first write.
    QVERIFY(readDesktopSettings(path).safetyNet);
    QCOMPARE(writeDesktopSettings(DesktopSettings{false}, path), std::string());
    QVERIFY(!readDesktopSettings(path).safetyNet);
    QCOMPARE(writeDesktopSettings(DesktopSettings{true}, path), std::string());
    QVERIFY(readDesktopSettings(path).safetyNet);
    // Lines it does not know are no reason to turn the net off.
    std::ofstream(path) << "colour=blue\nnonsense\nsafety-net=off\n";
    QVERIFY(!readDesktopSettings(path).safetyNet);
    // A folder where the file should be: the default, and the write says why not.
    const std::string folder = dir.filePath(QStringLiteral("folder")).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    QVERIFY(readDesktopSettings(folder).safetyNet);
    QVERIFY(!writeDesktopSettings(DesktopSettings{false}, folder).empty());
}

void ServiceMenuWindowsTest::differencesShowEveryRangeAndSaveTheListing_data()
{
    QTest::addColumn<int>("ranges");
    QTest::newRow("one") << 1;
    QTest::newRow("three hundred") << 300;
}

void ServiceMenuWindowsTest::differencesShowEveryRangeAndSaveTheListing()
{
    QFETCH(int, ranges);
    const auto image = imageOf({{0x100, 0x1000}, {0x4000, 0x800}});
    std::vector<DiffRange> diffs;
    for (int k = 0; k < ranges; ++k)
        diffs.push_back(diff(0x100 + k * 13, static_cast<std::size_t>(k % 3 == 0 ? 20 : 2)));
    DifferencesWindow window(image, diffs);
    auto* model = window.table()->model();
    QCOMPARE(model->rowCount(), ranges);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("0x000100"));
    // Twenty bytes: the first sixteen and a sign that more follow.
    QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("20"));
    QCOMPARE(model->index(0, 2).data().toString(),
             QStringLiteral("A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 .."));
    QCOMPARE(model->index(0, 3).data().toString().left(5), QStringLiteral("5A 5A"));
    if (ranges > 1) {
        QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("0x00010D"));
        QCOMPARE(model->index(1, 2).data().toString(), QStringLiteral("A5 A5"));
    }

    // The strip lays the covered ranges end to end: the gap between them takes no room.
    DifferenceStrip* strip = window.strip();
    QVERIFY(strip);
    QCOMPARE(strip->positionOf(0x100), 0.0);
    QCOMPARE(strip->positionOf(0x4000), 0x1000 / double(0x1800));
    QCOMPARE(strip->positionOf(0x2000), -1.0);
    QVERIFY(!strip->grab().isNull());

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("diff.txt"));
    QCOMPARE(window.saveTo(file), QString());
    QCOMPARE(slurp(file), differenceListing(diffs));
    QVERIFY(slurp(file).find("0x000100 20\n  0x000100 radio   A5") != std::string::npos);
    // A folder that is not there: the reason, not a silent loss.
    QVERIFY(!window.saveTo(dir.filePath(QStringLiteral("missing/diff.txt"))).isEmpty());
}

void ServiceMenuWindowsTest::backupsNewestFirstAndPerRadio()
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    const std::string root = backupsRoot();
    std::string error;
    const auto image = imageOf({{0x100, 16}});
    struct Taken {
        const char* serial;
        std::time_t at;
    };
    std::vector<std::string> paths;
    for (const Taken& t : {Taken{"TVN0000001", 1000}, Taken{"TVN0000002", 3000}, Taken{"TVN0000001", 2000}}) {
        BackupInfo info;
        info.serial = t.serial;
        info.taken = t.at;
        info.archiveName = "fleet.tvn";
        paths.push_back(saveBackup(openBackupFolder(backupsPlace(), t.serial, &error), info, backupText(image, info), &error));
        QVERIFY2(!paths.back().empty(), error.c_str());
    }

    BackupsWindow all;
    QCOMPARE(all.table()->rowCount(), 3);
    QCOMPARE(all.table()->item(0, 1)->text(), QStringLiteral("TVN0000002"));
    QCOMPARE(all.table()->item(1, 6)->text(), QString::fromStdString(paths[2]));
    QCOMPARE(all.table()->item(2, 6)->text(), QString::fromStdString(paths[0]));
    QCOMPARE(all.table()->item(0, 2)->text(), QStringLiteral("fleet.tvn"));
    QCOMPARE(all.table()->item(0, 3)->text(), QStringLiteral("16"));
    QSignalSpy restore(&all, &BackupsWindow::restoreRequested);
    all.choose(1);
    QCOMPARE(restore.size(), 1);
    QCOMPARE(restore[0][0].toString(), QString::fromStdString(paths[2]));
    QString opened;
    all.setFolderOpener([&](const QString& folder) { opened = folder; });
    all.table()->selectRow(0);
    for (auto* b : all.findChildren<QPushButton*>())
        if (b->text() == QString::fromLatin1(backups_texts::kOpenFolder))
            b->click();
    QCOMPARE(opened, QString::fromStdString(root + "/TVN0000002"));

    BackupsWindow one("TVN0000001");
    QCOMPARE(one.table()->rowCount(), 2);
    QCOMPARE(one.table()->item(0, 6)->text(), QString::fromStdString(paths[2]));
    one.choose(1);
    QCOMPARE(one.chosen(), paths[0]);
    QCOMPARE(one.result(), int(QDialog::Accepted));

    BackupsWindow none("TVN0000009");
    QCOMPARE(none.table()->rowCount(), 0);
    none.choose(0);
    QCOMPARE(none.chosen(), std::string());
    qunsetenv("XDG_DATA_HOME");
}

void ServiceMenuWindowsTest::historyFiltersQueryTheStore_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("command");  // index in the box: 0 any, then the command names
    QTest::addColumn<int>("outcome");  // 0 any, 1 succeeded, 2 failed, 3 refused, 4 interrupted
    QTest::addColumn<bool>("failedOnly");
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("until");
    QTest::addColumn<int>("rows");
    QTest::newRow("everything") << "" << 0 << 0 << false << "" << "" << 8;
    QTest::newRow("one radio") << "TVN0000001" << 0 << 0 << false << "" << "" << 5;
    QTest::newRow("verify") << "" << 2 << 0 << false << "" << "" << 3;
    QTest::newRow("refused") << "" << 0 << 3 << false << "" << "" << 1;
    QTest::newRow("failures") << "" << 0 << 0 << true << "" << "" << 3;
    QTest::newRow("from the second day") << "" << 0 << 0 << false << "2026-01-02" << "" << 4;
    QTest::newRow("the first day only") << "" << 0 << 0 << false << "2026-01-01" << "2026-01-01" << 4;
    QTest::newRow("one radio's failures") << "TVN0000001" << 0 << 0 << true << "" << "" << 2;
}

void ServiceMenuWindowsTest::historyFiltersQueryTheStore()
{
    QFETCH(QString, serial);
    QFETCH(int, command);
    QFETCH(int, outcome);
    QFETCH(bool, failedOnly);
    QFETCH(QString, since);
    QFETCH(QString, until);
    QFETCH(int, rows);
    QTemporaryDir dir;
    std::string problem;
    const auto where = history::parseLocation("sqlite:" + dir.filePath(QStringLiteral("h.sqlite")).toStdString(), &problem);
    QVERIFY(where);
    {
        auto store = history::openStore(*where);
        store->insert({row("TVN0000001", "program", history::kSucceeded, 0, 1),
                       row("TVN0000001", "verify", history::kFailed, 0, 2),
                       row("TVN0000002", "verify", history::kSucceeded, 0, 3),
                       row("TVN0000002", "backup", history::kRefused, 0, 4),
                       row("TVN0000001", "restore", history::kSucceeded, 1, 1),
                       row("TVN0000001", "verify", history::kInterrupted, 1, 2),
                       row("TVN0000002", "program", history::kSucceeded, 2, 1),
                       row("TVN0000001", "program", history::kSucceeded, 3, 1)});
    }
    HistoryWindow window(nullptr, where);
    QCOMPARE(window.model()->rowCount({}), 8);
    window.serialField()->setText(serial);
    window.commandBox()->setCurrentIndex(command);
    window.outcomeBox()->setCurrentIndex(outcome);
    window.failedOnlyBox()->setChecked(failedOnly);
    window.sinceField()->setText(since);
    window.untilField()->setText(until);
    QVERIFY(window.refresh());
    QCOMPARE(window.model()->rowCount({}), rows);
    // Newest first, whatever the filter.
    const auto& shown = window.model()->rows();
    for (std::size_t i = 1; i < shown.size(); ++i)
        QVERIFY(shown[i - 1].startedMs >= shown[i].startedMs);
    QCOMPARE(window.query().limit, HistoryWindow::kRowLimit);
}

void ServiceMenuWindowsTest::historyExportsAndCharts()
{
    QTemporaryDir dir;
    std::string problem;
    const auto where = history::parseLocation("sqlite:" + dir.filePath(QStringLiteral("h.sqlite")).toStdString(), &problem);
    QVERIFY(where);
    {
        auto store = history::openStore(*where);
        store->insert({row("TVN0000001", "program", history::kSucceeded, 0, 1),
                       row("TVN0000001", "verify", history::kFailed, 0, 2),
                       row("TVN0000002", "program", history::kSucceeded, 4, 1)});
    }
    HistoryWindow window(nullptr, where);
    // One bar per day worked, counted by outcome.
    const auto& days = window.chart()->days();
    QCOMPARE(days.size(), std::size_t(2));
    QCOMPARE(days[1].first - days[0].first, std::int64_t(4));
    QCOMPARE(days[0].second, (std::array<int, 4>{1, 1, 0, 0}));
    QCOMPARE(days[1].second, (std::array<int, 4>{1, 0, 0, 0}));
    QVERIFY(!window.chart()->grab().isNull());

    window.serialField()->setText(QStringLiteral("TVN0000001"));
    QVERIFY(window.refresh());
    const QString csv = dir.filePath(QStringLiteral("rows.csv"));
    const QString json = dir.filePath(QStringLiteral("rows.json"));
    QCOMPARE(window.exportTo(csv, false), QString());
    QCOMPARE(window.exportTo(json, true), QString());
    QCOMPARE(slurp(csv), history::formatCsv(window.model()->rows()));
    QCOMPARE(slurp(json), history::formatJson(window.model()->rows()));
    QVERIFY(slurp(csv).find("TVN0000002") == std::string::npos);

    // Closed with the focus in a field: the field's last word must not reach a closed store.
    auto* focused = new HistoryWindow(nullptr, where);
    focused->show();
    QApplication::setActiveWindow(focused);
    focused->serialField()->setFocus();
    QApplication::processEvents();
    delete focused;

    // A date that is none: said, and no rows that would mislead.
    window.sinceField()->setText(QStringLiteral("yesterday"));
    QVERIFY(!window.refresh());
    QVERIFY(window.problem().contains(QStringLiteral("yesterday")));
    QCOMPARE(window.model()->rowCount({}), 0);
}

void ServiceMenuWindowsTest::historyMasksThePassword()
{
    std::string problem;
    // Nothing listens on port 1: the store cannot be read, and the password never shows.
    const auto where = history::parseLocation("postgresql://tech:s3cret@127.0.0.1:1/tolvan?connect_timeout=1", &problem);
    QVERIFY2(where, problem.c_str());
    HistoryWindow window(nullptr, where);
    QVERIFY(window.storeText().contains(QStringLiteral("***")));
    QVERIFY(!window.storeText().contains(QStringLiteral("s3cret")));
    QVERIFY(!window.problem().isEmpty());
    QVERIFY(!window.problem().contains(QStringLiteral("s3cret")));
}

void ServiceMenuWindowsTest::serialDevicesListAndMapComPorts()
{
    testing::HostFixture host;
    host.addUsb({"ttyUSB0", "1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A10K1234", "ftdi_sio",
                 "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0", "pci-0000:00:14.0-usb-0:2:1.0-port0"});
    host.deviceFile("ttyUSB0");
    for (const auto& [name, value] : host.environment())
        qputenv(name.c_str(), QByteArray::fromStdString(value));
    const QString start = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(host.work()));
    fileModule::storeWorkingDirectory();
    std::ofstream(host.work() + "/com.ini") << "COM Port Id :1\n ";

    SerialDevicesWindow window;
    QCOMPARE(window.table()->rowCount(), 1);
    const QStringList expected = {QString::fromStdString(host.dev("ttyUSB0")),
                                  QString::fromStdString(host.dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0")),
                                  QStringLiteral("0403:6001"), QStringLiteral("FTDI"), QStringLiteral("FT232R USB UART"),
                                  QStringLiteral("A10K1234"), QStringLiteral("ftdi_sio")};
    for (int column = 0; column < expected.size(); ++column)
        QCOMPARE(window.table()->item(0, column)->text(), expected[column]);

    // By its device name: ports.conf gets the by-id name, com.ini the port.
    QCOMPARE(window.useAs(2, QStringLiteral("ttyUSB0")), QString());
    QVERIFY(slurp(QString::fromStdString(host.work() + "/ports.conf")).find("COM2=" + expected[1].toStdString())
            != std::string::npos);
    QCOMPARE(fileModule().readComPortId(), 2);
    QCOMPARE(window.table()->item(0, 7)->text(), QStringLiteral("COM 2"));
    QVERIFY(window.message().contains(QStringLiteral("COM 2")));
    // Nothing by that name, and nothing written.
    QVERIFY(window.useAs(3, QStringLiteral("ttyUSB7")).contains(QStringLiteral("ttyUSB7")));
    QCOMPARE(fileModule().readComPortId(), 2);

    // A second cable: seen at the next look, and only then.
    host.addUsb({"ttyUSB1", "1-3", "067b", "2303", "Prolific", "USB-Serial", "", "pl2303", "", ""});
    host.deviceFile("ttyUSB1");
    QCOMPARE(window.devices().size(), std::size_t(1));
    window.checkForChanges();
    QCOMPARE(window.devices().size(), std::size_t(2));
    QCOMPARE(window.table()->rowCount(), 2);

    QDir::setCurrent(start);
    for (const auto& [name, value] : host.environment())
        qunsetenv(name.c_str());
}

void ServiceMenuWindowsTest::hostCheckShowsEveryFinding()
{
    testing::HostFixture host;
    host.addUsb({"ttyUSB0", "1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A10K1234", "ftdi_sio", "", ""});
    host.deviceFile("ttyUSB0");
    for (const auto& [name, value] : host.environment())
        qputenv(name.c_str(), QByteArray::fromStdString(value));
    HostCheckWindow window;
    const auto& findings = window.findings();
    QVERIFY(!findings.empty());
    QCOMPARE(window.table()->rowCount(), static_cast<int>(findings.size()));
    QStringList fixes;
    for (int row = 0; row < window.table()->rowCount(); ++row) {
        const auto& f = findings[static_cast<std::size_t>(row)];
        QCOMPARE(window.table()->item(row, 0)->text(), QString::fromLatin1(discovery::levelWord(f.level)));
        QCOMPARE(window.table()->item(row, 1)->text(), QString::fromStdString(f.text));
        if (!f.fix.empty())
            fixes << QString::fromStdString(f.fix);
    }
    QCOMPARE(window.fixText(true), fixes.join(u'\n'));
    window.table()->clearSelection();
    QCOMPARE(window.fixText(false), QString());
    for (const auto& [name, value] : host.environment())
        qunsetenv(name.c_str());
}

QTEST_MAIN(ServiceMenuWindowsTest)
#include "service_menu_windows_test.moc"
