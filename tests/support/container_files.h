#pragma once
// What the engine tests of both formats read and write around a container:
// whole files, times and modes, a listing of a restored tree, and the raw
// top-level records, read with nothing of the engines' own format code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "crypto/secret.h"
#include "jobservice/job_status.h"

namespace qxv::jobservice {
inline void PrintTo(const ResultPair& r, std::ostream* os) { *os << "(" << r.kind << "," << r.code << ")"; }
}  // namespace qxv::jobservice

namespace qxv::testing {

using Bytes = std::vector<uint8_t>;
using jobservice::ResultPair;

inline const ResultPair kOk{jobservice::kResultNone, 0};
inline const ResultPair kFormatError{jobservice::kResultLibrary, jobservice::kCodeEngineError};
inline const ResultPair kCancelled{jobservice::kResultLibrary, jobservice::kCodeCancelled};
inline const ResultPair kUnknown{jobservice::kResultLibrary, jobservice::kCodeUnknown};
inline ResultPair SystemError(int32_t code) { return {jobservice::kResultSystem, code}; }

// The engines' fixed-data-key seam holds the key as a secret.
inline std::optional<crypto::SecretBytes> SecretKey(const std::optional<Bytes>& key)
{
    if (!key) return std::nullopt;
    return crypto::SecretBytes(*key);
}

inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Bytes without pattern, so compression neither shrinks them to nothing nor hides a cut.
inline Bytes Noise(size_t size, uint32_t seed)
{
    Bytes bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

inline Bytes ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline timespec ModifiedTime(const std::filesystem::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

inline void SetModifiedTime(const std::filesystem::path& path, timespec time)
{
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline mode_t Mode(const std::filesystem::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// Every path below root (links not followed) with what it is: "d", "l -> target" or "f <size> <hash>".
inline std::map<std::string, std::string> Listing(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> listing;
    if (!fs::exists(fs::symlink_status(root))) return listing;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_symlink()) {
            listing[name] = "l -> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            listing[name] = "d";
        } else {
            const Bytes bytes = ReadBytes(entry.path());
            uint64_t hash = 1469598103934665603ull;
            for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
            listing[name] = "f " + std::to_string(bytes.size()) + " " + std::to_string(hash);
        }
    }
    return listing;
}

inline uint64_t LittleEndian(const Bytes& bytes, size_t offset, int length)
{
    uint64_t value = 0;
    for (int i = length - 1; i >= 0; --i) value = value << 8 | bytes.at(offset + static_cast<size_t>(i));
    return value;
}

inline void PutLittleEndian(Bytes& bytes, size_t offset, uint64_t value, int length)
{
    for (int i = 0; i < length; ++i) bytes.at(offset + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * i));
}

inline Bytes Slice(const Bytes& bytes, uint64_t offset, uint64_t length)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

struct RawRecord {
    uint64_t offset = 0;
    uint32_t length = 0;
    uint16_t tag = 0;
    Bytes payload;
};

// The top-level records from offset 20 (after the header) up to and including the end record.
inline std::vector<RawRecord> RawRecords(const Bytes& container)
{
    std::vector<RawRecord> records;
    for (uint64_t offset = 20; offset + 6 <= container.size();) {
        RawRecord record;
        record.offset = offset;
        record.length = static_cast<uint32_t>(LittleEndian(container, offset, 4));
        record.tag = static_cast<uint16_t>(LittleEndian(container, offset + 4, 2));
        if (record.length < 6 || offset + record.length > container.size()) break;
        record.payload.assign(container.begin() + static_cast<std::ptrdiff_t>(offset + 6),
                              container.begin() + static_cast<std::ptrdiff_t>(offset + record.length));
        records.push_back(record);
        offset += record.length;
        if (record.tag == 0xFFFF) break;
    }
    return records;
}

}  // namespace qxv::testing
