#pragma once
// What a restored tree must match: every entry's kind, permission bits, last
// write time to the nanosecond, and a file's bytes (as a digest, so that a
// tree of gigabytes is compared without holding it).
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/container_files.h"

namespace qxv::testing {

struct EntrySnapshot {
    bool folder = false;
    uint32_t mode = 0;
    int64_t seconds = 0;
    long nanoseconds = 0;
    uint64_t size = 0;
    uint64_t digest = 0;  // FNV-1a of the bytes
    friend bool operator==(const EntrySnapshot&, const EntrySnapshot&) = default;
};

inline void PrintTo(const EntrySnapshot& e, std::ostream* os)
{
    *os << (e.folder ? "folder" : "file") << " mode " << std::oct << e.mode << std::dec << " time " << e.seconds << '.'
        << e.nanoseconds << " size " << e.size << " digest " << e.digest;
}

// Relative path -> entry, below root. Folder times are read after their
// contents, as a restore sets them last.
inline std::map<std::string, EntrySnapshot> SnapshotTree(const std::filesystem::path& root)
{
    std::map<std::string, EntrySnapshot> tree;
    std::vector<char> buffer(1 << 20);
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        struct stat status {};
        if (::lstat(item.path().c_str(), &status) != 0) continue;
        EntrySnapshot entry;
        entry.folder = S_ISDIR(status.st_mode);
        entry.mode = status.st_mode & 07777;
        entry.seconds = status.st_mtim.tv_sec;
        entry.nanoseconds = status.st_mtim.tv_nsec;
        if (!entry.folder) {
            entry.size = static_cast<uint64_t>(status.st_size);
            uint64_t hash = 14695981039346656037ull;
            std::ifstream in(item.path(), std::ios::binary);
            while (in) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                for (std::streamsize i = 0; i < in.gcount(); ++i)
                    hash = (hash ^ static_cast<unsigned char>(buffer[static_cast<size_t>(i)])) * 1099511628211ull;
            }
            entry.digest = hash;
        }
        tree[std::filesystem::relative(item.path(), root).string()] = entry;
    }
    return tree;
}

// Every kind of entry the formats carry: empty files and folders, Unicode
// names, sizes around a chunk and a batch of chunks, unusual permission bits
// and times to the nanosecond, and `smallFiles` small files in one folder.
inline constexpr size_t kKindsOfEntry = 10;  // besides the small files
inline void MakeTreeOfEveryKind(const std::filesystem::path& tree, size_t smallFiles)
{
    namespace fs = std::filesystem;
    fs::create_directories(tree / "空のフォルダ" / "その下も空");
    fs::create_directories(tree / "many");
    WriteBytes(tree / "empty", {});
    WriteBytes(tree / "one byte", {0x42});
    WriteBytes(tree / "a chunk", Noise(64 * 1024, 1));
    WriteBytes(tree / "a chunk and one", Noise(64 * 1024 + 1, 2));
    WriteBytes(tree / "several batches", Noise(5 * 1024 * 1024 + 7, 3));
    WriteBytes(tree / "ファイル 😀 é \"quoted\".txt", Bytes(100000, 'a'));
    WriteBytes(tree / ".hidden", Noise(10, 4));
    for (size_t i = 0; i < smallFiles; ++i)
        WriteBytes(tree / "many" / std::to_string(i), Noise(i % 300, static_cast<uint32_t>(5 + i)));
    ::chmod((tree / "one byte").c_str(), 0400);
    ::chmod((tree / "a chunk").c_str(), 0750);
    ::chmod((tree / "several batches").c_str(), 0600);  // too large to go behind the job
    ::chmod((tree / "空のフォルダ").c_str(), 0700);
    ::chmod((tree / "empty").c_str(), 0604);
    const auto setTimes = [](const fs::path& path, time_t seconds, long nanoseconds) {
        const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    setTimes(tree / "one byte", 946684800, 123456789);  // 2000-01-01, to the nanosecond
    setTimes(tree / "空のフォルダ" / "その下も空", 1234567890, 999999999);
    setTimes(tree / "empty", 4102444800, 1);                    // 2100-01-01
    setTimes(tree / "several batches", 1700000000, 123456789);  // below the 100 ns a FILETIME keeps
    setTimes(tree / ".hidden", 0, 0);                           // the first instant of 1970, not "unknown"
}

}  // namespace qxv::testing
