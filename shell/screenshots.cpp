/*
 * Writes PNG pictures of the application's windows into a directory. renderScreenshots moves into
 * a scratch working directory with COM 1 stored, and silences start-up boxes through an
 * interceptor. It then saves the main window, the about box, the COM port dialog and a progress
 * window. When a COM 2 device exists, a real Program Radio Codeplug run against it captures the
 * progress window and the failure box. XDG_DATA_HOME is then pointed at scratch while the Service
 * menu windows are filled with made-up differences, backups and history, and renderServiceWindows
 * draws the rest. Each capture prints "wrote" or "cannot write" with its path.
 */
#include "shell/screenshots.h"

#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

#include "archive/archive_check.h"
#include "archive/file_module.h"
#include "link/device_map.h"
#include "link/dialog/comm_setup_dialog.h"
#include "service/texts.h"
#include "service/ui/qt_reporter.h"
#include "service/ui/screenshots.h"
#include "history/recorder.h"
#include "service/backup_store.h"
#include "service/ui/backups_window.h"
#include "service/ui/differences_window.h"
#include "service/ui/history_window.h"
#include "service/ui/host_check_window.h"
#include "service/ui/serial_devices_window.h"
#include "shell/about_dialog.h"
#include "shell/app.h"
#include "shell/command_ids.h"
#include "shell/frame.h"
#include "shell/mdi_client.h"
#include "shell/progress_window.h"
#include "shell/status_bar.h"

namespace tolvan {

namespace {

// Upper bound on waiting for the window manager to map and frame a window before it is captured
// anyway.
constexpr int kFrameWaitMs = 3000;

// Under an X server the picture includes the window manager's frame, as a
// technician sees the window; offscreen it is the window alone.
QPixmap picture(QWidget& widget)
{
    // Off X11, or for a widget that is not a top-level window, grab() renders the widget alone.
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || !widget.isWindow())
        return widget.grab();
    QElapsedTimer waited;
    waited.start();
    // Pumps events until the window has an exposed native handle and its frame geometry differs
    // from its geometry, which means the window manager has added its frame, or until 3 s have
    // passed.
    while (waited.elapsed() < kFrameWaitMs
           && (!widget.windowHandle() || !widget.windowHandle()->isExposed()
               || widget.frameGeometry() == widget.geometry())) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    // A few more rounds for the frame and the window to be drawn.
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    const QRect area = widget.frameGeometry();
    // Window id 0 grabs the screen itself at the frame's rectangle, so the decoration is included,
    // along with anything that overlaps the window.
    return widget.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

// Used for windows made only for the picture: it shows the window, lets it lay out once, captures
// it and hides it again.
bool save(QWidget& widget, const QDir& dir, const char* name)
{
    widget.show();
    QApplication::processEvents();
    const QString path = dir.filePath(QString::fromLatin1(name));
    const bool ok = picture(widget).save(path, "PNG");
    // Success goes to stdout and failure to stderr, one line per file.
    std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "cannot write", qPrintable(path));
    widget.hide();
    return ok;
}

// Used for windows that the code under test has already shown, such as the failure box and the
// progress window, so their visibility is left alone.
bool saveGrab(QWidget& widget, const QDir& dir, const char* name)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    const bool ok = picture(widget).save(path, "PNG");
    std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "cannot write", qPrintable(path));
    return ok;
}

