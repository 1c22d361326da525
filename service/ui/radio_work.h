#pragma once
// Radio work off the window thread. The exchange runs on a worker thread
// while the window thread waits in a local event loop: every window keeps
// painting, the busy cursor shows, and input reaches nothing but a modal
// window of the moment (a box, the progress window), so menus, toolbar and
// windows stay blocked and there is one exchange at a time. The work's
// reporter calls are carried to the window thread and the work waits for
// each, so a box still holds the flow until it is closed.

#include <functional>
#include <string>

#include "service/flows.h"
#include "service/ui/qt_reporter.h"

namespace tolvan {

namespace radio_work_texts {
// First line of a cancelled run's details, above its cause.
inline constexpr const char* kCancelled = "Cancelled by the technician.";
// Last line of the details when the port could not be opened.
inline constexpr const char* kSeeHostCheck = "  advice: Service > Check This Computer shows what this computer lacks";
}  // namespace radio_work_texts

class RadioWork {
public:
    using Work = std::function<FlowResult(Reporter& reporter)>;

    // Runs work with a reporter that forwards to gui on the window thread
    // and returns the work's result; what the work throws is thrown here.
    // A failure box (see isFailureBox) waits until the work has returned and
    // is then shown with the failure's cause lines as its details.
    static FlowResult run(QtReporter& gui, const Work& work);

    // True while a run is in progress.
    static bool running();

    // Called on the window thread after every run (the history window refreshes).
    static int addFinishedHook(std::function<void()> hook);
    static void removeFinishedHook(int id);

    // The fixed texts that end a failed exchange with the radio.
    static bool isFailureBox(const std::string& text);
    // The details of a failure box: the cause lines the command-line tool
    // prints, below a line saying so when the technician cancelled.
    static std::string failureDetails(const FlowResult& result);
};

}  // namespace tolvan
