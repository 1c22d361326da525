/*
 * Builds the main window around the MDI client and turns each menu or toolbar click into the
 * command(id) signal. makeAction creates each action once and keys it by id in actions_; the
 * toolbar reuses those same actions, so buildMenu must run before buildToolBar. The client drives
 * command enabling and the caption through its signals and shares the status bar, where the
 * frame's event filter also shows hints for greyed menu items. Closing asks canClose first, then
 * closes the client's sub-windows before the frame goes.
 */
#include "shell/frame.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QToolBar>
#include <QWidgetAction>

#include "shell/frame_texts.h"
#include "shell/mdi_client.h"
#include "shell/status_bar.h"

namespace tolvan {

namespace {

constexpr int kToolbarFontPoints = 10;
constexpr int kGlyphSize = 20;

// The resource number picks the image file, so glyph(2) loads ":/glyphs/glyph2.png".
QIcon glyph(int resource) { return QIcon(QStringLiteral(":/glyphs/glyph%1.png").arg(resource)); }

}  // namespace

TTolvan_ideFrame::TTolvan_ideFrame(TTolvan_ideMDIClient* client, QWidget* parent)
    : QMainWindow(parent), client_(client)
{
    setWindowTitle(QString::fromLatin1(frame_texts::kAppName));
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/application-16.png"));
    icon.addFile(QStringLiteral(":/icons/application-48.png"));
    setWindowIcon(icon);
    setCentralWidget(client_);

    statusBar_ = new TStatusBar(this);
    setStatusBar(statusBar_);
    // The client gets the same status bar the frame shows, so both write to one line.
    client_->SetStatusBar(statusBar_);

    // The order matters: buildToolBar looks up actions that buildMenu created, and action() gives
    // null for an id not yet made.
    buildMenu();
    buildToolBar();
    connect(client_, &TTolvan_ideMDIClient::commandEnablingChanged, this, &TTolvan_ideFrame::updateCommandEnabling);
    connect(client_, &TTolvan_ideMDIClient::archiveChanged, this, &TTolvan_ideFrame::showArchiveName);

    // Sets the first enabled state, since the client's signal fires only on later changes.
    updateCommandEnabling();
    resize(800, 600);
}

QAction* TTolvan_ideFrame::makeAction(int id, const char* text)
{
    // The action is parented to the frame, which owns it; the id in data and the hint as status
    // tip let anything holding the action know its command and show its hint.
    auto* a = new QAction(QString::fromLatin1(text), this);
    a->setData(id);
    a->setStatusTip(QString::fromLatin1(frame_texts::hint(id)));
    // Glyphs are given later for the toolbar; hiding them keeps the menus text only.
    a->setIconVisibleInMenu(false);
    connect(a, &QAction::triggered, this, [this, id] { emit command(id); });
    // A second action with the same id replaces the first in the map; the first stays owned by the
    // frame, but action() no longer finds it.
    actions_[id] = a;
    return a;
}

QAction* TTolvan_ideFrame::action(int id) const
{
    const auto it = actions_.find(id);
    // Gives nullptr for an id makeAction never saw; the callers in this file use the result at
    // once, so they may ask only for ids already made.
    return it == actions_.end() ? nullptr : it->second;
}

void TTolvan_ideFrame::buildMenu()
{
    namespace t = frame_texts;
    QMenuBar* bar = menuBar();
    // Each popup's own action carries its hint id and hint, and the frame filters the popup's
    // events to show hints on disabled items.
    auto popup = [&](const char* title, int hintId) {
        QMenu* menu = bar->addMenu(QString::fromLatin1(title));
        // A greyed item gets no hover of its own; its hint comes from here.
        menu->installEventFilter(this);
        menu->menuAction()->setData(hintId);
        menu->menuAction()->setStatusTip(QString::fromLatin1(t::hint(hintId)));
        return menu;
    };

    QMenu* operations = popup(t::kOperations, cmd::kOperationsMenu);
    operations->addAction(makeAction(cmd::kLoadArchive, t::kLoadArchive));
    operations->addAction(makeAction(cmd::kProgramCodeplug, t::kProgramCodeplug));
    operations->addSeparator();
    operations->addAction(makeAction(cmd::kTempCompRead, t::kTempCompRead));
    operations->addAction(makeAction(cmd::kTempCompWrite, t::kTempCompWrite));
    operations->addSeparator();
    operations->addAction(makeAction(cmd::kProgramSerialNo, t::kProgramSerialNo));
    operations->addAction(makeAction(cmd::kReadSerialNo, t::kReadSerialNo));
    operations->addSeparator();
    QAction* exit = makeAction(cmd::kExit, t::kExit);
    // Window managers close on Alt+F4 themselves; the shortcut makes it hold everywhere.
    exit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    operations->addAction(exit);

    QMenu* communication = popup(t::kCommunication, cmd::kCommunicationMenu);
    communication->addAction(makeAction(cmd::kComPortSettings, t::kComPortSettings));

    QMenu* service = popup(t::kService, cmd::kServiceMenu);
    QAction* safetyNet = makeAction(cmd::kSafetyNet, t::kSafetyNet);
    // Checkable, so a click toggles its check and still emits command(kSafetyNet) through
    // triggered.
    safetyNet->setCheckable(true);
    service->addAction(safetyNet);
    service->addSeparator();
    service->addAction(makeAction(cmd::kVerifyRadio, t::kVerifyRadio));
    service->addAction(makeAction(cmd::kBackUpRadio, t::kBackUpRadio));
    service->addAction(makeAction(cmd::kRestoreRadio, t::kRestoreRadio));
    service->addAction(makeAction(cmd::kBackups, t::kBackups));
    service->addSeparator();
    service->addAction(makeAction(cmd::kServiceHistory, t::kServiceHistory));
    service->addSeparator();
    service->addAction(makeAction(cmd::kSerialDevices, t::kSerialDevices));
    service->addAction(makeAction(cmd::kCheckComputer, t::kCheckComputer));

    QMenu* help = popup(t::kHelp, cmd::kHelpMenu);
    help->addAction(makeAction(cmd::kHelpAbout, t::kAbout));
}

void TTolvan_ideFrame::buildToolBar()
{
    toolBar_ = new QToolBar(QString::fromLatin1(frame_texts::kToolbar), this);
    toolBar_->setObjectName(QStringLiteral("Toolbar"));
    // The toolbar's command id is carried as a property.
    toolBar_->setProperty("controlId", cmd::kToolbarId);
    toolBar_->setMovable(true);
    toolBar_->setFloatable(true);
    toolBar_->setOrientation(Qt::Horizontal);
    toolBar_->setIconSize(QSize(kGlyphSize, kGlyphSize));
    QFont font = toolBar_->font();
    font.setPointSize(kToolbarFontPoints);
    font.setBold(false);
    font.setItalic(false);
    toolBar_->setFont(font);

    // Uses the menu's action, so enabling, hint and command are shared. The glyph numbers do not
    // follow the command order: Load Archive takes glyph 2, Program Codeplug glyph 1.
    auto button = [&](int glyphResource, int id) {
        QAction* a = action(id);
        a->setIcon(glyph(glyphResource));
        toolBar_->addAction(a);
    };
    // A blank widget of fixed width stands for a gap. Its action is marked with kGapProperty and
    // the width, so gaps can be told from buttons among the toolbar's actions.
    auto gap = [&] {
        auto* spacer = new QWidget(toolBar_);
        spacer->setFixedWidth(kToolbarGap);
        QAction* a = toolBar_->addWidget(spacer);
        a->setProperty(kGapProperty, kToolbarGap);
    };
    button(2, cmd::kLoadArchive);
    button(1, cmd::kProgramCodeplug);
    button(5, cmd::kTempCompRead);
    button(3, cmd::kTempCompWrite);
    button(6, cmd::kProgramSerialNo);
    gap();
    button(4, cmd::kComPortSettings);
    gap();
    addToolBar(Qt::TopToolBarArea, toolBar_);
}

void TTolvan_ideFrame::updateCommandEnabling()
{
    // Program Codeplug, Verify and Back Up all follow the client's CeProgramCodeplug; this runs
    // again on each commandEnablingChanged.
    action(cmd::kProgramCodeplug)->setEnabled(client_->CeProgramCodeplug());
    // The commands that work on the memory the loaded archive covers.
    action(cmd::kVerifyRadio)->setEnabled(client_->CeProgramCodeplug());
    action(cmd::kBackUpRadio)->setEnabled(client_->CeProgramCodeplug());
}

void TTolvan_ideFrame::showArchiveName(const QString& path)
{
    // The caption is rebuilt from the app name each time, so earlier archive names do not pile up.
    // Only the file name fills kArchiveInCaption's %1: "/x/radio.tvn" gives "radio.tvn".
    setWindowTitle(QString::fromLatin1(frame_texts::kAppName)
                   + QString::fromLatin1(frame_texts::kArchiveInCaption).arg(QFileInfo(path).fileName()));
}

bool TTolvan_ideFrame::eventFilter(QObject* watched, QEvent* event)
{
    // Only mouse moves over the filtered menus are handled; every other event goes on to the base
    // filter.
    if (event->type() == QEvent::MouseMove) {
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
            const QAction* item = menu->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            // Enabled items show their status tip through the menu's own hover, so only greyed
            // items that have a hint are handled here.
            if (item && !item->isEnabled() && !item->statusTip().isEmpty()) {
                // The menu first: leaving its highlighted item clears the
                // status bar, which must not wipe the hint shown here.
                const bool handled = static_cast<QObject*>(menu)->event(event);
                statusBar()->showMessage(item->statusTip());
                // Returning the menu's own result stops the event from being delivered to the menu
                // a second time.
                return handled;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TTolvan_ideFrame::closeEvent(QCloseEvent* event)
{
    // An unset canClose lets the close go on.
    if (canClose && !canClose()) {
        event->ignore();
        return;
    }
    // The children close while the frame is still on the screen, so a
    // window's closing note has the frame to stand on.
    client_->closeAllSubWindows();
    // A sub-window still visible after closeAllSubWindows refused to close, so the frame stays
    // open too.
    for (const QMdiSubWindow* child : client_->subWindowList()) {
        if (child->isVisible()) {
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}

}  // namespace tolvan
