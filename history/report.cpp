/*
 * Turns history rows into a terminal table, CSV or JSON, and reads the date texts that queries are
 * given. CSV and JSON take their columns from schema::columns() and schema::values(), so they
 * follow the stored layout. The table picks nine columns of its own and fits them to a width.
 * parseDate checks a fixed-position date and returns its first millisecond together with the span
 * its precision covers.
 */
#include "history/report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "history/schema.h"

namespace tolvan::history {

namespace {

// Reads exactly n decimal digits starting at position at; it returns false if the text is too
// short or any character is not a digit, leaving *value untouched.
bool digits(const std::string& s, std::size_t at, std::size_t n, int* value)
{
    if (at + n > s.size())
        return false;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
        v = v * 10 + (s[i] - '0');
    }
    *value = v;
    return true;
}

int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

std::string seconds(std::int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000.0);
    return text;
}

std::string details(const Record& r)
{
    std::string d;
    auto add = [&](const std::string& part) {
        if (!part.empty())
            d += (d.empty() ? "" : "; ") + part;
    };
    if (r.framesWritten >= 0 && r.framesSkipped >= 0)
        add("wrote " + std::to_string(r.framesWritten) + " frames, " + std::to_string(r.framesSkipped)
            + " held already");
    if (!r.verifyResult.empty())
        add("verify " + r.verifyResult);
    // Shows "before -> after" only when the after value differs from the before value, with "?"
    // for an unknown before; e.g. before 12 and after 15 give "temp comp 12 -> 15".
    if (!r.tempCompBefore.empty() || !r.tempCompAfter.empty())
        add("temp comp " + (r.tempCompBefore.empty() ? "?" : r.tempCompBefore)
            + (r.tempCompAfter.empty() || r.tempCompAfter == r.tempCompBefore ? "" : " -> " + r.tempCompAfter));
    add(r.cause);
    return d;
}

std::string shortTime(std::int64_t ms)
{
    std::string t = utcText(ms);  // 2026-01-31T12:00:00.000Z
    // "2026-01-31T12:00:00.000Z" becomes "2026-01-31 12:00:00".
    t[10] = ' ';
    return t.substr(0, 19);
}

}  // namespace

