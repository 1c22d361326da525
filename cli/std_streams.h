#pragma once
// The standard streams as the tool relies on them: descriptors 0 to 2 open
// before any device is (else the serial device or the trace file would
// become "standard output"), and output that could not be written counted
// as a failure, not as success.

namespace tolvan::cli {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed.
// False only when even that is impossible.
bool ensureStandardDescriptors();

// Flushes and closes standard output and flushes standard error; when a
// write or the close failed, says so on standard error (where it still can)
// and returns the status the run ends with: `status` when it already is a
// failure, else failureStatus.
int finishStandardStreams(int status, int failureStatus);

}  // namespace tolvan::cli
