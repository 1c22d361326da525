#pragma once
// Archives for the flow tests: records of recognisable bytes at chosen addresses.

#include <cstddef>
#include <utility>
#include <vector>

#include "archive/archive_check.h"

namespace tolvan::testing {

inline std::vector<unsigned char> pattern(std::size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 37 + seed * 11 + 5) & 0xFF);
    return v;
}

inline ArchiveCheck archiveOf(std::vector<std::pair<long, std::vector<unsigned char>>> records)
{
    ArchiveCheck a;
    a.ok = true;
    for (auto& [address, data] : records) {
        ArchiveRecord r;
        r.address = address;
        r.length = static_cast<long>(data.size());
        r.data = data;
        a.totalBytes += r.length;
        a.records.push_back(std::move(r));
    }
    return a;
}

}  // namespace tolvan::testing
