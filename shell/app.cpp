#include "shell/app.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>

#include "shell/about_dialog.h"
#include "shell/command_ids.h"
#include "shell/command_line.h"
#include "shell/frame.h"
#include "shell/help_window.h"
#include "shell/mdi_child.h"
#include "shell/registration.h"
#include "shell/service_commands.h"
#include "shell/version.h"
#include "history/location.h"
#include "history/recorder.h"

// Outside the namespace, as the resource initialiser is global.
static void initShellResources() { Q_INIT_RESOURCE(tolvan); }

namespace tolvan {

namespace {
// The program column of the service history.
constexpr const char* kHistoryProgram = "tolvan_ide";

// Runs a call once, after the window is first shown on the screen (or at once
// when it already is, or has no window system behind it), then goes away.
class ExposedOnce : public QObject {
public:
    ExposedOnce(QWindow* window, std::function<void()> call) : QObject(window), call_(std::move(call))
    {
        window->installEventFilter(this);
        // A window manager that never maps the frame must not lose the archive.
        QTimer::singleShot(kLongestWaitMs, this, [this] { fire(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
            QTimer::singleShot(0, this, [this] { fire(); });
        return false;
    }

private:
    static constexpr int kLongestWaitMs = 3000;
    void fire()
    {
        if (!call_)
            return;
        auto call = std::move(call_);
        call_ = nullptr;
        deleteLater();
        call();
    }
    std::function<void()> call_;
};
}  // namespace

TTolvan_ideApp::TTolvan_ideApp(QObject* parent) : QObject(parent)
{
    initShellResources();
    // Every window without an icon of its own (boxes, notes, children)
    // shows the application's.
    QApplication::setWindowIcon(applicationIcon());
    qApp->installEventFilter(this);
}

TTolvan_ideApp::~TTolvan_ideApp()
{
    qApp->removeEventFilter(this);
    // The frame owns the controller and the help window.
    frame_.reset();
    if (processHistory() == history_.get())
        setProcessHistory(nullptr);
}

void TTolvan_ideApp::InitMainWindow()
{
    operationLock_ = 0;
    openHistory();
    client_ = new TTolvan_ideMDIClient(&operationLock_, connect_);
    frame_ = std::make_unique<TTolvan_ideFrame>(client_);
    frame_->canClose = [this] { return CanClose(); };
    connect(frame_.get(), &TTolvan_ideFrame::command, this, &TTolvan_ideApp::dispatch);
    serviceCommands_ = new ServiceCommands(client_, frame_->action(cmd::kSafetyNet), connect_);
}

QIcon TTolvan_ideApp::applicationIcon()
{
    initShellResources();
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/application-%1.png").arg(size));
    return icon;
}

void TTolvan_ideApp::InitInstance(const QStringList& arguments, Qt::WindowStates requested)
{
    std::vector<std::string> tokens;
    for (const QString& argument : arguments)
        tokens.push_back(QFile::encodeName(argument).toStdString());
    InitInstance(tokens, requested);
}

void TTolvan_ideApp::InitInstance(const std::vector<std::string>& tokens, Qt::WindowStates requested)
{
    // Named from where the program started, before it may change folder; kept
    // as bytes, as the file system names it.
    std::string archive = archiveArgument(tokens);
    if (!archive.empty() && archive[0] != '/') {
        if (char* current = ::getcwd(nullptr, 0)) {
            archive = std::string(current) + "/" + archive;
            std::free(current);
        }
    }
    if (startedFromDesktop(tokens)) {
        // From the menu the current folder is the home folder: com.ini and
        // title.bmp get a folder of their own instead.
        const QString folder = QString::fromStdString(
            desktopWorkingDirectory(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
        if (QDir().mkpath(folder))
            QDir::setCurrent(folder);
    }

    InitMainWindow();
    const Qt::WindowStates state = startWindowState(requested);
    frame_->setWindowState(state);
    // Minimised without activation, as such a start asks.
    frame_->setAttribute(Qt::WA_ShowWithoutActivating, state.testFlag(Qt::WindowMinimized));
    frame_->show();

    const Registration registration(QCoreApplication::applicationFilePath(), dataHome_);
    unregistered_ = selectsUnregister(tokens);
    if (unregistered_)
        registration.remove();
    else
        registration.write();

    if (!archive.empty()) {
        // Once the window manager has placed the frame, so that a refusal
        // note opens over it and not in a corner of the screen.
        QWindow* window = frame_->windowHandle();
        if (!window || window->isExposed() || QGuiApplication::platformName() == QLatin1String("offscreen"))
            client_->loadArchiveFile(archive);
        else
            new ExposedOnce(window, [this, archive] { client_->loadArchiveFile(archive); });
    }
}

void TTolvan_ideApp::openHistory()
{
    if (history_)
        return;
    const char* configured = std::getenv("TOLVAN_HISTORY");
    std::string problem;
    const auto where = history::parseLocation(configured ? configured : "", &problem);
    if (!where) {
        // No record is better than no radio work: say why on the terminal.
        std::fprintf(stderr, "%s\n", problem.c_str());
        return;
    }
    historyRecorder_ = std::make_unique<history::Recorder>(*where);
    history_ = std::make_unique<FlowHistory>(*historyRecorder_,
                                             HistoryContext{kHistoryProgram, version::kVersionLine, {}},
                                             [](const std::string& warning) { std::fprintf(stderr, "%s\n", warning.c_str()); });
    setProcessHistory(history_.get());
    // With a PostgreSQL history the backups are shared by the benches too.
    backupSharing_ = std::make_unique<BackupSharing>(*where);
    setProcessBackupSharing(backupSharing_.get());
}

int TTolvan_ideApp::Run(const std::vector<std::string>& arguments)
{
    InitInstance(arguments);
    return QApplication::exec();
}

bool TTolvan_ideApp::CanClose()
{
    // Only a help session the technician opened is closed with us; a
    // context-help page goes with the frame that owns it.
    if (helpUsed_ && helpWindow_)
        helpWindow_->close();
    return true;
}

THelpWindow* TTolvan_ideApp::helpWindow() const { return helpWindow_; }

THelpWindow* TTolvan_ideApp::ensureHelpWindow()
{
    if (!helpWindow_)
        helpWindow_ = new THelpWindow(frame_.get());
    return helpWindow_;
}

void TTolvan_ideApp::showHelp(int id) { ensureHelpWindow()->showTopic(id); }

void TTolvan_ideApp::dispatch(int id)
{
    if (contextHelpMode_ || f1Down_) {
        contextHelpMode_ = false;
        showHelp(id);
        return;
    }
    runCommand(id);
}

void TTolvan_ideApp::runCommand(int id)
{
    switch (id) {
    case cmd::kLoadArchive: client_->CmLoadArchive(); break;
    case cmd::kProgramCodeplug:
        if (client_->CeProgramCodeplug())
            client_->CmProgramCodeplug();
        break;
    case cmd::kTempCompRead: client_->CmTempCompRead(); break;
    case cmd::kTempCompWrite: client_->CmTempCompWrite(); break;
    case cmd::kProgramSerialNo: client_->CmProgramSerialNo(); break;
    case cmd::kReadSerialNo: client_->CmReadSerialNo(); break;
    case cmd::kComPortSettings: client_->CmComPortSettings(); break;
    case cmd::kExit: frame_->close(); break;
    case cmd::kHelpAbout: CmHelpAbout(); break;
    case cmd::kSafetyNet: serviceCommands_->CmSafetyNet(); break;
    case cmd::kVerifyRadio: serviceCommands_->CmVerifyRadio(); break;
    case cmd::kBackUpRadio: serviceCommands_->CmBackUpRadio(); break;
    case cmd::kRestoreRadio: serviceCommands_->CmRestoreRadio(); break;
    case cmd::kBackups: serviceCommands_->CmBackups(); break;
    case cmd::kServiceHistory: serviceCommands_->CmServiceHistory(); break;
    case cmd::kSerialDevices: serviceCommands_->CmSerialDevices(); break;
    case cmd::kCheckComputer: serviceCommands_->CmCheckComputer(); break;
    case cmd::kHelpContents: CmHelpContents(); break;
    case cmd::kHelpUsing: CmHelpUsing(); break;
    default: break;
    }
}

void TTolvan_ideApp::CmHelpAbout()
{
    TTolvan_ideAboutDlg dialog(frame_.get());
    dialog.exec();
}

void TTolvan_ideApp::CmHelpContents()
{
    ensureHelpWindow()->showUrl(THelpWindow::contentsUrl());
    helpUsed_ = true;
}

void TTolvan_ideApp::CmHelpUsing()
{
    ensureHelpWindow()->showUrl(THelpWindow::usingHelpUrl());
    helpUsed_ = true;
}

void TTolvan_ideApp::EvViewCreated(TTolvan_ideEditView* view)
{
    if (!client_)
        return;
    auto* child = new TTolvan_ideMDIChild(view, {}, false);
    // A text view is a document: the document icon rather than the tool's.
    child->setWindowIcon(QIcon(QStringLiteral(":/icons/document-16.png")));
    client_->addSubWindow(child);
    child->show();
}

bool TTolvan_ideApp::eventFilter(QObject* watched, QEvent* event)
{
    // Ctrl+F4 closes the active child, as on every MDI desktop. Taken before
    // the shortcuts: a child's own close shortcut may claim the same keys,
    // and two claims would leave the keys doing nothing. Its Ctrl+W stays.
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F4 && key->modifiers() == Qt::ControlModifier && frame_ && client_
            && frame_->isActiveWindow()) {
            if (event->type() == QEvent::ShortcutOverride)
                event->accept();
            else
                client_->closeActiveSubWindow();
            return true;
        }
    }
    if (event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F1 && !key->isAutoRepeat())
            f1Down_ = false;
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F1) {
        f1Down_ = true;
        // F1 on a highlighted menu item: choose the item, and the command it
        // sends opens its topic instead of running.
        auto* menu = qobject_cast<QMenu*>(watched);
        QAction* item = menu ? menu->activeAction() : nullptr;
        if (item && frame_ && frame_->action(item->data().toInt()) == item) {
            contextHelpMode_ = true;
            QCoreApplication::postEvent(menu, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
            return true;
        }
        return false;
    }
    if (key->key() == Qt::Key_Escape && contextHelpMode_) {
        contextHelpMode_ = false;
        if (frame_)
            frame_->unsetCursor();
        return true;
    }
    return false;
}

}  // namespace tolvan
