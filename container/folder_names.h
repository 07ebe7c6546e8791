#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qxv::container {

// Names in folders (a folder by its entry id), held by 32 bits of a hash of
// folder and name in one flat table: "no" is sure, "yes" may be another name
// that shares the bits, which only costs the caller the look it takes when
// unsure. A restore keeps one for every file it makes: four to eight bytes a
// name, where a node of a hash set took forty.
class FolderNames {
public:
    // False when the name, or one sharing its bits, was there already.
    bool Insert(uint64_t folder, const std::u16string& name) { return InsertHash(Hash(folder, name)); }
    // The same for a hash of folder and name the caller made: a keyed one
    // where the names come from someone who could choose them to share bits.
    bool InsertHash(uint64_t hash)
    {
        if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
        return Place(KeyOf(hash));
    }
    bool Contains(uint64_t folder, const std::u16string& name) const
    {
        if (slots_.empty()) return false;
        const uint32_t key = KeyOf(Hash(folder, name));
        for (size_t at = key & Mask();; at = (at + 1) & Mask()) {
            if (slots_[at] == key) return true;
            if (slots_[at] == kFree) return false;
        }
    }
    void Clear()
    {
        slots_.clear();
        count_ = 0;
    }
    size_t Size() const { return count_; }

private:
    static constexpr uint32_t kFree = 0;
    static constexpr size_t kFirstSlots = 64;

    static uint64_t Hash(uint64_t folder, const std::u16string& name)
    {
        return std::hash<std::u16string>{}(name) ^ (std::hash<uint64_t>{}(folder)*0x9E3779B97F4A7C15ull);
    }
    static uint32_t KeyOf(uint64_t hash)
    {
        const auto key = static_cast<uint32_t>(hash ^ (hash >> 32));
        return key == kFree ? 1 : key;
    }
    size_t Mask() const { return slots_.size() - 1; }
    bool Place(uint32_t key)
    {
        for (size_t at = key & Mask();; at = (at + 1) & Mask()) {
            if (slots_[at] == key) return false;
            if (slots_[at] == kFree) {
                slots_[at] = key;
                ++count_;
                return true;
            }
        }
    }
    void Grow()
    {
        const std::vector<uint32_t> old =
            std::exchange(slots_, std::vector<uint32_t>(std::max(kFirstSlots, slots_.size() * 2), kFree));
        count_ = 0;
        for (const uint32_t key : old)
            if (key != kFree) Place(key);
    }

    std::vector<uint32_t> slots_;  // a power of two of them, at most three quarters taken
    size_t count_ = 0;
};

}  // namespace qxv::container
