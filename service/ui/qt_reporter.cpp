#include "service/ui/qt_reporter.h"

#include <algorithm>

#include <QApplication>
#include <QMessageBox>
#include <QTextEdit>

namespace tolvan {

namespace {
constexpr int kDetailsMargin = 40;
constexpr int kDetailsMaxWidth = 640;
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
                     const std::string& details)
{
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
    if (g_boxObserver) {
        g_boxObserver(box);
        return;
    }
    // The box wants clicks even while radio work shows the busy cursor.
    const bool busy = QApplication::overrideCursor() != nullptr;
    if (busy)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    if (busy)
        QApplication::restoreOverrideCursor();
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
