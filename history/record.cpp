/*
 * Supplies the clock, row ids and UTC texts for history records: the current time in milliseconds
 * since 1970, a 32-digit hex id from 16 kernel random bytes, and an ISO-8601 UTC text with
 * milliseconds.
 */
#include "history/record.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <sys/random.h>

namespace tolvan::history {

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string newRecordId()
{
    // From the kernel, not a generator seeded per process: two processes
    // started together would draw the same ids.
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked, or fail with EINTR when a signal arrives, so
    // the loop keeps asking until all 16 bytes are filled; any other error throws.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char b : bytes) {
        id += kDigits[b >> 4];
        id += kDigits[b & 0xF];
    }
    return id;
}

std::string utcText(std::int64_t ms)
{
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    // Division truncates toward zero, so a negative time borrows a second: -1 ms gives seconds -1
    // and rest 999, i.e. 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(rest));
    return text;
}

}  // namespace tolvan::history
