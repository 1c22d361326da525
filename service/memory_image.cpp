#include "service/memory_image.h"

#include <algorithm>
#include <cstring>

namespace tolvan {

std::vector<ArchiveRecord> memoryImage(const std::vector<ArchiveRecord>& records)
{
    struct Span {
        long begin;
        long end;
    };
    std::vector<Span> spans;
    for (const ArchiveRecord& r : records)
        if (!r.data.empty())
            spans.push_back({r.address, r.address + static_cast<long>(r.data.size())});
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::vector<ArchiveRecord> image;
    for (const Span& s : spans) {
        if (!image.empty() && s.begin <= image.back().address + image.back().length) {
            ArchiveRecord& last = image.back();
            last.length = std::max(last.length, s.end - last.address);
        } else {
            ArchiveRecord r;
            r.address = s.begin;
            r.length = s.end - s.begin;
            image.push_back(r);
        }
    }
    for (ArchiveRecord& r : image)
        r.data.assign(static_cast<std::size_t>(r.length), 0);
    // Records in archive order, so the later one's bytes stay.
    for (const ArchiveRecord& rec : records) {
        if (rec.data.empty())
            continue;
        auto it = std::upper_bound(image.begin(), image.end(), rec.address,
                                   [](long address, const ArchiveRecord& r) { return address < r.address; });
        ArchiveRecord& into = *(it - 1);
        std::memcpy(into.data.data() + (rec.address - into.address), rec.data.data(), rec.data.size());
    }
    return image;
}

long imageBytes(const std::vector<ArchiveRecord>& image)
{
    long n = 0;
    for (const ArchiveRecord& r : image)
        n += static_cast<long>(r.data.size());
    return n;
}

std::vector<DiffRange> differences(const std::vector<ArchiveRecord>& want, const std::vector<ArchiveRecord>& read)
{
    std::vector<DiffRange> out;
    for (std::size_t i = 0; i < want.size() && i < read.size(); ++i) {
        const auto& w = want[i].data;
        const auto& g = read[i].data;
        const std::size_t n = std::min(w.size(), g.size());
        for (std::size_t k = 0; k < n;) {
            if (w[k] == g[k]) {
                ++k;
                continue;
            }
            DiffRange d;
            d.address = want[i].address + static_cast<long>(k);
            for (; k < n && w[k] != g[k]; ++k) {
                d.radio.push_back(g[k]);
                d.archive.push_back(w[k]);
            }
            out.push_back(std::move(d));
        }
    }
    return out;
}

int recordAt(const std::vector<ArchiveRecord>& records, long address)
{
    for (std::size_t i = records.size(); i-- > 0;) {
        const ArchiveRecord& r = records[i];
        if (address >= r.address && address < r.address + static_cast<long>(r.data.size()))
            return static_cast<int>(i + 1);
    }
    return 0;
}

}  // namespace tolvan
