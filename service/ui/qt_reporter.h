#pragma once
// Reporter for the desktop windows: message boxes owned by a window, the
// main frame's status bar. Tests install an interceptor so that no box is
// ever left modal.

#include <functional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "service/flows.h"

class QMessageBox;

namespace tolvan {

// An interceptor that also wants the details a box would carry beneath its
// fixed text; told right after the box's message().
class BoxDetailsWatcher {
public:
    virtual ~BoxDetailsWatcher() = default;
    virtual void details(const std::string& details) = 0;
};

class QtReporter : public Reporter {
public:
    explicit QtReporter(QWidget* owner, std::function<void(const std::string&)> statusSink = {});

    void message(const std::string& text, const std::string& caption, MessageKind kind) override;
    void status(const std::string& text) override;
    void progressStart(const std::string& title) override;
    void progress(int percent, const std::string& text) override;
    void progressEnd() override;

    // A message box with the cause of a failure as its details (none when empty).
    virtual void box(const std::string& text, const std::string& caption, MessageKind kind,
                     const std::string& details);

    QWidget* owner() const { return owner_; }

    // What a box gets beyond its text: lines under its details, and a button
    // of its own with what a click on it does. Asked with the box's text.
    struct BoxExtra {
        std::string details;
        std::string button;
        std::function<void()> clicked;
    };
    void setBoxExtra(std::function<BoxExtra(const std::string& text)> extra) { extra_ = std::move(extra); }

    // While set, every message and status of every QtReporter goes here instead.
    static void setInterceptor(Reporter* interceptor);
    static Reporter* interceptor();
    // While set (and no interceptor is), each box is built as it would be
    // shown and handed here instead of waiting for a click (tests, pictures).
    using BoxObserver = std::function<void(QMessageBox&)>;
    static void setBoxObserver(BoxObserver observer);

private:
    QPointer<QWidget> owner_;
    std::function<void(const std::string&)> statusSink_;
    std::function<BoxExtra(const std::string&)> extra_;
};

}  // namespace tolvan
