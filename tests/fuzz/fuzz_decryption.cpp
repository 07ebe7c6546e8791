// Input: flag byte (cipher, compression), u32 directory length, plaintext data
// area. Builds a container that opens with "pw", decrypts it with the
// service, and checks what landed on disk.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine_v2/container_format.h"
#include "engine_v2/library.h"
#include "fuzz_container.h"
#include "fuzz_support.h"
#include "platform/fault_injection.h"
#include "platform/text_encoding.h"

namespace {

namespace fs = std::filesystem;
using namespace QVTRLibV2;
using qxv::fuzz::Violation;

// The container and output names are also handed to CheckOnlyContainerAndOutput, which allows
// nothing else in the scratch folder.
constexpr char kContainerName[] = "c.qxv";
constexpr char kOutputName[] = "out";
constexpr char kRootName[] = "c";  // -edo1: a folder named after the container

// One per output path. maxSize is the largest size among the entries that name the path, and
// entries counts them. entry and exact come from the last such entry.
struct Expected {
    uint64_t maxSize = 0;
    int entries = 0;
    const DirectoryEntry* entry = nullptr;
    bool exact = false;
};

// Relative to the output folder, as bytes on disk: what each file entry may produce.
std::map<std::string, Expected> ExpectedFiles(const qxv::fuzz::BuiltContainer& built)
{
    // folders maps a folder id to its output-relative path. A child listed before its folder finds
    // no parent and is skipped, as is any name that does not convert to bytes.
    std::map<std::string, Expected> files;
    std::map<uint64_t, std::string> folders;
    for (size_t i = 0; i < built.entries.size(); ++i) {
        const DirectoryEntry& entry = built.entries[i];
        const auto name = qxv::platform::FileNameBytesFromUtf16(entry.name);
        // parentId 0 means top level, placed under kRootName. For example, file "a" inside
        // top-level folder "d" becomes "c/d/a".
        const auto parent = entry.parentId == 0 ? folders.end() : folders.find(entry.parentId);
        if (!name || (entry.parentId != 0 && parent == folders.end())) continue;
        const std::string path = (entry.parentId == 0 ? std::string(kRootName) : parent->second) + "/" + *name;
        if (entry.IsFolder()) {
            folders[entry.id] = path;
            continue;
        }
        // Duplicate paths merge here, so the content check later runs only when exactly one entry
        // names the path.
        Expected& expected = files[path];
        expected.maxSize = std::max(expected.maxSize, entry.size);
        ++expected.entries;
        expected.entry = &entry;
        expected.exact = built.dataIsExact[i];
    }
    return files;
}

// Stored data cannot grow in decryption, and shared ranges are refused, so a
// job writes at most the container's size; inflated data at most what the
// entries state.
void CheckBytesWritten(uint64_t written, const qxv::fuzz::BuiltContainer& built, bool compressed)
{
    // Without compression the limit is the whole container's size. With compression it is the sum
    // of the sizes the file entries declare.
    uint64_t limit = built.bytes.size();
    if (compressed) {
        limit = 0;
        for (const DirectoryEntry& entry : built.entries)
            if (!entry.IsFolder()) limit += entry.size;
    }
    if (written > limit) {
        std::fprintf(stderr, "wrote %llu bytes, limit %llu\n", static_cast<unsigned long long>(written),
                     static_cast<unsigned long long>(limit));
        Violation("the decryption wrote more than the container can hold");
    }
}

void CheckOutput(const fs::path& output, const std::vector<qxv::fuzz::TreeItem>& restored,
                 const qxv::fuzz::BuiltContainer& built, bool compressed, bool succeeded)
{
    // With nothing restored there is nothing to compare, whether the job succeeded or not.
    if (restored.empty()) return;
    const auto expected = ExpectedFiles(built);
    for (const qxv::fuzz::TreeItem& item : restored) {
        // The link check comes before the folder check, so no symbolic link is let through as a
        // folder.
        if (S_ISLNK(item.type)) Violation("the decryption made a symbolic link");
        if (S_ISDIR(item.type)) continue;
        if (!S_ISREG(item.type)) Violation("the decryption made something other than files and folders");
        const auto found = expected.find(item.path);
        if (found == expected.end()) {
            std::fprintf(stderr, "unexpected: %s\n", item.path.c_str());
            Violation("the decryption wrote a file no entry names");
        }
        // This size bound holds even when the job failed partway.
        if (item.size > found->second.maxSize) Violation("an output file is larger than its entry says");
        // A stored file with genuine ciphertext comes back as its plaintext.
        if (succeeded && !compressed && found->second.entries == 1 && found->second.exact) {
            const DirectoryEntry& entry = *found->second.entry;
            if (item.size != entry.size) Violation("a restored file has another size than its entry");
            // dataIsExact is set only for a range inside the area, and entry.size is at most its
            // padded stored length, so the slice lies within plainArea.
            const auto start = static_cast<std::ptrdiff_t>(entry.dataOffset - built.areaOffset);
            const Bytes plain(built.plainArea.begin() + start,
                              built.plainArea.begin() + start + static_cast<std::ptrdiff_t>(entry.size));
            if (qxv::fuzz::ReadFile(output / item.path) != plain)
                Violation("a restored file differs from its plaintext");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path scratch = qxv::fuzz::ScratchFolder("decryption");
    static JobService service(kIdentity, std::make_unique<Engine>());
    // The comma expression makes RunJobsOnOneThread run once, on the first input, as the static is
    // initialised.
    [[maybe_unused]] static const bool oneThread = (qxv::fuzz::RunJobsOnOneThread(service), true);
    static const fs::path container = scratch / kContainerName;
    static const fs::path output = scratch / kOutputName;
    // Built once: the container and output paths never change between inputs.
    static const std::u16string job =
        u"e -p\"pw\" -edir\"" + output.u16string() + u"\" -ao1 -edo1 \"" + container.u16string() + u"\"";
    try {
        const qxv::fuzz::BuiltContainer built = qxv::fuzz::BuildContainer(data, size);
        qxv::fuzz::WriteFile(container, built.bytes.data(), built.bytes.size());
        // The output folder is emptied before each run, so the listing shows only this job's
        // files.
        qxv::fuzz::FreshFolder(output);
        // Bytes are counted only while counter is alive, which covers the Execute call and the
        // check that reads it.
        qxv::platform::FaultInjection counter;  // no faults: counts the bytes put on disk
        const int32_t result = service.Execute(0, job);
        // An empty input falls back to flag 0, as in BuildContainer, so compression is read the
        // same way it was built.
        const bool compressed = qxv::fuzz::CompressedOfFlag(size > 0 ? data[0] : 0);
        CheckBytesWritten(counter.BytesWritten(), built, compressed);
        const std::vector<qxv::fuzz::TreeItem> restored = qxv::fuzz::ListTree(output);
        qxv::fuzz::CheckNoTemporaryFiles(restored);
        qxv::fuzz::CheckOnlyContainerAndOutput(scratch, kContainerName, kOutputName);
        // A result of 0 is taken as success, which alone enables the exact plaintext comparison.
        CheckOutput(output, restored, built, compressed, result == 0);
        qxv::fuzz::RemoveListed(output, restored);
    } catch (...) {
        Violation("exception escaped");
    }
    return 0;
}
