#include "service/ui/qt_reporter.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QMessageBox>
#include <QTextEdit>

namespace tolvan {

namespace {
constexpr int kDetailsMargin = 40;
constexpr int kDetailsMaxWidth = 640;
// A one-line text up to this wide stays on one line: the box would otherwise
// wrap at its own narrower limit and leave "!!" on a line of its own.
constexpr int kOneLineMaxWidth = 760;

// Keeps a box centred where it is when it grows or shrinks (Show Details /
// Hide Details), instead of growing to the right and down, and whole on its screen.
class KeepCentred : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = static_cast<QWidget*>(watched);
        // Only a box that has been seen keeps its place; the first sizes of
        // one being laid out and mapped are not a change a technician sees.
        if (event->type() == QEvent::Paint)
            seen_ = true;
        if (event->type() != QEvent::Resize || !box->isVisible() || !seen_)
            return false;
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (!resize->oldSize().isValid())
            return false;
        const QSize grown = resize->size() - resize->oldSize();
        QRect frame = box->frameGeometry();
        frame.translate(-grown.width() / 2, -grown.height() / 2);
        if (const QScreen* screen = box->screen()) {
            const QRect area = screen->availableGeometry();
            frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width() + 1)));
            frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height() + 1)));
        }
        box->move(frame.topLeft());
        return false;
    }

private:
    bool seen_ = false;
};
Reporter* g_interceptor = nullptr;
QtReporter::BoxObserver g_boxObserver;
}  // namespace

QtReporter::QtReporter(QWidget* owner, std::function<void(const std::string&)> statusSink)
    : owner_(owner), statusSink_(std::move(statusSink))
{
}

void QtReporter::setInterceptor(Reporter* interceptor) { g_interceptor = interceptor; }
Reporter* QtReporter::interceptor() { return g_interceptor; }
void QtReporter::setBoxObserver(BoxObserver observer) { g_boxObserver = std::move(observer); }

void QtReporter::message(const std::string& text, const std::string& caption, MessageKind kind)
{
    box(text, caption, kind, {});
}

void QtReporter::box(const std::string& text, const std::string& caption, MessageKind kind,
                     const std::string& given)
{
    const BoxExtra extra = extra_ ? extra_(text) : BoxExtra{};
    std::string details = given;
    if (!extra.details.empty())
        details += (details.empty() ? "" : "\n") + extra.details;
    if (g_interceptor) {
        g_interceptor->message(text, caption, kind);
        if (auto* watcher = dynamic_cast<BoxDetailsWatcher*>(g_interceptor))
            watcher->details(details);
        return;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    if (kind == MessageKind::Information)
        icon = QMessageBox::Information;
    else if (kind == MessageKind::Exclamation)
        icon = QMessageBox::Warning;
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok, owner_);
    // Also for boxes without an owner, which would otherwise show none.
    box.setWindowIcon(QApplication::windowIcon());
    if (!details.empty()) {
        const QString lines = QString::fromStdString(details);
        box.setDetailedText(lines);
        // Wide enough that a cause line reads in one piece where it can.
        if (auto* view = box.findChild<QTextEdit*>()) {
            int widest = 0;
            for (const QString& line : lines.split(u'\n'))
                widest = std::max(widest, view->fontMetrics().horizontalAdvance(line));
            view->setMinimumWidth(std::min(widest + kDetailsMargin, kDetailsMaxWidth));
        }
    }
    // Enter closes the box, details open or not: OK is the default, never the
    // details button the box adds.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    // The details button the box adds would become the default while it has
    // the focus (after a click on it), and Enter would only toggle the details.
    for (QPushButton* button : box.findChildren<QPushButton*>()) {
        if (button != box.button(QMessageBox::Ok)) {
            button->setAutoDefault(false);
            button->setFocusPolicy(Qt::TabFocus);
        }
    }
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        const QString shown = label->text();
        if (!shown.contains(u'\n')) {
            const int width = label->fontMetrics().horizontalAdvance(shown) + 2;
            if (width <= kOneLineMaxWidth)
                label->setMinimumWidth(width);
        }
    }
    QPushButton* own = nullptr;
    if (!extra.button.empty()) {
        own = box.addButton(QString::fromStdString(extra.button), QMessageBox::ActionRole);
        own->setAutoDefault(false);
    }
    const auto clickedOwn = [&] {
        if (own && box.clickedButton() == own && extra.clicked)
            extra.clicked();
    };
    KeepCentred centred;
    box.installEventFilter(&centred);
    if (g_boxObserver) {
        g_boxObserver(box);
        clickedOwn();
        return;
    }
    // The box wants clicks even while radio work shows the busy cursor.
    const bool busy = QApplication::overrideCursor() != nullptr;
    if (busy)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    if (busy)
        QApplication::restoreOverrideCursor();
    clickedOwn();
}

void QtReporter::status(const std::string& text)
{
    if (g_interceptor) {
        g_interceptor->status(text);
        return;
    }
    if (statusSink_)
        statusSink_(text);
}

void QtReporter::progressStart(const std::string& title)
{
    if (g_interceptor)
        g_interceptor->progressStart(title);
}

void QtReporter::progress(int percent, const std::string& text)
{
    if (g_interceptor)
        g_interceptor->progress(percent, text);
}

void QtReporter::progressEnd()
{
    if (g_interceptor)
        g_interceptor->progressEnd();
}

}  // namespace tolvan
