#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

namespace qxv::container {

// Names in folders (a folder by its entry id), held by a hash of folder and
// name: "no" is sure, "yes" may be another name that shares the hash, which
// only costs the caller the look it takes when unsure.
class FolderNames {
public:
    // False when the name, or one sharing its hash, was there already.
    bool Insert(uint64_t folder, const std::u16string& name) { return keys_.insert(Key(folder, name)).second; }
    bool Contains(uint64_t folder, const std::u16string& name) const { return keys_.contains(Key(folder, name)); }
    void Clear() { keys_.clear(); }

private:
    static size_t Key(uint64_t folder, const std::u16string& name)
    {
        const size_t folderHash = std::hash<uint64_t>{}(folder);
        return std::hash<std::u16string>{}(name) ^ (folderHash * 0x9E3779B97F4A7C15ull);
    }

    std::unordered_set<size_t> keys_;
};

}  // namespace qxv::container