// Program Radio Codeplug against a radio that never answers (COM 2): the
// progress window one second after the start, then the failure box with
// its details open.
bool renderSilentRadio(const QDir& dir, const std::string& device)
{
    // Removed on return, together with the sample archive.
    QTemporaryDir scratch;
    const QString archive = scratch.filePath(QStringLiteral("sample.tvn"));
    {
        // Three records at 0x100, 0x1100 and 0x2100. Each holds 120 bytes of 0x11, 0x22 or 0x33,
        // and length mirrors the data size.
        std::vector<ArchiveRecord> records(3);
        for (std::size_t i = 0; i < records.size(); ++i) {
            records[i].address = static_cast<long>(0x100 + 0x1000 * i);
            records[i].data.assign(120, static_cast<unsigned char>(0x11 * (i + 1)));
            records[i].length = static_cast<long>(records[i].data.size());
        }
        QFile out(archive);
        const std::string bytes = formatArchive(records);
        // Without the archive on disk there is nothing to program, so no picture is taken.
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0)
            return false;
    }
    bool progressSaved = false;
    bool boxSaved = false;
    TTolvan_ideApp app;
    // Commands of this application talk to the given device.
    app.setConnectionFactory(deviceConnection(device));
    app.InitMainWindow();
    TTolvan_ideFrame& frame = *app.frame();
    frame.resize(720, 480);
    frame.show();
    // Called for each box QtReporter shows. Clicking every ActionRole button opens the details,
    // and adjustSize grows the box so the picture holds the detail text.
    QtReporter::setBoxObserver([&](QMessageBox& box) {
        if (box.detailedText().isEmpty())
            return;  // the note that the archive is loaded
        box.show();
        for (QAbstractButton* button : box.buttons()) {
            if (box.buttonRole(button) == QMessageBox::ActionRole)
                button->click();  // "Show Details..."
        }
        QApplication::processEvents();
        box.adjustSize();
        QApplication::processEvents();
        boxSaved = saveGrab(box, dir, "error-details.png");
        box.hide();
    });
    // The load note has no details, so the box observer passes it by.
    app.client()->loadArchive(archive);
    app.client()->setProgressObserver([&](TProgressWindow& window) {
        // The timer is parented to the window, so it is dropped if the window is gone within the
        // second.
        QTimer::singleShot(1000, &window, [&] { progressSaved = saveGrab(window, dir, "progress-silent-radio.png"); });
    });
    app.dispatch(cmd::kProgramCodeplug);
    // Cleared before return, because the observer captures locals by reference.
    QtReporter::setBoxObserver({});
    return progressSaved && boxSaved;
}

// The Service menu's windows over made-up data: 300 differing ranges, two
// radios' backups, six weeks of history; devices and findings of this host.
bool renderServiceMenuWindows(const QDir& dir, const QTemporaryDir& scratch)
{
    bool ok = true;
    // Four 4096-byte blocks at 0x1000 to 0x4000, filled with 0x21, 0x42, 0x63 and 0x84.
    std::vector<ArchiveRecord> image(4);
    std::vector<DiffRange> diffs;
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i].address = static_cast<long>(0x1000 * (i + 1));
        image[i].data.assign(4096, static_cast<unsigned char>(0x21 * (i + 1)));
        image[i].length = 4096;
    }
    for (long k = 0; k < 300; ++k) {
        DiffRange d;
        // Worked example: k=0 gives 0x1000 with length 1, and k=1 gives 0x1000 + (53 + 77) %
        // 0x4000 = 0x1082 with length 2.
        d.address = 0x1000 + (k * 53 + (k % 7) * 11) % 0x4000;
        const std::size_t n = static_cast<std::size_t>(1 + k % 24);
        d.archive.assign(n, 0x21);
        d.radio.assign(n, static_cast<unsigned char>(0xFF - k % 200));
        // Only a range that starts past the previous range's end is kept, so the list ascends
        // without overlap and may hold fewer than 300 ranges.
        if (diffs.empty() || d.address > diffs.back().address + diffs.back().length())
            diffs.push_back(std::move(d));
    }
    DifferencesWindow differences(image, diffs);
    ok &= save(differences, dir, "service-differences.png");

    std::string error;
    for (const char* serial : {"TVN0012345", "TVN0012346"}) {
        const files::Folder folder = openBackupFolder(backupsPlace(), serial, &error);
        BackupInfo info;
        info.serial = serial;
        info.tempComp = 0x0012ABCD;
        info.archiveName = "sample_codeplug.tvn";
        for (int run = 0; run < 2; ++run) {
            // The two runs are 86400 s apart, and serial[9] ('5' or '6') shifts each radio's runs
            // by 5 or 6 hours.
            info.taken = 1773310500 + 86400 * run + (serial[9] - '0') * 3600;
            saveBackup(folder, info, backupText(image, info), &error);
        }
    }
    BackupsWindow backups;
    ok &= save(backups, dir, "service-backups.png");
    // Built with a serial number, as CmRestoreRadio builds its chooser.
    BackupsWindow restore("TVN0012345");
    ok &= save(restore, dir, "service-restore.png");

    std::string problem;
    // If the location does not parse, the history picture is skipped without clearing ok.
    const auto where = history::parseLocation("sqlite:" + scratch.filePath(QStringLiteral("history.sqlite")).toStdString(), &problem);
    if (where) {
        history::Recorder recorder(*where);
        const char* commands[] = {"program", "verify", "serial-read", "restore", "backup"};
        for (int i = 0; i < 160; ++i) {
            history::Record r;
            r.id = history::newRecordId();
            // Records are 6 h apart plus (i % 5) × 10 min, and each lasts 4 s plus (i % 9) × 0.7
            // s.
            r.startedMs = 1772323200000LL + static_cast<std::int64_t>(i) * 6 * 3600 * 1000 + (i % 5) * 600000;
            r.endedMs = r.startedMs + 4000 + (i % 9) * 700;
            r.host = "bench-2";
            r.user = "tech";
            r.program = i % 3 ? "tolvan_ide" : "tolvan";
            r.programVersion = "R01";
            r.device = "/dev/ttyUSB0";
            r.serial = "TVN00123" + std::to_string(40 + i % 12);
            r.command = commands[i % 5];
            r.archivePath = "/srv/archives/sample_codeplug.tvn";
            // For example, i=3 and i=14 fail, i=5 and i=22 are refused, and the rest succeed; only
            // failed and refused records get a cause.
            r.outcome = i % 11 == 3 ? history::kFailed : i % 17 == 5 ? history::kRefused : history::kSucceeded;
            if (r.outcome != history::kSucceeded)
                r.cause = "Radio Not Responding (6002) on /dev/ttyUSB0";
            recorder.record(r);
        }
        HistoryWindow history(nullptr, where);
        ok &= save(history, dir, "service-history.png");
    }

    SerialDevicesWindow devices;
    devices.deviceField()->setText(QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"));
    ok &= save(devices, dir, "service-serial-devices.png");
    HostCheckWindow hostCheck;
    ok &= save(hostCheck, dir, "service-host-check.png");
    return ok;
}

}  // namespace

