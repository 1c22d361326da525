// The Service History window over a store of 100 000 rows: how long it takes
// to open (query, model, first paint) and to show one radio's rows after its
// serial number is typed. Offscreen; prints one JSON object.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include "history/location.h"
#include "history/store.h"
#include "service/ui/history_window.h"

namespace {

// Serials repeat every 1000 rows, so each serial owns 100 rows, which the exit check at the end
// expects.
constexpr int kRows = 100000;
constexpr int kRepeats = 7;
constexpr std::int64_t kStartMs = 1735689600000LL;  // 2025-01-01T00:00Z
// i converts to 64 bits in i * kStepMs, so the products never overflow an int.
constexpr std::int64_t kStepMs = 315360;            // 100 000 rows over a year

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // With 7 runs, this picks the 4th smallest.
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir scratch;
    std::string problem;
    const auto where = tolvan::history::parseLocation(
        "sqlite:" + scratch.filePath(QStringLiteral("history.sqlite")).toStdString(), &problem);
    if (!where) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    {
        auto store = tolvan::history::openStore(*where);
        std::vector<tolvan::history::Record> rows(kRows);
        for (int i = 0; i < kRows; ++i) {
            auto& r = rows[static_cast<std::size_t>(i)];
            char id[40];
            // Zero-padded to 32 hex digits, so each row has a unique id.
            std::snprintf(id, sizeof id, "%032x", i);
            char serial[16];
            // Row 42 gets "TVN0000042", as do rows 1042, 2042 and so on.
            std::snprintf(serial, sizeof serial, "TVN%07d", i % 1000);
            r.id = id;
            r.startedMs = kStartMs + i * kStepMs;
            r.endedMs = r.startedMs + 4000;
            r.host = "bench";
            r.user = "tech";
            r.program = "tolvan";
            r.programVersion = "R01";
            r.device = "/dev/ttyUSB0";
            r.serial = serial;
            r.command = tolvan::history::commandNames()[static_cast<std::size_t>(i % 8)];
            // One row in twenty is marked failed.
            r.outcome = i % 20 == 9 ? tolvan::history::kFailed : tolvan::history::kSucceeded;
        }
        // The store is destroyed at the end of the block, before any window opens.
        store->insert(rows);
    }
    std::vector<double> open;
    std::vector<double> filter;
    std::size_t filtered = 0;
    for (int run = 0; run < kRepeats; ++run) {
        auto start = std::chrono::steady_clock::now();
        // A new window for each run, so every open time includes the query, the model and the
        // first paint that processEvents lets happen.
        tolvan::HistoryWindow window(nullptr, where);
        window.show();
        QApplication::processEvents();
        open.push_back(msSince(start));
        start = std::chrono::steady_clock::now();
        window.serialField()->setText(QStringLiteral("TVN0000042"));
        window.refresh();
        QApplication::processEvents();
        filter.push_back(msSince(start));
        // Only the last run's count is kept.
        filtered = window.model()->rows().size();
    }
    std::printf("{\"rows\": %d, \"repeats\": %d, \"open_ms_median\": %.1f, \"open_ms_max\": %.1f, "
                "\"filter_ms_median\": %.1f, \"filter_ms_max\": %.1f, \"filtered_rows\": %zu}\n",
                kRows, kRepeats, median(open), *std::max_element(open.begin(), open.end()), median(filter),
                *std::max_element(filter.begin(), filter.end()), filtered);
    // A wrong filter result fails the benchmark instead of reporting a fast time.
    return filtered == 100 ? 0 : 1;
}
