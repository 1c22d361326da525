#include "service/ui/radio_work.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <map>
#include <optional>
#include <thread>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include "service/cause_line.h"
#include "service/texts.h"

namespace tolvan {

namespace {

bool g_running = false;
std::map<int, std::function<void()>> g_finishedHooks;
int g_nextHook = 1;

void runFinishedHooks()
{
    // A hook may remove itself (its window closed).
    const auto hooks = g_finishedHooks;
    for (const auto& [id, hook] : hooks)
        hook();
}

// Swallows input meant for anything but the modal window of the moment.
class InputBlocker : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::Close:
            break;
        default:
            return false;
        }
        // Input from the window system reaches a window object first, which
        // hands it on to its widgets; those are judged when it arrives there.
        // Swallowing it here would also swallow what the box of the moment
        // is owed, and a box nobody can close holds the radio's thread.
        if (watched->isWindowType())
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return true;  // actions and other targets: no command starts now
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && (widget == modal || modal->isAncestorOf(widget)))
            return false;
        // Closing a window the run itself opened and now ends (the progress
        // window, a box) is the program's own doing, not the technician's.
        if (event->type() == QEvent::Close && event->spontaneous() == false)
            return false;
        return true;
    }
};

// Runs a worker's call on the window thread and waits for it. The hand-over
// is a mutex and condition variable of our own rather than the toolkit's
// blocking queued call, so that what each thread saw is plain to the thread
// checker, which cannot see inside the toolkit's own locks.
class WindowThreadCall : public QObject {
    Q_OBJECT
public:
    void run(const std::function<void()>& call)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        pending_ = &call;
        done_ = false;
        // By name: no closure of the worker's goes through the toolkit.
        QMetaObject::invokeMethod(this, "runPending", Qt::QueuedConnection);
        finished_.wait(hold, [this] { return done_; });
    }

    Q_INVOKABLE void runPending()
    {
        const std::function<void()>* call = nullptr;
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            call = pending_;
        }
        if (call)
            (*call)();  // a box runs its own event loop until it is closed
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            pending_ = nullptr;
            done_ = true;
        }
        finished_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    const std::function<void()>* pending_ = nullptr;
    bool done_ = false;
};

// Forwards every call to the window thread and waits for it there.
class Marshal : public Reporter {
public:
    explicit Marshal(QtReporter& gui) : gui_(gui) {}

    void message(const std::string& text, const std::string& caption, MessageKind kind) override
    {
        if (RadioWork::isFailureBox(text)) {
            flush();
            deferred_ = Deferred{text, caption, kind};
            return;
        }
        onGuiThread([&] { gui_.message(text, caption, kind); });
    }
    void status(const std::string& text) override { onGuiThread([&] { gui_.status(text); }); }
    void progressStart(const std::string& title) override { onGuiThread([&] { gui_.progressStart(title); }); }
    void progress(int percent, const std::string& text) override
    {
        onGuiThread([&] { gui_.progress(percent, text); });
    }
    void progressEnd() override { onGuiThread([&] { gui_.progressEnd(); }); }
    void phase(const std::string& name) override { onGuiThread([&] { gui_.phase(name); }); }

    // The failure box held back, with its cause; on the window thread.
    void showDeferred(const std::string& details)
    {
        if (deferred_)
            gui_.box(deferred_->text, deferred_->caption, deferred_->kind, details);
        deferred_.reset();
    }

private:
    struct Deferred {
        std::string text;
        std::string caption;
        MessageKind kind;
    };

    // A second failure box before the run ends: the first goes out as it is.
    void flush()
    {
        if (deferred_) {
            const Deferred d = *deferred_;
            deferred_.reset();
            onGuiThread([&] { gui_.message(d.text, d.caption, d.kind); });
        }
    }

    template <typename F>
    void onGuiThread(F&& call)
    {
        if (QThread::currentThread() == qApp->thread()) {
            call();
            return;
        }
        windowThread_.run(std::function<void()>(std::forward<F>(call)));
    }

    QtReporter& gui_;
    WindowThreadCall windowThread_;  // made on the window thread, with the Marshal
    std::optional<Deferred> deferred_;
};

}  // namespace

bool RadioWork::running() { return g_running; }

int RadioWork::addFinishedHook(std::function<void()> hook)
{
    g_finishedHooks[g_nextHook] = std::move(hook);
    return g_nextHook++;
}

void RadioWork::removeFinishedHook(int id) { g_finishedHooks.erase(id); }

bool RadioWork::isFailureBox(const std::string& text)
{
    static const char* const kFailures[] = {
        texts::kCannotProgram,    texts::kCannotReadSerial,         texts::kTempCompNotRead,
        texts::kTempCompWriteError, texts::kPortUnavailable,        texts::kRadioCommunicationError,
        texts::kCannotBackUp,     texts::kCannotVerify,             texts::kVerifyDiffers,
        texts::kWrongRadio,
    };
    for (const char* failure : kFailures) {
        if (text == failure)
            return true;
    }
    return false;
}

std::string RadioWork::failureDetails(const FlowResult& result)
{
    // The desktop always works on the COM port com.ini names.
    std::string details = causeText(result, {});
    if (result.outcome == FlowResult::Outcome::Interrupted)
        details = std::string(radio_work_texts::kCancelled) + (details.empty() ? "" : "\n" + details);
    // Refused with an error class: the port itself failed (busy, no permission, missing).
    if (result.outcome == FlowResult::Outcome::Refused && !result.errorClass.empty())
        details += (details.empty() ? "" : "\n") + std::string(radio_work_texts::kSeeHostCheck);
    return details;
}

FlowResult RadioWork::run(QtReporter& gui, const Work& work)
{
    Marshal marshal(gui);
    if (g_running || !qApp) {
        // Nested (should not happen: input is blocked) or no application:
        // run here and now.
        FlowResult result = work(marshal);
        marshal.showDeferred(failureDetails(result));
        runFinishedHooks();
        return result;
    }
    g_running = true;
    InputBlocker blocker;
    qApp->installEventFilter(&blocker);
    QApplication::setOverrideCursor(Qt::BusyCursor);

    QEventLoop loop;
    FlowResult result;
    std::string details;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            result = work(marshal);
            // Here: the open failure the cause names is kept per thread.
            details = failureDetails(result);
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();

    QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(&blocker);
    g_running = false;
    if (error)
        std::rethrow_exception(error);
    marshal.showDeferred(details);
    runFinishedHooks();
    return result;
}

}  // namespace tolvan

#include "radio_work.moc"
