#pragma once
// The top-most window shown while a codeplug is programmed: a picture, a
// text line and a gauge, the time left once a few frames are done, and
// Cancel. The programming runs off the window thread, so the window paints
// from its first moment; being modal, it keeps clicks away from the rest of
// the program.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tolvan {

namespace progress_texts {
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kTimeLeftSeconds = "About %1 s left";
inline constexpr const char* kTimeLeftMinutes = "About %1 min %2 s left";
// The step of a run with its safety net, named after the flow's phase.
inline constexpr const char* kStepIdentity = "Step: checking the radio's identity";
inline constexpr const char* kStepBackup = "Step: backing up";
inline constexpr const char* kStepWrite = "Step: writing";
inline constexpr const char* kStepVerify = "Step: reading back";
// The step label's object name, for the window probe.
inline constexpr const char* kStepName = "progressStep";
}  // namespace progress_texts

// "About 42 s left" from the time spent so far and the share done; empty
// until `updates` progress steps with some share done have been seen.
QString timeLeftText(std::int64_t elapsedMs, int percent, int updates);

class TProgressWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 550;
    static constexpr int kHeight = 400;
    // Progress steps before the time left is estimated.
    static constexpr int kUpdatesBeforeEstimate = 3;

    // picturePath: title.bmp of the start directory; when it is missing or
    // unreadable our own picture stands in.
    TProgressWindow(const QString& title, const QString& picturePath, QWidget* parent = nullptr);

    void SetText(const QString& text);
    void SetPercentDone(int percent);
    // The flow's phase ("identity", "backup", "write", "verify"); unknown ones show nothing.
    void SetStep(const std::string& phase);
    QString step() const;
    void finish();

    QString text() const;
    int percentDone() const;
    QString timeLeft() const;
    bool usesOwnPicture() const { return ownPicture_; }
    bool cancelRequested() const { return cancelRequested_; }
    QPushButton* cancelButton() const { return cancel_; }

    // Milliseconds since some fixed point; tests step it by hand.
    using Clock = std::function<std::int64_t()>;
    void setClock(Clock clock);

signals:
    // Cancel was pressed: the programming stops after the frame in progress.
    void cancelled();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void requestCancel();

    QLabel* picture_ = nullptr;
    QLabel* text_ = nullptr;
    QProgressBar* gauge_ = nullptr;
    QLabel* timeLeft_ = nullptr;
    QLabel* step_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool ownPicture_ = false;
    bool finished_ = false;
    bool cancelRequested_ = false;
    Clock clock_;
    std::int64_t startMs_ = 0;
    int updates_ = 0;
};

}  // namespace tolvan
