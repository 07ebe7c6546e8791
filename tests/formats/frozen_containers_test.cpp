// Containers written once and checked in (tests/data/formatN), each beside a
// manifest of the tree it holds: every format's reader must still list, test
// and restore them exactly. A change that breaks one changed the format.
// tests/data/make-frozen-containers.py says how they were made; nothing here
// writes them again.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "container/text_width.h"
#include "engine_v3/container_format.h"
#include "formats/registry.h"
#include "platform/file_time.h"
#include "platform/text_encoding.h"
#include "tests/support/container_files.h"
#include "tests/support/temp_folder.h"

namespace qxv::formats {
namespace {

namespace fs = std::filesystem;
using namespace qxv::testing;

// One manifest line in text form. Restored() builds the same form from a restored tree, so the two
// compare field by field.
struct ManifestEntry {
    bool folder = false;
    uint64_t size = 0;
    std::string mtime;   // seconds.nanoseconds since 1970, or "-"
    std::string mode;    // octal permission bits, or "r"/"w" where only read-only is kept
    std::string sha256;  // "-" for a folder
};

// Everything one manifest records about the container beside it.
struct Vector {
    fs::path container;
    uint32_t format = 0;
    std::string password;  // UTF-8; empty: none
    std::string userKey;   // hex; empty: none
    std::string comment;
    bool compressed = false;
    bool salvage = false;                          // cut short: only a salvage restores it
    std::string lost;                              // the file the cut went through
    std::map<std::string, ManifestEntry> entries;  // by path, '/' between names
};

// Tab-separated fields; an empty field between two tabs is kept, but a trailing tab adds no field.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

Vector ReadVector(const fs::path& manifest)
{
    Vector vector;
    // The container has the manifest's stem with a ".lock" extension, so format3/a.manifest pairs
    // with format3/a.lock.
    vector.container = fs::path(manifest).replace_extension(".lock");
    std::ifstream in(manifest);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = Fields(line);
        // Lines are picked by their first field. A line with the wrong field count is ignored, and
        // a key that repeats overwrites its earlier value.
        if (f.size() == 2 && f[0] == "format") vector.format = static_cast<uint32_t>(std::stoul(f[1]));
        if (f.size() == 2 && f[0] == "password") vector.password = f[1];
        if (f.size() == 2 && f[0] == "user-key") vector.userKey = f[1];
        if (f.size() == 2 && f[0] == "comment") vector.comment = f[1];
        if (f.size() == 2 && f[0] == "compressed") vector.compressed = f[1] == "yes";
        if (f.size() == 2 && f[0] == "salvage") vector.salvage = f[1] == "yes";
        if (f.size() == 2 && f[0] == "lost") vector.lost = f[1];
        // Fields are: "entry", kind ("d" for a folder), path, size, mtime, mode, sha256.
        if (f.size() == 7 && f[0] == "entry") vector.entries[f[2]] = {f[1] == "d", std::stoull(f[3]), f[4], f[5], f[6]};
    }
    return vector;
}

// Every vector under tests/data, in a stable order.
void ForEachVector(const std::function<void(const Vector&)>& body)
{
    std::vector<fs::path> manifests;
    for (const auto& entry : fs::recursive_directory_iterator(QXV_FROZEN_DIR))
        if (entry.path().extension() == ".manifest") manifests.push_back(entry.path());
    // The directory walk's order is unspecified, so the manifests are sorted to keep failures in
    // the same order from run to run.
    std::sort(manifests.begin(), manifests.end());
    // This assertion stops an empty or misplaced data directory from passing with no vectors run.
    // ASSERT here and below returns from ForEachVector, skipping any later vectors.
    ASSERT_GE(manifests.size(), 5u) << "the frozen containers are missing";
    for (const fs::path& manifest : manifests) {
        SCOPED_TRACE(manifest.lexically_relative(QXV_FROZEN_DIR).string());
        const Vector vector = ReadVector(manifest);
        ASSERT_NE(vector.format, 0u);
        ASSERT_FALSE(vector.entries.empty());
        body(vector);
    }
}

// Lowercase hex, high nibble first, so the byte 0xa5 gives "a5" and the whole digest gives 64
// characters.
std::string Sha256(const Bytes& bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : digest) text += {kHex[b >> 4], kHex[b & 15]};
    return text;
}

std::string UnixTime(int64_t seconds, uint32_t nanoseconds)
{
    char text[40];
    // The nanoseconds are padded to nine digits, so 5 s and 42 ns print as "5.000000042", matching
    // the manifest's text.
    std::snprintf(text, sizeof text, "%lld.%09u", static_cast<long long>(seconds), nanoseconds);
    return text;
}

std::string ModeOf(const struct stat& st, const std::string& expected)
{
    // Where the manifest keeps only "r" or "w", only the owner-write bit is compared.
    if (expected == "r" || expected == "w") return (st.st_mode & S_IWUSR) != 0 ? "w" : "r";
    std::ostringstream octal;
    // Includes the setuid, setgid and sticky bits, printed in octal without a leading zero: 0644
    // gives "644".
    octal << std::oct << (st.st_mode & 07777);
    return octal.str();
}

