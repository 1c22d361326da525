#pragma once
// How history rows are shown: a table fitted to the terminal, CSV, JSON;
// and how the dates of a query are read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/record.h"

namespace tolvan::history {

// A UTC date "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" (a
// blank instead of T and a closing Z are accepted). Returns the first
// millisecond it names and the span it covers (a day, a minute, a second).
struct DateSpan {
    std::int64_t startMs = 0;
    std::int64_t spanMs = 0;
};
std::optional<DateSpan> parseDate(const std::string& text);

std::string formatTable(const std::vector<Record>& rows, std::size_t width);
std::string formatCsv(const std::vector<Record>& rows);
std::string formatJson(const std::vector<Record>& rows);

}  // namespace tolvan::history
