/*
 * A separate top-level help window: a text browser showing HTML pages from the Qt resources, with
 * Contents, Back and Close buttons. A command id maps to the page /help/<id>.html, falling back to
 * the contents page. showUrl loads a page, places the window over its parent's frame whenever it
 * was not visible, then raises it.
 */
#include "shell/help_window.h"

#include <algorithm>

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace tolvan {

namespace {
constexpr const char* kCaption = "Tolvan Tool Help";
constexpr const char* kContents = "&Contents";
constexpr const char* kBack = "&Back";
constexpr const char* kClose = "Close";
}  // namespace

// Qt::Window makes this a window of its own even with a parent, rather than a widget drawn inside
// the parent.
THelpWindow::THelpWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(kCaption);
    resize(560, 480);

    auto* contents = new QPushButton(kContents, this);
    auto* back = new QPushButton(kBack, this);
    auto* close = new QPushButton(kClose, this);
    browser_ = new QTextBrowser(this);
    // Links are followed inside the browser, which keeps the history that Back walks, and none are
    // handed to the desktop's browser.
    browser_->setOpenLinks(true);
    browser_->setOpenExternalLinks(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(contents);
    buttons->addWidget(back);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(browser_, 1);

    connect(contents, &QPushButton::clicked, this, [this] { showUrl(contentsUrl()); });
    connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    // Back is enabled only while there is an earlier page. It starts disabled because nothing has
    // been shown yet.
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    back->setEnabled(false);
}

QUrl THelpWindow::contentsUrl() { return QUrl(QStringLiteral("qrc:/help/contents.html")); }
QUrl THelpWindow::usingHelpUrl() { return QUrl(QStringLiteral("qrc:/help/using.html")); }

QUrl THelpWindow::topicUrl(int commandId)
{
    // For id 7 this is "/help/7.html". QFile checks the resource form ":/help/7.html", and the
    // browser gets the URL form "qrc:/help/7.html".
    const QString page = QStringLiteral("/help/%1.html").arg(commandId);
    if (!QFile::exists(u':' + page))
        return contentsUrl();
    return QUrl(QStringLiteral("qrc:") + page);
}

void THelpWindow::showTopic(int commandId) { showUrl(topicUrl(commandId)); }

void THelpWindow::showUrl(const QUrl& url)
{
    browser_->setSource(url);
    // Placed only when the window was hidden or closed, so a window the technician moved keeps its
    // place between topics.
    if (!isVisible())
        placeOnScreen();
    show();
    raise();
    activateWindow();
}

void THelpWindow::placeOnScreen()
{
    // Over the frame where there is room, and always whole on its screen.
    const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect placed(QPoint(), size().boundedTo(area.size()));
    placed.moveCenter(over ? over->frameGeometry().center() : area.center());
    // right() is inclusive, hence +1. Example: with an area from 0 to 1919 and width 560, left may
    // range over 0..1360. Centred over a frame at x=1800, left would be 1520 and is clamped to
    // 1360.
    placed.moveLeft(std::clamp(placed.left(), area.left(), area.right() - placed.width() + 1));
    placed.moveTop(std::clamp(placed.top(), area.top(), area.bottom() - placed.height() + 1));
    resize(placed.size());
    move(placed.topLeft());
}

QUrl THelpWindow::currentUrl() const { return browser_->source(); }

}  // namespace tolvan
