/*
 * Works out the memory an archive leaves in the radio and what a write of it must send.
 * memoryImage merges the records' spans into sorted ranges and lays the records over them in
 * archive order; differences and recordAt relate a read of those ranges back to addresses and
 * records. planWrite replays the records over what was read, frame by frame, keeps only frames
 * that change a byte the run leaves for good, and lists the ranges they cover for the read-back.
 * planWrite and rangeOf expect `image` to be memoryImage of the same records, so each record's
 * address falls inside one range.
 */
#include "service/memory_image.h"

#include <algorithm>
#include <cstring>

namespace tolvan {

// Two passes: spans are merged into ranges first, then the ranges are filled. Records with no data
// add no span and no bytes. Example: records at 0x100 (16 bytes) and 0x110 (8 bytes) touch, so
// they become one range at 0x100 of length 24.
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
        // `<=` also joins a span starting right at the last range's end, so no two ranges are
        // adjacent; the max keeps the end when the span lies wholly inside.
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
        // The last range starting at or before the record's address holds the whole record,
        // because the record's own span was merged into it.
        auto it = std::upper_bound(image.begin(), image.end(), rec.address,
                                   [](long address, const ArchiveRecord& r) { return address < r.address; });
        ArchiveRecord& into = *(it - 1);
        std::memcpy(into.data.data() + (rec.address - into.address), rec.data.data(), rec.data.size());
    }
    return image;
}

// Sums data sizes, so over an image each address counts once, unlike a sum over overlapping
// records.
long imageBytes(const std::vector<ArchiveRecord>& image)
{
    long n = 0;
    for (const ArchiveRecord& r : image)
        n += static_cast<long>(r.data.size());
    return n;
}

// Ranges are paired by index and only the shorter length of each pair is compared; each maximal
// run of differing bytes becomes one DiffRange. Example: want 01 02 03 04 at 0x200, read 01 FF FE
// 04 gives one range at 0x201, radio FF FE, archive 02 03.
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
    // Searched from the end so that, where records overlap, the later record, whose bytes stay, is
    // named.
    for (std::size_t i = records.size(); i-- > 0;) {
        const ArchiveRecord& r = records[i];
        if (address >= r.address && address < r.address + static_cast<long>(r.data.size()))
            return static_cast<int>(i + 1);
    }
    return 0;
}

}  // namespace tolvan

namespace tolvan {

namespace {

// The image range holding address (the archive's addresses are all in one).
std::size_t rangeOf(const std::vector<ArchiveRecord>& image, long address)
{
    // The range before the first one starting after address; address must be at or above the first
    // range's start.
    auto it = std::upper_bound(image.begin(), image.end(), address,
                               [](long a, const ArchiveRecord& r) { return a < r.address; });
    return static_cast<std::size_t>(it - image.begin()) - 1;
}

}  // namespace

// A frameBytes of 0 counts as 1. Example: 300 bytes at 128 per frame are (300 + 127) / 128 = 3
// frames; 0 bytes are still 1 frame.
long framesOf(long length, unsigned frameBytes)
{
    const long step = frameBytes > 0 ? frameBytes : 1;
    return length <= 0 ? 1 : (length + step - 1) / step;
}

long framesOf(const std::vector<ArchiveRecord>& records, unsigned frameBytes)
{
    long n = 0;
    for (const ArchiveRecord& r : records)
        n += framesOf(static_cast<long>(r.data.size()), frameBytes);
    return n;
}

WritePlan planWrite(const std::vector<ArchiveRecord>& records, const std::vector<ArchiveRecord>& image,
                    const std::vector<ArchiveRecord>* held, unsigned frameBytes)
{
    const long step = frameBytes > 0 ? frameBytes : 1;
    WritePlan plan;
    plan.frames = framesOf(records, frameBytes);
    plan.runs.resize(records.size());
    // With nothing read to compare with, each record goes out whole and the read-back covers the
    // whole image.
    if (!held) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            const long length = static_cast<long>(records[i].data.size());
            plan.runs[i].push_back({0, length});
            plan.bytesToWrite += length;
        }
        plan.framesToWrite = plan.frames;
        plan.written = image;
        return plan;
    }

    // The radio as it will be, frame by frame, and which record leaves each byte.
    std::vector<std::vector<unsigned char>> radio;
    std::vector<std::vector<std::size_t>> owner;
    for (std::size_t k = 0; k < image.size(); ++k) {
        std::vector<unsigned char> bytes = k < held->size() ? (*held)[k].data : std::vector<unsigned char>();
        // A short read compares as different: such bytes are written.
        if (bytes.size() != image[k].data.size()) {
            bytes = image[k].data;
            for (unsigned char& b : bytes)
                b = static_cast<unsigned char>(~b);
        }
        radio.push_back(std::move(bytes));
        owner.emplace_back(image[k].data.size(), 0);
    }
    // After this loop each byte's owner is the last record writing it, since later records fill
    // over earlier ones; only that record's frame decides whether the byte must be written.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ArchiveRecord& r = records[i];
        if (r.data.empty())
            continue;
        const std::size_t k = rangeOf(image, r.address);
        std::fill_n(owner[k].begin() + (r.address - image[k].address), r.data.size(), i);
    }

    struct Span {
        long begin, end;
    };
    std::vector<Span> spans;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ArchiveRecord& r = records[i];
        const long length = static_cast<long>(r.data.size());
        if (length == 0)
            continue;  // an empty frame leaves nothing
        const std::size_t k = rangeOf(image, r.address);
        const long base = r.address - image[k].address;
        // A frame is sent when at least one of its bytes is owned by this record and the simulated
        // radio does not yet hold the image's byte there; bytes a later record overwrites do not
        // count.
        for (long offset = 0; offset < length; offset += step) {
            const long n = std::min(step, length - offset);
            bool differs = false;
            for (long j = base + offset; j < base + offset + n && !differs; ++j) {
                const auto at = static_cast<std::size_t>(j);
                differs = owner[k][at] == i && radio[k][at] != image[k].data[at];
            }
            if (!differs)
                continue;
            // The simulated radio takes the frame's bytes, so later frames compare against what
            // this one left.
            std::memcpy(radio[k].data() + base + offset, r.data.data() + offset, static_cast<std::size_t>(n));
            std::vector<FrameRun>& runs = plan.runs[i];
            // A frame right after the previous written frame extends its run; a skipped frame
            // starts a new one. Example with 4-byte frames on a 12-byte record: frames 0 and 2
            // sent give runs {0,4} and {8,4}; frames 0 and 1 give {0,8}.
            if (!runs.empty() && runs.back().offset + runs.back().length == offset)
                runs.back().length += n;
            else
                runs.push_back({offset, n});
            ++plan.framesToWrite;
            plan.bytesToWrite += n;
            spans.push_back({r.address + offset, r.address + offset + n});
        }
    }

    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::vector<Span> merged;
    for (const Span& s : spans) {
        if (!merged.empty() && s.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, s.end);
        else
            merged.push_back(s);
    }
    for (const Span& s : merged) {
        const ArchiveRecord& in = image[rangeOf(image, s.begin)];
        ArchiveRecord w;
        w.address = s.begin;
        w.length = s.end - s.begin;
        // The image's bytes, not the record's: where a later record overwrote part of the span,
        // the read-back expects the later bytes.
        const auto from = in.data.begin() + (s.begin - in.address);
        w.data.assign(from, from + w.length);
        plan.written.push_back(std::move(w));
    }
    return plan;
}

}  // namespace tolvan