// What a restored tree holds, in the manifest's terms.
std::map<std::string, ManifestEntry> Restored(const fs::path& root, const Vector& vector)
{
    std::map<std::string, ManifestEntry> found;
    // Folders are listed as entries too. lstat does not follow a symlink.
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string path = item.path().lexically_relative(root).string();
        struct stat st {};
        EXPECT_EQ(::lstat(item.path().c_str(), &st), 0);
        const auto expected = vector.entries.find(path);
        ManifestEntry entry;
        entry.folder = S_ISDIR(st.st_mode);
        entry.size = entry.folder ? 0 : static_cast<uint64_t>(st.st_size);
        // A path missing from the manifest keeps its real time, so it still shows up as a
        // mismatch. An mtime of "-" in the manifest means the time is not compared.
        const bool timeKept = expected == vector.entries.end() || expected->second.mtime != "-";
        entry.mtime = timeKept ? UnixTime(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)) : "-";
        // Expecting "0" for an unknown path forces the full octal form.
        entry.mode = ModeOf(st, expected == vector.entries.end() ? "0" : expected->second.mode);
        entry.sha256 = entry.folder ? "-" : Sha256(ReadBytes(item.path()));
        found[path] = entry;
    }
    return found;
}

// Needed so that EXPECT_EQ can compare whole maps; the PrintTo overloads make gtest's mismatch
// output readable.
bool operator==(const ManifestEntry& a, const ManifestEntry& b)
{
    return a.folder == b.folder && a.size == b.size && a.mtime == b.mtime && a.mode == b.mode && a.sha256 == b.sha256;
}
void PrintTo(const ManifestEntry& e, std::ostream* os)
{
    *os << (e.folder ? "folder" : "file") << " " << e.size << " " << e.mtime << " " << e.mode << " " << e.sha256;
}

// The listing's view of an entry: what needs no file written.
struct Listed {
    bool folder;
    uint64_t size;
    std::string mtime;
    bool readOnly;
    friend bool operator==(const Listed&, const Listed&) = default;
};
void PrintTo(const Listed& e, std::ostream* os)
{
    *os << (e.folder ? "folder" : "file") << " " << e.size << " " << e.mtime << (e.readOnly ? " read-only" : "");
}

std::map<std::string, Listed> ListedFromManifest(const Vector& vector)
{
    std::map<std::string, Listed> listed;
    for (const auto& [path, e] : vector.entries) {
        // "r" means read-only and "w" means writable. Any other mode is parsed as octal and is
        // read-only when the owner-write bit 0200 is clear: "444" gives true, "644" gives false.
        const bool readOnly = e.mode == "r" || (e.mode != "w" && (std::stoul(e.mode, nullptr, 8) & 0200) == 0);
        listed[path] = {e.folder, e.size, e.mtime, readOnly};
    }
    return listed;
}

std::map<std::string, Listed> ListedFromInventory(const jobservice::ContainerInventory& inventory, const Vector& vector)
{
    std::map<std::string, Listed> listed;
    for (size_t i = 0; i < inventory.entries.size(); ++i) {
        const auto& entry = inventory.entries[i];
        const std::string path = platform::Utf8FromUtf16(inventory.PathOf(i));
        const platform::FileTime& written = entry.record.lastWriteTime;
        const auto expected = vector.entries.find(path);
        const bool timeKept = expected == vector.entries.end() || expected->second.mtime != "-";
        listed[path] = {
            entry.folder, entry.size,
            timeKept ? UnixTime(written.seconds - platform::kFileTimeEpochOffsetSeconds, written.nanoseconds) : "-",
            (entry.record.attributes & 0x01) != 0};
    }
    return listed;
}

