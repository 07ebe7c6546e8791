// Hostile containers every format must meet the same way, run over the format
// registry: entry names that climb out of the output folder or name nothing,
// a name twice in one folder, links planted where output goes, and containers
// cut short. Each format's adapter (format_adapters.cpp) makes these from a
// genuine container of the hostile sandbox's tree; byte-level damage of one
// format stays in its own test folder.
#include <map>
#include <memory>
#include <string>

#include "container/text_width.h"
#include "formats/registry.h"
#include "platform/text_encoding.h"
#include "tests/file_safety/format_adapters.h"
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

// A decryption through the format's own job service, as the programs run it.
Decrypted DecryptWith(const FormatDescription& format, const fs::path& containerPath, const fs::path& out,
                      container::pipeline::ThreadBudget threads)
{
    fs::create_directories(out);
    const std::u16string job =
        u"e -p\"pw\" -ao1 -edo0 -edir\"" + out.u16string() + u"\" \"" + containerPath.u16string() + u"\"";
    return format.Visit([&](const auto& calls) {
        using String = formats::TextOf<decltype(calls)>;
        auto& service = calls.service();
        service.SetJobThreads(threads);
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
    void SetUp() override { ASSERT_NE(adapter_, nullptr) << "no suite adapter for " << GetParam()->name; }

    void Expect(const Bytes& container, ResultPair expected, const Renames& names = {},
                const std::optional<HostileSandbox::Tree>& restored = std::nullopt,
                const HostileSandbox::Plant& plant = {})
    {
        const DecryptInto decrypt = [this](const fs::path& containerPath, const fs::path& out,
                                           container::pipeline::ThreadBudget threads) {
            return DecryptWith(*GetParam(), containerPath, out, threads);
        };
        sandbox_.ExpectContained(container, expected, decrypt, ClaimedAfter(names), restored, plant);
    }

    HostileSandbox sandbox_{"hostile-entries", "h.lock"};
    const FormatAdapter* adapter_ = AdapterOf(*GetParam());
    std::unique_ptr<HostileImages> images_ = adapter_ ? adapter_->HostileImagesOf(sandbox_) : nullptr;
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
// already there (-ao1: replaced); a file and a folder of one name, which no
// disk holds, are damage, as test finds them. The third format's index holds
// a name once in a folder: anything else is damage.
TEST_P(HostileEntries, ANameTwiceInOneFolderWritesNothingOutside)
{
    const struct {
        const char* name;
        Renames names;
        ResultPair whereTheIndexAllowsIt;
    } cases[] = {
        {"two files of one name", {{2, "a.txt"}}, kOk},
        {"a file named as the folder beside it", {{3, "d"}}, kFormatError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Expect(images_->Renamed(c.names), adapter_->HoldsANameOnce() ? kFormatError : c.whereTheIndexAllowsIt, c.names);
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
    // The third format's map of its files is at its end: a cut takes it, and says so.
    const ResultPair cutShort =
        GetParam()->windowsPeer ? kFormatError : ResultPair{jobservice::kResultLibrary, jobservice::kCodeEndMissing};
    for (const size_t cut : {genuine.size() / 3, genuine.size() / 2, genuine.size() - 17, genuine.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Expect(Bytes(genuine.begin(), genuine.begin() + static_cast<std::ptrdiff_t>(cut)), cutShort);
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, HostileEntries, ::testing::ValuesIn(formats::Formats()), FormatName);

}  // namespace
}  // namespace qxv::file_safety
