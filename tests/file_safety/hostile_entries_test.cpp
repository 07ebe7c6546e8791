// Hostile containers every format must meet the same way, run over the format
// registry: entry names that climb out of the output folder or name nothing,
// a name twice in one folder, links planted where output goes, and containers
// cut short. Each format's tests make these from a genuine container of the
// hostile sandbox's tree; byte-level damage of one format stays in its own
// test folder.
#include <map>
#include <memory>
#include <string>

#include "container/text_width.h"
#include "engine_v3/container_format.h"
#include "engine_v3/library.h"
#include "formats/registry.h"
#include "platform/text_encoding.h"
#include "tests/engine_v1/legacy_assembly.h"
#include "tests/engine_v2/engine_assembly.h"
#include "tests/support/hostile_sandbox.h"

namespace qxv::file_safety {
namespace {

namespace fs = std::filesystem;
using namespace qxv::testing;
using formats::FormatDescription;

// The genuine container's entries in the order every writer stores them.
struct SandboxEntry {
    std::string name;
    uint64_t size;
};
const SandboxEntry kEntries[] = {{"d", 0}, {"a.txt", 3000}, {"b.txt", 100}, {"t.txt", 500}};

// New names by entry index (into kEntries), UTF-8.
using Renames = std::map<size_t, std::string>;

// One format's way to make hostile containers of the sandbox's tree.
class HostileImages {
public:
    virtual ~HostileImages() = default;
    virtual Bytes Genuine() = 0;
    // The genuine container with entries renamed, sound in every other way.
    virtual Bytes Renamed(const Renames& names) = 0;
    // Whether a container with a name twice in one folder is damaged.
    virtual bool HoldsANameOnce() const { return false; }
};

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

// The third format's index is sealed under the data key, which the password
// opens: a renamed index is sealed again, and the streams, bound to their
// entry's number and not its name, stay as they were.
class ThirdImages : public HostileImages {
public:
    explicit ThirdImages(const HostileSandbox& sandbox)
    {
        engine_v3::JobService service(
            engine_v3::kIdentity,
            std::make_unique<engine_v3::Engine>(engine_v3::WriterOptions{engine_v3::kWriterMinimumCost, std::nullopt}));
        const fs::path container = sandbox.Genuine("g.v3");
        std::u16string job = u"a -p\"pw\" \"" + container.u16string() + u"\"";
        for (const fs::path& input : sandbox.Inputs()) job += u" \"" + input.u16string() + u"\"";
        service.Execute(0, job);
        EXPECT_EQ(service.LastResult(), kOk);
        bytes_ = ReadBytes(container);
    }
    Bytes Genuine() override { return bytes_; }
    bool HoldsANameOnce() const override { return true; }
    Bytes Renamed(const Renames& names) override
    {
        engine_v3::OpenedContainer opened =
            engine_v3::OpenContainerImage(bytes_, {.passwordUtf8 = "pw", .userKeys = {}});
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

std::unique_ptr<HostileImages> ImagesOf(const FormatDescription& format, const HostileSandbox& sandbox)
{
    switch (format.id) {
    case 1: return std::make_unique<LegacyImages>(sandbox);
    case 2: return std::make_unique<CurrentImages>(sandbox);
    case 3: return std::make_unique<ThirdImages>(sandbox);
    default: return nullptr;
    }
}

// A decryption through the format's own job service, as the programs run it.
Decrypted DecryptWith(const FormatDescription& format, const fs::path& containerPath, const fs::path& out)
{
    fs::create_directories(out);
    const std::u16string job =
        u"e -p\"pw\" -ao1 -edo0 -edir\"" + out.u16string() + u"\" \"" + containerPath.u16string() + u"\"";
    return format.Visit([&](const auto& calls) {
        using String = formats::TextOf<decltype(calls)>;
        auto& service = calls.service();
        service.Execute(0, container::FromUtf16<String>(job));
        return Decrypted{service.LastResult(), platform::Utf8FromUtf16(container::ToUtf16(service.LastErrorText())),
                         service.LastUnrestored()};
    });
}

// The most bytes the entries of a name claim, once renamed.
ClaimedSize ClaimedAfter(const Renames& names)
{
    return [names](const fs::path& name) {
        std::optional<uint64_t> limit;
        for (size_t i = 0; i < std::size(kEntries); ++i) {
            const auto renamed = names.find(i);
            if ((renamed == names.end() ? kEntries[i].name : renamed->second) == name.string())
                limit = std::max(limit.value_or(0), kEntries[i].size);
        }
        return limit;
    };
}

std::string FormatName(const ::testing::TestParamInfo<const FormatDescription*>& info)
{
    return std::string(info.param->name);
}

class HostileEntries : public ::testing::TestWithParam<const FormatDescription*> {
protected:
    void SetUp() override { ASSERT_NE(images_, nullptr) << "no hostile images for " << GetParam()->name; }

    void Expect(const Bytes& container, ResultPair expected, const Renames& names = {},
                const std::optional<HostileSandbox::Tree>& restored = std::nullopt,
                const HostileSandbox::Plant& plant = {})
    {
        const DecryptInto decrypt = [this](const fs::path& containerPath, const fs::path& out) {
            return DecryptWith(*GetParam(), containerPath, out);
        };
        sandbox_.ExpectContained(container, expected, decrypt, ClaimedAfter(names), restored, plant);
    }

    HostileSandbox sandbox_{"hostile-entries", "h.lock"};
    std::unique_ptr<HostileImages> images_ = ImagesOf(*GetParam(), sandbox_);
};

TEST_P(HostileEntries, NamesThatLeaveTheOutputFolderOrNameNothingAreRefused)
{
    const std::string outside = (sandbox_.Root() / "sibling" / "keep.txt").string();
    const struct {
        const char* name;
        Renames names;
    } cases[] = {
        {"folder named ..", {{0, ".."}}},
        {"file named ..", {{3, ".."}}},
        {"file named .", {{3, "."}}},
        {"file named ../../x", {{1, "../../x"}}},
        {"file named a/b", {{3, "a/b"}}},
        {"file named /x", {{1, "/x"}}},
        {"file named by the absolute path of a file outside", {{3, outside}}},
        {"folder named by the absolute path of the folder outside", {{0, (sandbox_.Root() / "sibling").string()}}},
        {"empty name", {{3, ""}}},
        {"name with a zero byte", {{3, std::string("a\0b", 3)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Expect(images_->Renamed(c.names), kFormatError, c.names);
    }
}

// The Windows formats restore both entries, the later one met as any file
// already there (-ao1: replaced); a file cannot replace a folder (5). The
// third format's index holds a name once in a folder: anything else is damage.
TEST_P(HostileEntries, ANameTwiceInOneFolderWritesNothingOutside)
{
    const struct {
        const char* name;
        Renames names;
        ResultPair whereTheIndexAllowsIt;
    } cases[] = {
        {"two files of one name", {{2, "a.txt"}}, kOk},
        {"a file named as the folder beside it", {{3, "d"}}, SystemError(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Expect(images_->Renamed(c.names), images_->HoldsANameOnce() ? kFormatError : c.whereTheIndexAllowsIt, c.names);
    }
}

TEST_P(HostileEntries, LinksPlantedWhereOutputGoesLeadNowhereOutside)
{
    const fs::path sibling = sandbox_.Root() / "sibling";
    SCOPED_TRACE("link to a folder outside where a folder goes");
    Expect(images_->Genuine(), SystemError(5), {}, std::nullopt,
           [&](const fs::path& out) { fs::create_directories(out), fs::create_directory_symlink(sibling, out / "d"); });
    SCOPED_TRACE("link to a file outside where a file goes: replaced");
    Expect(images_->Genuine(), kOk, {}, Listing(sandbox_.Source()), [&](const fs::path& out) {
        fs::create_directories(out), fs::create_symlink(sibling / "keep.txt", out / "t.txt");
    });
}

TEST_P(HostileEntries, AContainerCutShortWritesNothingOutside)
{
    const Bytes genuine = images_->Genuine();
    for (const size_t cut : {genuine.size() / 3, genuine.size() / 2, genuine.size() - 17, genuine.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Expect(Bytes(genuine.begin(), genuine.begin() + static_cast<std::ptrdiff_t>(cut)), kFormatError);
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, HostileEntries, ::testing::ValuesIn(formats::Formats()), FormatName);

}  // namespace
}  // namespace qxv::file_safety