// Through the registry, as the programs open them: the header names the
// format, the records need no key, the password lists, tests and restores.
TEST(FrozenContainers, OpenAsTheyDidWhenTheyWereMade)
{
    ForEachVector([](const Vector& vector) {
        // Detection reads only the file, so the format has to be named by the container's own
        // header.
        const Detection detected = DetectFormat(vector.container.u16string());
        ASSERT_NE(detected.format, nullptr);
        EXPECT_EQ(detected.format->id, vector.format);
        detected.format->Visit([&](const auto& calls) {
            using String = TextOf<decltype(calls)>;
            auto& service = calls.service();
            const String path = container::FromUtf16<String>(vector.container.u16string());
            const String password = container::FromUtf16<String>(*platform::Utf16FromUtf8(vector.password));

            jobservice::ContainerInventory records;
            // The records depth is asked for with no password and no key, so it must succeed from
            // the header records alone; 1 means success.
            ASSERT_EQ(calls.takeInventory(service, path, {}, {}, jobservice::InventoryDepth::kRecords, records), 1);
            EXPECT_EQ(records.formatVersion, vector.format);
            EXPECT_EQ(platform::Utf8FromUtf16(records.comment), vector.comment);
            EXPECT_EQ(records.passwordKey, !vector.password.empty());
            EXPECT_EQ(records.userKeyRecords, vector.userKey.empty() ? 0u : 1u);
            // This return leaves only the lambda, so the next vector still runs.
            if (vector.password.empty()) return;  // a key-only container: below
            if (vector.salvage) {
                // Cut short: a salvage gives back the whole files and names the one the cut went through.
                TempFolder out("frozen");
                // This job differs from the normal restore further down only by "-sv".
                const std::u16string job = u"e -p\"" + *platform::Utf16FromUtf8(vector.password) +
                                           u"\" -ao1 -edo0 -sv -edir\"" + out.Path().u16string() + u"\" \"" +
                                           vector.container.u16string() + u"\"";
                service.Execute(0, container::FromUtf16<String>(job));
                // The overall result is a format error, yet the tree must still equal the
                // manifest, which lists only the whole files.
                EXPECT_EQ(service.LastResult(), kFormatError);
                EXPECT_EQ(Restored(out.Path(), vector), vector.entries);
                const container::UnrestoredEntries unrestored = service.LastUnrestored();
                // Exactly two records are expected: the file the cut went through, named by its
                // output path, and a marker that the walk stopped at the cut.
                ASSERT_EQ(unrestored.size(), 2u);
                EXPECT_EQ(unrestored[0].path, (out.Path() / vector.lost).u16string());
                EXPECT_EQ(unrestored[1].reason, container::UnrestoredReason::kWalkStoppedAtCut);
                return;
            }

            jobservice::ContainerInventory listing;
            // Listing at entry depth is compared with the manifest without writing any file.
            ASSERT_EQ(calls.takeInventory(service, path, password, {}, jobservice::InventoryDepth::kEntries, listing),
                      1)
                << service.LastResult().kind << "," << service.LastResult().code;
            // The compressed flag is optional, so it must be present as well as equal.
            EXPECT_EQ(listing.compressed, std::optional<bool>(vector.compressed));
            EXPECT_EQ(ListedFromInventory(listing, vector), ListedFromManifest(vector));

            jobservice::ContainerInventory tested;
            // A failed test is an EXPECT, so the restore below still runs and can show more.
            EXPECT_EQ(calls.takeInventory(service, path, password, {}, jobservice::InventoryDepth::kTest, tested), 1)
                << service.LastResult().kind << "," << service.LastResult().code;

            TempFolder out("frozen");
            const std::u16string job = u"e -p\"" + *platform::Utf16FromUtf8(vector.password) +
                                       u"\" -ao1 -edo0 -edir\"" + out.Path().u16string() + u"\" \"" +
                                       vector.container.u16string() + u"\"";
            service.Execute(0, container::FromUtf16<String>(job));
            // ASSERT here because comparing the tree after a failed restore would only add noise.
            ASSERT_EQ(service.LastResult(), kOk);
            EXPECT_EQ(Restored(out.Path(), vector), vector.entries);
        });
    });
}

// The third format's user-key wrap opens its data key on its own: what the
// index lists, and each stored file's bytes.
TEST(FrozenContainers, AUserKeyOpensTheThirdFormat)
{
    size_t opened = 0;
    ForEachVector([&](const Vector& vector) {
        // Only third-format vectors that carry a user key are opened this way.
        if (vector.format != 3 || vector.userKey.empty()) return;
        ++opened;
        const Bytes image = ReadBytes(vector.container);
        std::optional<crypto::SecretBytes> key = crypto::ParseUserKey(std::string_view(vector.userKey));
        ASSERT_TRUE(key);
        engine_v3::ContainerKeys keys;
        keys.userKeys.push_back(std::move(*key));
        // Only the user key is given, with no password, so the wrap must open the data key on its
        // own.
        const engine_v3::OpenedContainer container = engine_v3::OpenContainerImage(image, keys);
        std::map<uint32_t, std::string> folders;  // entry number to path
        std::map<std::string, ManifestEntry> found;
        for (size_t i = 0; i < container.entries.size(); ++i) {
            const engine_v3::IndexEntry& entry = container.entries[i];
            // parent is a 1-based entry number and 0 means the root. A folder must come before its
            // children, or at() throws.
            const std::string path = entry.parent == 0 ? entry.name : folders.at(entry.parent) + "/" + entry.name;
            if (entry.folder) folders[static_cast<uint32_t>(i + 1)] = path;
            std::ostringstream mode;
            mode << std::oct << entry.mode;
            const bool stored = entry.compression == engine_v3::Compression::kStored;
            // For compressed files the hash is copied from the manifest, so only stored files'
            // bytes are actually checked.
            found[path] = {entry.folder, entry.size, UnixTime(entry.lastWrite.seconds, entry.lastWrite.nanoseconds),
                           mode.str(),
                           entry.folder ? "-"
                           : stored     ? Sha256(engine_v3::ReadStoredFile(image, container, i))
                                        : vector.entries.at(path).sha256};
            // Every entry's storage must match whether the vector is compressed.
            EXPECT_EQ(stored, !vector.compressed) << path;
        }
        EXPECT_EQ(found, vector.entries);
    });
    // At least two such vectors must exist, so the test cannot pass by skipping all of them.
    EXPECT_GE(opened, 2u);
}

}  // namespace
}  // namespace qxv::formats
