#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <stdexcept>
#include <vector>

namespace qxv::container {

// A reader's directory entries kept as bytes, each in its reader's own
// packing, one after another in blocks that are filled and never grown: a
// directory of any size costs its entries' bytes and a place each, never a
// second copy while it grows, nor the padding and pointers of a struct and
// a string per entry. The packing lives only in memory, never in a file.
class PackedEntries {
public:
    // Adds the next entry's bytes.
    void Add(std::span<const uint8_t> bytes)
    {
        if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < bytes.size()) {
            blocks_.emplace_back();
            blocks_.back().reserve(std::max(kBlockLength, bytes.size()));
        }
        std::vector<uint8_t>& block = blocks_.back();
        places_.push_back({static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint32_t>(block.size()),
                           static_cast<uint32_t>(bytes.size())});
        block.insert(block.end(), bytes.begin(), bytes.end());
    }
    size_t Size() const { return places_.size(); }
    std::span<const uint8_t> operator[](size_t index) const
    {
        const Place& place = places_.at(index);
        return std::span<const uint8_t>(blocks_[place.block]).subspan(place.start, place.length);
    }
    void Clear()
    {
        places_.clear();
        blocks_.clear();
    }

private:
    static constexpr size_t kBlockLength = 256 * 1024;
    struct Place {
        uint32_t block;
        uint32_t start;
        uint32_t length;  // an entry of a directory is at most a few MiB
    };
    std::deque<Place> places_;
    std::vector<std::vector<uint8_t>> blocks_;
};

// Numbers in a packing take seven bits a byte, so small ones (ids, sizes of
// small files) take a byte or three instead of eight.
inline void PackNumber(std::vector<uint8_t>& out, uint64_t value)
{
    for (; value >= 0x80; value >>= 7) out.push_back(static_cast<uint8_t>(value | 0x80));
    out.push_back(static_cast<uint8_t>(value));
}

// Reads a packing back in the order it was written.
class Unpacker {
public:
    explicit Unpacker(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t Number()
    {
        uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            const uint8_t byte = Take(1)[0];
            value |= uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0) return value;
        }
    }
    std::span<const uint8_t> Take(size_t length)
    {
        // Only a reader's own packing is read here: running out is a fault of the program.
        if (length > bytes_.size()) throw std::logic_error("packed entry read past its end");
        const auto taken = bytes_.first(length);
        bytes_ = bytes_.subspan(length);
        return taken;
    }
    std::span<const uint8_t> Rest() const { return bytes_; }

private:
    std::span<const uint8_t> bytes_;
};

}  // namespace qxv::container
