#pragma once
// The reporter of the desktop's radio commands: boxes as QtReporter shows
// them, status texts into the frame's status bar, and the progress window.

#include <atomic>
#include <string>

#include "service/ui/qt_reporter.h"
#include "shell/mdi_client.h"
#include "shell/progress_window.h"

namespace tolvan {

// Message boxes as QtReporter shows them; status texts always reach the
// status bar (tests read it there as well as through the interceptor), and
// the progress calls drive the progress window.
class ShellReporter : public QtReporter {
public:
    ShellReporter(TTolvan_ideMDIClient* client, QString picturePath = {},
                  TTolvan_ideMDIClient::ProgressObserver observer = {})
        : QtReporter(client), client_(client), picturePath_(std::move(picturePath)), observer_(std::move(observer))
    {
    }
    ~ShellReporter() override { closeWindow(); }

    void status(const std::string& text) override
    {
        client_->setStatusText(text);
        if (Reporter* watcher = interceptor())
            watcher->status(text);
    }

    void progressStart(const std::string& title) override
    {
        QtReporter::progressStart(title);
        closeWindow();
        window_ = new TProgressWindow(QString::fromStdString(title), picturePath_, client_->window());
        QObject::connect(window_, &TProgressWindow::cancelled, [this] { cancelled_ = true; });
        window_->show();
        if (observer_)
            observer_(*window_);
    }

    void progress(int percent, const std::string& text) override
    {
        QtReporter::progress(percent, text);
        if (window_) {
            window_->SetText(QString::fromStdString(text));
            window_->SetPercentDone(percent);
        }
    }

    void progressEnd() override
    {
        QtReporter::progressEnd();
        closeWindow();
    }

    void phase(const std::string& name) override
    {
        if (window_)
            window_->SetStep(name);
    }

    // Asked by the flow between frames, on the radio's thread.
    bool cancelled() const { return cancelled_; }

private:
    void closeWindow()
    {
        if (window_) {
            window_->finish();
            delete window_;
            window_ = nullptr;
        }
    }

    TTolvan_ideMDIClient* client_;
    QString picturePath_;
    TTolvan_ideMDIClient::ProgressObserver observer_;
    TProgressWindow* window_ = nullptr;
    std::atomic<bool> cancelled_ = false;
};

}  // namespace tolvan