// Returns 2 for an empty directory, 1 when the directory cannot be made or a capture folded into
// ok failed, else 0.
int renderScreenshots(const QString& directory)
{
    if (directory.isEmpty()) {
        std::fputs("--screenshot needs a directory\n", stderr);
        return 2;
    }
    // Absolute now: the pictures are taken from a scratch start directory.
    QDir dir(QDir(directory).absolutePath());
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(directory));
        return 1;
    }
    // Start-up notes would wait for a click nobody gives.
    SilentReporter silent;
    QtReporter::setInterceptor(&silent);

    // A scratch start directory with COM 1 configured, and no registration.
    QTemporaryDir scratch;
    // Kept so the caller's working directory is restored at the end.
    const QString startDirectory = QDir::currentPath();
    QDir::setCurrent(scratch.path());
    fileModule::storeWorkingDirectory();
    fileModule().writeComPortId(1);

    bool ok = true;
    {
        // The scope destroys this application and its windows before renderSilentRadio builds its
        // own.
        TTolvan_ideApp app;
        app.InitMainWindow();
        TTolvan_ideFrame& frame = *app.frame();
        frame.resize(720, 480);
        frame.statusLine()->SetText(QString::fromLatin1(texts::kCodeplugStatus));
        ok &= save(frame, dir, "main-window.png");

        TTolvan_ideAboutDlg about(&frame);
        ok &= save(about, dir, "about.png");

        TCommSetupDialog ports(&frame);
        ok &= save(ports, dir, "com-port-dialog.png");

        TProgressWindow progress(QString::fromLatin1(texts::kProgressTitle), app.client()->picturePath());
        progress.SetText(QStringLiteral("42") + QString::fromLatin1(texts::kProgressDone));
        progress.SetPercentDone(42);
        ok &= save(progress, dir, "progress-window.png");
        // Closes the progress window that was saved above.
        progress.finish();
    }
    // A silent radio on COM 2, when one is there.
    const std::string silentRadio = comDevicePath(2);
    struct stat st{};
    // Only checks that the path exists; nothing is sent to it here.
    if (::stat(silentRadio.c_str(), &st) == 0) {
        // Lifted for this run, so the real boxes reach the box observer, then set again.
        QtReporter::setInterceptor(nullptr);
        ok &= renderSilentRadio(dir, silentRadio);
        QtReporter::setInterceptor(&silent);
    }
    {
        // Backups of the pictures go to the scratch folder, not the technician's.
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        // The scratch path is set while the service windows are made. isNull tells an unset
        // variable from an empty one, so the earlier state is restored exactly.
        qputenv("XDG_DATA_HOME", scratch.filePath(QStringLiteral("data")).toLocal8Bit());
        ok &= renderServiceMenuWindows(dir, scratch);
        if (dataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", dataHome);
    }
    // The service windows read COM 1 of com.ini: a radio answers there when
    // TOLVAN_COM1 names one, else the read window is left out.
    for (const QString& path : renderServiceWindows(dir.absolutePath(), comIniConnection()))
        std::printf("wrote %s\n", qPrintable(path));
    QDir::setCurrent(startDirectory);
    QtReporter::setInterceptor(nullptr);
    return ok ? 0 : 1;
}

}  // namespace tolvan
