#include "tests/file_safety/format_adapters.h"

#include <algorithm>

#include "engine_v1/library.h"
#include "engine_v2/library.h"
#include "engine_v3/container_format.h"
#include "engine_v3/library.h"
#include "tests/engine_v1/legacy_assembly.h"
#include "tests/engine_v2/engine_assembly.h"

namespace qxv::file_safety {
namespace {

namespace fs = std::filesystem;
using qxv::testing::HostileSandbox;

// --- The legacy format ---------------------------------------------------------

class LegacyImages : public HostileImages {
public:
    explicit LegacyImages(const HostileSandbox& sandbox) : genuine_(QVTRLibV1::test::MakeGenuine(sandbox)) {}
    Bytes Genuine() override { return genuine_.bytes; }
    Bytes Renamed(const Renames& names) override
    {
        const auto rename = [&](std::vector<QVTRLibV1::DirectoryEntry>& entries) {
            for (const auto& [index, name] : names) entries.at(index).name = name;  // ASCII: its own 932 form
        };
        return QVTRLibV1::test::Assemble(genuine_, {.entries = rename});
    }

private:
    QVTRLibV1::test::Genuine genuine_;
};

class LegacyAdapter : public FormatAdapter {
public:
    AnyService NewService() const override
    {
        return std::make_unique<QVTRLibV1::JobService>(QVTRLibV1::kIdentity, std::make_unique<QVTRLibV1::Engine>());
    }
    std::unique_ptr<HostileImages> HostileImagesOf(const HostileSandbox& sandbox) const override
    {
        return std::make_unique<LegacyImages>(sandbox);
    }
    bool KeepsFolderTimes() const override { return false; }
    bool AnnouncesFolders() const override { return false; }
};

// --- The current format --------------------------------------------------------

class CurrentImages : public HostileImages {
public:
    explicit CurrentImages(const HostileSandbox& sandbox) : genuine_(QVTRLibV2::e2e::MakeGenuine(sandbox, false)) {}
    Bytes Genuine() override { return genuine_.bytes; }
    Bytes Renamed(const Renames& names) override
    {
        const auto rename = [&](std::vector<QVTRLibV2::DirectoryEntry>& entries) {
            for (const auto& [index, name] : names) entries.at(index).name = std::u16string(name.begin(), name.end());
        };
        return QVTRLibV2::e2e::Assemble(genuine_, {.entries = rename});
    }

private:
    QVTRLibV2::e2e::Genuine genuine_;
};

class CurrentAdapter : public FormatAdapter {
public:
    AnyService NewService() const override
    {
        return std::make_unique<QVTRLibV2::JobService>(QVTRLibV2::kIdentity, std::make_unique<QVTRLibV2::Engine>());
    }
    std::unique_ptr<HostileImages> HostileImagesOf(const HostileSandbox& sandbox) const override
    {
        return std::make_unique<CurrentImages>(sandbox);
    }
};

// --- The third format ----------------------------------------------------------

// The least cost a writer may choose: every test job derives the password key.
engine_v3::WriterOptions CheapestCost() { return {engine_v3::kWriterMinimumCost, std::nullopt}; }

// The third format's index is sealed under the data key, which the password
// opens: a renamed index is sealed again, and the streams, bound to their
// entry's number and not its name, stay as they were.
class ThirdImages : public HostileImages {
public:
    explicit ThirdImages(const HostileSandbox& sandbox)
    {
        engine_v3::JobService service(engine_v3::kIdentity, std::make_unique<engine_v3::Engine>(CheapestCost()));
        const fs::path container = sandbox.Genuine("g.v3");
        std::u16string job = u"a -p\"pw\" \"" + container.u16string() + u"\"";
        for (const fs::path& input : sandbox.Inputs()) job += u" \"" + input.u16string() + u"\"";
        service.Execute(0, job);
        EXPECT_EQ(service.LastResult(), qxv::testing::kOk);
        bytes_ = qxv::testing::ReadBytes(container);
    }
    Bytes Genuine() override { return bytes_; }
    Bytes Renamed(const Renames& names) override
    {
        engine_v3::ContainerKeys keys;
        keys.passwordUtf8 = "pw";
        engine_v3::OpenedContainer opened = engine_v3::OpenContainerImage(bytes_, keys);
        uint64_t dataEnd = opened.header.Length();
        for (const engine_v3::IndexEntry& entry : opened.entries)
            if (!entry.folder)
                dataEnd = std::max(dataEnd, entry.dataOffset + engine_v3::SealedLength(entry.streamLength));
        for (const auto& [index, name] : names) opened.entries.at(index).name = name;
        const auto key = opened.dataKey.View();
        Bytes out(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(dataEnd));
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
    bool ChecksStoredData() const override { return true; }
    bool KeepsPermissionBits() const override { return true; }
    bool HoldsANameOnce() const override { return true; }
};

const LegacyAdapter kLegacy;
const CurrentAdapter kCurrent;
const ThirdAdapter kThird;

}  // namespace

const FormatAdapter* AdapterOf(const formats::FormatDescription& format)
{
    switch (format.id) {
    case 1: return &kLegacy;
    case 2: return &kCurrent;
    case 3: return &kThird;
    default: return nullptr;
    }
}

}  // namespace qxv::file_safety
