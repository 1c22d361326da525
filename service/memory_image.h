#pragma once
// The radio memory an archive leaves behind: its records laid over each
// other in order (a later record wins where they overlap), as contiguous
// ranges each address once. Backups read these ranges and verification
// compares the radio against them.

#include <cstddef>
#include <vector>

#include "archive/archive_check.h"

namespace tolvan {

// Sorted, non-overlapping, non-adjacent ranges with the bytes the archive
// leaves there. `addressLine` is unused; `length` equals data.size().
std::vector<ArchiveRecord> memoryImage(const std::vector<ArchiveRecord>& records);

long imageBytes(const std::vector<ArchiveRecord>& image);

// One run of consecutive addresses where the radio and the archive differ.
struct DiffRange {
    long address = 0;
    std::vector<unsigned char> radio;
    std::vector<unsigned char> archive;
    long length() const { return static_cast<long>(radio.size()); }
};

// Compares what was read (same ranges as `want`) with the image.
std::vector<DiffRange> differences(const std::vector<ArchiveRecord>& want, const std::vector<ArchiveRecord>& read);

// 1-based index of the last record that writes address, 0 when none does.
int recordAt(const std::vector<ArchiveRecord>& records, long address);

}  // namespace tolvan

namespace tolvan {

// The frames a write cuts a record into: `frameBytes` data bytes each from
// the record's start, then the rest; an empty record is one empty frame.
long framesOf(const std::vector<ArchiveRecord>& records, unsigned frameBytes);
long framesOf(long length, unsigned frameBytes);

// Consecutive frames of one record that go out together: the bytes from
// `offset` for `length`, cut into frames exactly as a whole record would be.
struct FrameRun {
    long offset = 0;
    long length = 0;
};

// Which frames of the archive a programming run writes.
struct WritePlan {
    std::vector<std::vector<FrameRun>> runs;  // per archive record, in order
    long frames = 0;          // every frame of the archive
    long framesToWrite = 0;
    long bytesToWrite = 0;
    // The memory the written frames leave, each address once, with the image's
    // bytes: what the read-back reads and compares.
    std::vector<ArchiveRecord> written;
};

// Plans the write of `records`, whose memory image is `image`. With `held`
// (what was read from the radio on this connection, the same ranges as
// `image`) a frame is written only when a byte it leaves for good - one no
// later record writes over - differs from what the radio holds by then: what
// was read, with the frames written before it in this run. A frame whose
// bytes are all overwritten later is then never sent. Without `held` every
// frame is written, one run per record, as a whole-record write sends them.
WritePlan planWrite(const std::vector<ArchiveRecord>& records, const std::vector<ArchiveRecord>& image,
                    const std::vector<ArchiveRecord>* held, unsigned frameBytes);

}  // namespace tolvan