std::optional<DateSpan> parseDate(const std::string& input)
{
    std::string s = input;
    // A trailing Z is dropped before the length checks, so "2026-01-31Z" is read as a day.
    if (!s.empty() && (s.back() == 'Z' || s.back() == 'z'))
        s.pop_back();
    int year, month, day, hour = 0, minute = 0, second = 0;
    if (s.size() < 10 || !digits(s, 0, 4, &year) || s[4] != '-' || !digits(s, 5, 2, &month) || s[7] != '-'
        || !digits(s, 8, 2, &day))
        return std::nullopt;
    // The span follows the precision given: 10 characters name a day, 16 a minute and 19 a second;
    // any other length is refused.
    std::int64_t span = 86400000;
    if (s.size() > 10) {
        if ((s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s.size() < 16 || !digits(s, 11, 2, &hour) || s[13] != ':'
            || !digits(s, 14, 2, &minute))
            return std::nullopt;
        span = 60000;
        if (s.size() > 16) {
            if (s.size() != 19 || s[16] != ':' || !digits(s, 17, 2, &second))
                return std::nullopt;
            span = 1000;
        }
    }
    // The ranges are checked here because timegm normalises out-of-range fields, which would turn
    // February 30 into a day of March.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23
        || minute > 59 || second > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return DateSpan{static_cast<std::int64_t>(timegm(&tm)) * 1000, span};
}

std::string formatTable(const std::vector<Record>& rows, std::size_t width)
{
    const std::vector<std::string> head = {"STARTED (UTC)", "COMMAND", "SERIAL", "OUTCOME", "SECONDS",
                                           "DEVICE",        "FILE",    "BY",     "DETAILS"};
    std::vector<std::vector<std::string>> cells = {head};
    for (const Record& r : rows) {
        const std::string device = r.deviceById.empty() ? r.device : r.deviceById;
        const std::string file = !r.archivePath.empty() ? r.archivePath : r.backupPath;
        const std::string by = r.user + (r.host.empty() ? "" : "@" + r.host);
        cells.push_back({shortTime(r.startedMs), r.command, r.serial, r.outcome, seconds(r.durationMs()), device, file, by,
                         details(r)});
    }
    std::vector<std::size_t> w(head.size(), 0);
    for (const auto& row : cells)
        for (std::size_t c = 0; c < row.size(); ++c)
            w[c] = std::max(w[c], row[c].size());
    // The fixed columns stay whole; the long ones (device, file, by, details)
    // give way down to a few characters, and on a narrow terminal the least
    // asked-for columns go first.
    const std::size_t firstFlexible = 5;
    const std::size_t minimum = 16;
    std::vector<bool> shown(head.size(), true);
    // Sums the shown widths plus two spaces between columns; with atMinimum, the columns from
    // DEVICE on count at most 16 each.
    auto total = [&](bool atMinimum) {
        std::size_t t = 0;
        for (std::size_t c = 0; c < w.size(); ++c)
            if (shown[c])
                t += (atMinimum && c >= firstFlexible ? std::min(w[c], minimum) : w[c]) + 2;
        return t - 2;
    };
    // While even the shrunk table is too wide, columns drop in this order: BY, DEVICE, SECONDS,
    // FILE.
    for (std::size_t drop : {7u, 5u, 4u, 6u})
        if (total(true) > width)
            shown[drop] = false;
    // The widest shown flexible column then loses one character at a time, until the table fits or
    // every flexible column is down to 16.
    while (total(false) > width) {
        std::size_t widest = 0;
        for (std::size_t c = firstFlexible; c < w.size(); ++c)
            if (shown[c] && (widest == 0 || w[c] > w[widest]))
                widest = c;
        if (widest == 0 || w[widest] <= minimum)
            break;
        --w[widest];
    }
    std::string out;
    for (const auto& row : cells) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (!shown[c])
                continue;
            std::string cell = row[c];
            // A path tells most by its end: the file name, the by-id name.
            const bool path = c == 5 || c == 6;
            if (cell.size() > w[c])
                cell = path ? "~" + cell.substr(cell.size() - (w[c] - 1)) : cell.substr(0, w[c] - 1) + "~";
            cell.resize(w[c], ' ');
            line += (line.empty() ? "" : "  ") + cell;
        }
        // The fixed columns never shrink, so a line may still be wider than the terminal and is
        // cut here.
        if (line.size() > width)
            line.resize(width);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + "\n";
    }
    return out;
}

std::string formatCsv(const std::vector<Record>& rows)
{
    auto quote = [](const std::string& s) {
        // Only a field holding a comma, quote or line break is quoted, and the quotes inside it
        // are doubled.
        if (s.find_first_of(",\"\r\n") == std::string::npos)
            return s;
        std::string q = "\"";
        for (char c : s)
            q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    const auto& names = schema::columns();
    // The header and each row end in CRLF, and the two readable times come before the stored
    // columns.
    std::string out = "started_utc,ended_utc";
    for (const auto& n : names)
        out += "," + n;
    out += "\r\n";
    for (const Record& r : rows) {
        out += utcText(r.startedMs) + "," + utcText(r.endedMs);
        for (const auto& v : schema::values(r))
            out += "," + (v.kind == schema::Value::Kind::Int ? std::to_string(v.i) : quote(v.s));
        out += "\r\n";
    }
    return out;
}

std::string formatJson(const std::vector<Record>& rows)
{
    nlohmann::json list = nlohmann::json::array();
    const auto& names = schema::columns();
    for (const Record& r : rows) {
        nlohmann::json j = nlohmann::json::object();
        j["started_utc"] = utcText(r.startedMs);
        j["ended_utc"] = utcText(r.endedMs);
        const auto values = schema::values(r);
        for (std::size_t i = 0; i < names.size(); ++i) {
            // NULL values, meaning empty texts and unknown numbers, become JSON null rather than
            // "" or -1.
            if (values[i].kind == schema::Value::Kind::Int)
                j[names[i]] = values[i].i;
            else if (values[i].kind == schema::Value::Kind::Text)
                j[names[i]] = values[i].s;
            else
                j[names[i]] = nullptr;
        }
        list.push_back(std::move(j));
    }
    // The replace handler writes U+FFFD for bytes that are not valid UTF-8 instead of throwing.
    return list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace tolvan::history
