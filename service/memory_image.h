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
