/*
 * Builds, for each registered format, what the cross-format file-safety suites need: a fresh job
 * service, genuine and renamed container images, and the flags where its behaviour differs. The
 * two Windows formats share a service template over their library's engine and rebuild renamed
 * containers through their tests' assembly. The third format writes a genuine container with its
 * own engine at the least writer cost, then reseals a renamed index and trailer under the data key
 * while copying the sealed streams unchanged. Its adapter also caches password wrap keys by salt
 * and cost behind a mutex, and AdapterOf maps a registry id to one of three static adapters.
 */
#include "tests/file_safety/format_adapters.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <type_traits>

#include "engine_v1/library.h"
#include "engine_v2/library.h"
#include "engine_v3/container_format.h"
#include "engine_v3/kept_password_key.h"
#include "engine_v3/library.h"
#include "jobservice/format_library.h"
#include "tests/engine_v1/legacy_assembly.h"
#include "tests/engine_v2/engine_assembly.h"

namespace qxv::file_safety {
namespace {

namespace fs = std::filesystem;
using qxv::testing::HostileSandbox;

// --- The two Windows formats ----------------------------------------------------

// A Windows format's genuine container, taken apart and put together again by
// its tests' assembly (Assemble, found beside Parts) with entries renamed.
template <typename Parts, typename Changes>
class AssembledImages : public HostileImages {
public:
    explicit AssembledImages(Parts genuine) : genuine_(std::move(genuine)) {}
    Bytes Genuine() override { return genuine_.bytes; }
    Bytes Renamed(const Renames& names) override
    {
        Changes changes;
        // The lambda holds names by reference, so it is only good for the Assemble call below
        // within this Renamed call; at() throws for an index past the genuine entries.
        changes.entries = [&](auto& entries) {
            for (const auto& [index, name] : names) {
                auto& stored = entries.at(index).name;  // ASCII: the same in every width
                // Builds the stored string type from the name's chars one by one, so a wide entry
                // gets each byte widened; only ASCII names keep their meaning this way.
                stored = std::remove_cvref_t<decltype(stored)>(name.begin(), name.end());
            }
        };
        return Assemble(genuine_, changes);
    }

private:
    Parts genuine_;
};

// A service of the format's library over its engine, as the programs make it.
template <jobservice::LibraryFormat Format>
class LibraryAdapter : public FormatAdapter {
public:
    AnyService NewService() const override
    {
        // Each call makes a new engine and service, so no test shares job state with another.
        return std::make_unique<jobservice::BasicJobService<typename Format::String>>(
            Format::kIdentity, std::make_unique<typename Format::Engine>());
    }
};

class LegacyAdapter : public LibraryAdapter<QVTRLibV1::Format> {
public:
    std::unique_ptr<HostileImages> HostileImagesOf(const HostileSandbox& sandbox) const override
    {
        using namespace QVTRLibV1::test;
        return std::make_unique<AssembledImages<Genuine, Changes>>(MakeGenuine(sandbox));
    }
    bool KeepsFolderTimes() const override { return false; }
    bool AnnouncesFolders() const override { return false; }
    bool AsksAboutFolders() const override { return false; }
};

class CurrentAdapter : public LibraryAdapter<QVTRLibV2::Format> {
public:
    std::unique_ptr<HostileImages> HostileImagesOf(const HostileSandbox& sandbox) const override
    {
        using namespace QVTRLibV2::e2e;
        return std::make_unique<AssembledImages<Genuine, Changes>>(MakeGenuine(sandbox, false));
    }
};

// --- The third format ----------------------------------------------------------

// The least cost a writer may choose: every test job derives the password key.
engine_v3::WriterOptions CheapestCost() { return {engine_v3::kWriterMinimumCost, std::nullopt}; }

// The third format's index is sealed under the data key, which the password
// opens: a renamed index is sealed again, with each entry's record before its
// data, and the streams, bound to their entry's number and not its name, are
// copied as they were.
class ThirdImages : public HostileImages {
public:
    explicit ThirdImages(const HostileSandbox& sandbox)
    {
        engine_v3::JobService service(engine_v3::kIdentity, std::make_unique<engine_v3::Engine>(CheapestCost()));
        const fs::path container = sandbox.Genuine("g.v3");
        // Each input path is quoted separately after the container, e.g. a "pw" "…/g.v3" "…/x"
        // "…/y".
        std::u16string job = u"a -p\"pw\" \"" + container.u16string() + u"\"";
        for (const fs::path& input : sandbox.Inputs()) job += u" \"" + input.u16string() + u"\"";
        service.Execute(0, job);
        // EXPECT_EQ records a failed job but lets construction go on, so bytes_ then holds
        // whatever the container file contains.
        EXPECT_EQ(service.LastResult(), qxv::testing::kOk);
        bytes_ = qxv::testing::ReadBytes(container);
    }
    Bytes Genuine() override { return bytes_; }
    Bytes Renamed(const Renames& names) override
    {
        engine_v3::ContainerKeys keys;
        keys.passwordUtf8 = "pw";
        engine_v3::OpenedContainer opened = engine_v3::OpenContainerImage(bytes_, keys);
        for (const auto& [index, name] : names) opened.entries.at(index).name = name;
        const auto key = opened.dataKey.View();
        // Sealed entry records are written only for header versions that have them; each record
        // comes before its entry's stream.
        const bool records = engine_v3::HasEntryRecords(opened.header.version);
        Bytes out = opened.header.bytes;
        for (size_t i = 0; i < opened.entries.size(); ++i) {
            engine_v3::IndexEntry& entry = opened.entries[i];
            if (records) {
                // Records are bound to the entry's number counting from 1, not its index.
                const Bytes record = engine_v3::SealRecord(entry, i + 1, key);
                out.insert(out.end(), record.begin(), record.end());
            }
            // A folder has no stream, so only its record (if any) is written.
            if (entry.folder) continue;
            const auto stream = bytes_.begin() + static_cast<std::ptrdiff_t>(entry.dataOffset);
            // A new name changes a record's length, so every later stream moves; e.g. a renamed
            // entry one byte shorter shifts each stream after it one byte earlier, and the index
            // must carry the new offset.
            entry.dataOffset = out.size();
            // Copies the sealed size of the stream, not its plain length, since the bytes stay
            // sealed as written.
            out.insert(out.end(), stream,
                       stream + static_cast<std::ptrdiff_t>(engine_v3::SealedLength(entry.streamLength)));
        }
        // The trailer records where the streams end and the index begins, with the index's size.
        const uint64_t dataEnd = out.size();
        const Bytes index = engine_v3::SealIndex(engine_v3::EncodeIndex(opened.entries), opened.header, key);
        out.insert(out.end(), index.begin(), index.end());
        const Bytes trailer = engine_v3::SealTrailer({dataEnd, index.size()}, opened.header, key);
        out.insert(out.end(), trailer.begin(), trailer.end());
        return out;
    }

private:
    Bytes bytes_;
};

class ThirdAdapter : public FormatAdapter {
public:
    AnyService NewService() const override
    {
        return std::make_unique<engine_v3::JobService>(engine_v3::kIdentity,
                                                       std::make_unique<engine_v3::Engine>(CheapestCost()));
    }
    std::unique_ptr<HostileImages> HostileImagesOf(const HostileSandbox& sandbox) const override
    {
        return std::make_unique<ThirdImages>(sandbox);
    }
    void HandOnKeyFor(const fs::path& container) const override
    {
        std::ifstream in(container, std::ios::binary);
        // Clears the stream's flags and seeks to the start on each call, so a short first read
        // does not spoil the second; a short file gives fewer bytes, which the decode may reject.
        const auto readFromStart = [&](size_t length) {
            Bytes bytes(length);
            in.clear();
            in.seekg(0);
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
            bytes.resize(static_cast<size_t>(in.gcount()));
            return bytes;
        };
        engine_v3::Header header;
        try {
            header = engine_v3::DecodeHeader(
                readFromStart(engine_v3::HeaderLength(readFromStart(engine_v3::kHeaderFixedLength))));
        } catch (...) {
            return;  // no whole header: the job fails before it needs a key
        }
        const std::span<const uint8_t> password(reinterpret_cast<const uint8_t*>("pw"), 2);
        // The lock covers lookup and derivation together, so each salt and cost is derived once
        // even with jobs running at once.
        const std::lock_guard lock(keysMutex_);
        Bytes id(header.salt.begin(), header.salt.end());
        // The id is the salt followed by memoryKiB and passes as four little-endian bytes each;
        // e.g. passes 3 adds 03 00 00 00.
        for (const uint32_t part : {header.cost.memoryKiB, header.cost.passes})
            for (int shift = 0; shift < 32; shift += 8) id.push_back(static_cast<uint8_t>(part >> shift));
        auto [at, isNew] = keys_.try_emplace(id);
        if (isNew) at->second = engine_v3::DerivePasswordWrapKey(password, header.salt, header.cost);
        // A clone is handed on so the cache keeps its own copy for later jobs.
        engine_v3::KeepPasswordWrapKey(password, header, at->second.Clone());
    }
    bool ChecksStoredData() const override { return true; }
    bool KeepsPermissionBits() const override { return true; }
    bool HoldsANameOnce() const override { return true; }

private:
    mutable std::mutex keysMutex_;
    // Mutable because HandOnKeyFor is const; entries are never removed.
    mutable std::map<Bytes, crypto::SecretBytes> keys_;  // by salt and cost
};

const LegacyAdapter kLegacy;
const CurrentAdapter kCurrent;
const ThirdAdapter kThird;

}  // namespace

const FormatAdapter* AdapterOf(const formats::FormatDescription& format)
{
    // Only ids 1 to 3 have adapters; any other gets nullptr, which the suites' SetUp reports as a
    // failure.
    switch (format.id) {
    case 1: return &kLegacy;
    case 2: return &kCurrent;
    case 3: return &kThird;
    default: return nullptr;
    }
}

}  // namespace qxv::file_safety
