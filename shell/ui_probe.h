#pragma once
// A passive view of the windows for tests that drive the program through the
// window system: with TOLVAN_UI_PROBE=1 in the environment, every change of
// what is on the screen (windows, their texts, buttons and fields with their
// places on the screen, the progress gauge, the status bar) is written to
// standard error as one line "tolvan-ui-probe {json}". It reads and never
// acts: the tests send their input through the X server, as a person would.

#include <QObject>
#include <QTimer>

namespace tolvan {

class UiProbe : public QObject {
public:
    static constexpr const char* kVariable = "TOLVAN_UI_PROBE";
    static constexpr const char* kPrefix = "tolvan-ui-probe ";
    static constexpr int kIntervalMs = 50;

    // Starts a probe when the environment asks for one; null otherwise.
    static UiProbe* startIfAsked(QObject* parent);

private:
    explicit UiProbe(QObject* parent);
    void look();

    QTimer timer_;
    QByteArray last_;
};

}  // namespace tolvan
