#pragma once
// SIGINT and SIGTERM during radio work: the first one only asks the runs to
// stop between frames; a second one ends the tool at once.

namespace tolvan::cli {

// Installs the handlers for SIGINT and SIGTERM (idempotent).
void installInterruptHandlers();

// The first stop signal received, 0 when none.
int interruptSignal();

// Exit status for a run ended by that signal: 128 + its number.
int interruptExitStatus(int signal);

// The signal's name for the tool's message ("SIGINT", "SIGTERM").
const char* interruptSignalName(int signal);

}  // namespace tolvan::cli
