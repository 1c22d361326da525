#pragma once
// Rows the store could not take wait in a JSON Lines file beside it, one
// line per row, each written with a single write under a file lock, until a
// later command moves them into the store.

#include <cstddef>
#include <optional>
#include <string>

#include "history/location.h"
#include "history/record.h"
#include "history/store.h"

namespace tolvan::history {

std::string toJsonLine(const Record& r);  // ends with '\n'
std::optional<Record> fromJsonLine(const std::string& line);

// Appends the row to where.pendingPath. Returns an empty text, or why the
// row could not be kept.
std::string appendPending(const Location& where, const Record& r);

struct Moved {
    std::size_t rows = 0;        // now in the store
    std::size_t unreadable = 0;  // lines left in the file
};
// Moves every readable row into `store` in one transaction; when the store
// refuses, throws StoreError and leaves the file as it was. A missing file
// moves nothing. The file is removed only while its name still refers to
// the file whose rows were moved.
Moved movePending(const Location& where, Store& store);

}  // namespace tolvan::history
