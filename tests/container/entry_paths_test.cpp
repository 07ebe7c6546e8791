#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "container/output_tree.h"

namespace qxv::container {
namespace {

// Entries as a directory lists them: a folder before its contents.
struct Entry {
    uint64_t id, parent;
    std::string name;
    bool folder;
};

// The path walked from the root each time, as the reference.
std::string PathFromTheTop(const std::map<uint64_t, const Entry*>& folders, const Entry& entry)
{
    std::string path = entry.name;
    for (uint64_t at = entry.parent; at != 0; at = folders.at(at)->parent) path = folders.at(at)->name + "/" + path;
    return "out/" + path;
}

// Each path is built from the one before; whatever the order of the entries
// (depth first, breadth first, back and forth between branches), each comes
// out as walked from the top.
TEST(EntryPaths, EveryOrderGivesThePathFromTheTop)
{
    std::mt19937 random(11);
    for (const char* order : {"chain", "depth first", "breadth first", "random parents"}) {
        SCOPED_TRACE(order);
        std::deque<Entry> entries;
        const std::string kind = order;
        std::vector<uint64_t> folders;
        for (uint64_t id = 1; id <= 400; ++id) {
            uint64_t parent = 0;
            if (kind == "chain") parent = folders.empty() ? 0 : folders.back();
            else if (kind == "depth first")
                parent = folders.empty() ? 0 : folders[folders.size() - 1 - random() % 3 % folders.size()];
            else if (kind == "breadth first") parent = id <= 3 ? 0 : folders[(id - 3) / 3 % folders.size()];
            else parent = random() % 4 == 0 || folders.empty() ? 0 : folders[random() % folders.size()];
            const bool folder = kind == "chain" || random() % 3 != 0;
            entries.push_back({id, parent, (folder ? "d" : "f") + std::to_string(id), folder});
            if (folder) folders.push_back(id);
        }
        std::map<uint64_t, const Entry*> known;
        EntryPaths<std::string> paths("out");
        for (const Entry& entry : entries) {
            ASSERT_EQ(paths.PathOf(entry.parent, entry.name), PathFromTheTop(known, entry)) << entry.id;
            if (entry.folder) {
                paths.AddFolder(entry.id, entry.parent, entry.name);
                known[entry.id] = &entry;
            }
        }
    }
}

}  // namespace
}  // namespace qxv::container
