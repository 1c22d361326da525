/*
 * Keeps the first SIGINT or SIGTERM in a lock-free atomic, which the runs read through
 * interruptSignal. A second stop signal ends the process at once with status 128 plus its number.
 */
#include "cli/interrupt.h"

#include <atomic>
#include <csignal>

#include <unistd.h>

namespace tolvan::cli {
namespace {

// 0 until the first stop signal arrives, then that signal's number, which later signals never
// overwrite.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free flag");

extern "C" void onStopSignal(int signal)
{
    int none = 0;
    // The exchange fails only when a signal is already stored. _exit is async-signal-safe and
    // skips destructors and stdio flushing.
    if (!g_signal.compare_exchange_strong(none, signal))
        _exit(interruptExitStatus(signal));
}

}  // namespace

void installInterruptHandlers()
{
    struct sigaction action{};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls keep the port's own time limits in charge of every wait.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int interruptSignal() { return g_signal.load(); }

int interruptExitStatus(int signal) { return 128 + signal; }

const char* interruptSignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
    }
}

}  // namespace tolvan::cli
