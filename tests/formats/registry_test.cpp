#include "formats/registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/text_encoding.h"
#include "tests/support/temp_folder.h"

namespace qxv::formats {
namespace {

namespace fs = std::filesystem;
using jobservice::kCodeNotContainer;
using jobservice::kCodeNotRepresentable;
using jobservice::kCodeOtherVersion;
using jobservice::kResultLibrary;
using jobservice::kResultSystem;
using jobservice::ResultPair;

TEST(FormatRegistry, EachFormatIsFoundByItsIdAndNameAndWritesWhatItAdmits)
{
    std::set<uint32_t> ids;
    std::set<std::string_view> names;
    for (const FormatDescription* format : Formats()) {
        SCOPED_TRACE(format->name);
        EXPECT_TRUE(ids.insert(format->id).second);
        EXPECT_TRUE(names.insert(format->name).second);
        EXPECT_EQ(FindFormat(format->id), format);
        EXPECT_EQ(FindFormat(format->name), format);
        // A format with a cipher of its own admits none of the table's.
        if (format->defaultCipher) {
            EXPECT_TRUE(format->admitsCipher(*format->defaultCipher));
        } else {
            EXPECT_TRUE(format->ciphers.empty());
        }
        // Argon2id's default lies within what a writer may choose.
        if (format->kdfCost) {
            EXPECT_TRUE(format->kdfCost->Admits(format->kdfCost->defaultMemoryMiB, format->kdfCost->defaultPasses));
        }
        // The whole rule stays inside the ids the format admits.
        for (const crypto::CipherDescription& cipher : crypto::CipherTable()) {
            for (const int32_t keyLength : cipher.keyLengths) {
                const crypto::CipherParameters p{static_cast<uint32_t>(keyLength),
                                                 static_cast<uint32_t>(cipher.blockLength),
                                                 static_cast<uint32_t>(cipher.id), crypto::MODE_CBC};
                EXPECT_TRUE(!format->admitsCipher(p) || crypto::Admits(format->ciphers, cipher.id)) << cipher.name;
            }
        }
        // The width is what the calls take, whatever the format.
        EXPECT_EQ(format->Width() == TextWidth::kUtf16,
                  std::holds_alternative<FormatCalls<std::u16string>>(format->calls));
        EXPECT_EQ(format->LibraryVersion(), format->id * 100);
    }
    EXPECT_EQ(FindFormat(0), nullptr);
    EXPECT_EQ(FindFormat("newest"), nullptr);
    EXPECT_EQ(CurrentFormat().id, kCurrentFormatId);
    EXPECT_EQ(LegacyFormat().id, kLegacyFormatId);
    EXPECT_EQ(LegacyFormat().Width(), TextWidth::kCodePage932);
}

std::string Header(uint32_t version)
{
    std::string header = "Orvan Vaultine  ";
    for (int i = 0; i < 4; ++i) header += static_cast<char>(version >> (8 * i));
    return header + std::string(8, '\x01');
}

// The third format's magic and version byte, which is what detection reads.
std::string ModernStart(char version) { return std::string("\x89QXVLOCK") + version + std::string(60, '\0'); }

TEST(FormatRegistry, DetectionTriesEachFormatAndReportsTheMostTellingRefusal)
{
    qxv::testing::TempFolder folder("formats");
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder.Path() / fs::u8path(name), std::ios::binary) << bytes;
        return platform::Utf16FromFileNameBytes((folder.Path() / fs::u8path(name)).string());
    };
    struct Case {
        const char* name;
        std::u16string path;
        const FormatDescription* format;
        ResultPair result;
    };
    const Case cases[] = {
        {"current header", write("v2.lock", Header(2)), &CurrentFormat(), {}},
        {"legacy header, after the current format's (1, 2)", write("v1.lock", Header(1)), &LegacyFormat(), {}},
        {"a version none reads", write("v9.lock", Header(9)), nullptr, {kResultLibrary, kCodeOtherVersion}},
        {"third-format header", write("v3.lock", ModernStart(1)), FindFormat(3), {}},
        // Past two formats' "not a container", the third one's word is the one to tell.
        {"third-format header of a newer version",
         write("v3-newer.lock", ModernStart(3)),
         nullptr,
         {kResultLibrary, jobservice::kCodeNewerVersion}},
        {"no signature",
         write("plain.txt", "just text, long enough for a header"),
         nullptr,
         {kResultLibrary, kCodeNotContainer}},
        // The 932 library's "no 932 form" would mislead about a file that is no container at all.
        {"no signature, a name beyond 932",
         write("plain€.txt", "just text, long enough for a header"),
         nullptr,
         {kResultLibrary, kCodeNotContainer}},
        // Past another version, a 932 library's answer says more.
        {"legacy-looking, a name beyond 932",
         write("v1€.lock", Header(1)),
         nullptr,
         {kResultLibrary, kCodeNotRepresentable}},
        {"missing",
         platform::Utf16FromFileNameBytes((folder.Path() / "missing.lock").string()),
         nullptr,
         {kResultSystem, 2}},
    };
    for (const Case& c : cases) {
        const Detection detection = DetectFormat(c.path);
        EXPECT_EQ(detection.format, c.format) << c.name;
        EXPECT_EQ(detection.result, c.result)
            << c.name << ": " << detection.result.kind << ',' << detection.result.code;
    }
}

TEST(FormatRegistry, PayloadsReadAlikeWhateverTheWidth)
{
    const container::BasicProgressInfo<char> narrow{"c\xFF.lock", "\x83\x65\x83\x58\x83\x67.txt", 10, 4, 3, 1};
    const ProgressPayload fromNarrow = LegacyFormat().payloads.progress(container::kNotifyItemStart, &narrow);
    // 932 text as UTF-16; text that is no 932 kept as the file layer keeps stray name bytes.
    EXPECT_EQ(fromNarrow.itemName.View(), u"テスト.txt");
    EXPECT_EQ(fromNarrow.containerPath.View(), platform::Utf16FromFileNameBytes("c\xFF.lock"));
    EXPECT_EQ(fromNarrow.totalBytes, 10u);
    EXPECT_EQ(fromNarrow.itemDoneBytes, 1u);

    // The current reader's records carry the entry in their third text.
    const container::ProgressInfoWide entry{u"c.lock", u"unused", u"a.txt", 0, 10, 4, 3, 1};
    const ProgressPayload fromWide = CurrentFormat().payloads.progress(container::kNotifyEntryBytes, &entry);
    EXPECT_EQ(fromWide.itemName.View(), u"a.txt");
    EXPECT_EQ(fromWide.itemSize, 3u);
    // UTF-16 texts are read where they lie, not copied: a deep tree's every
    // notification names a path as long as the tree is deep.
    EXPECT_EQ(fromWide.itemName.View().data(), entry.entryName);
    EXPECT_EQ(fromWide.containerPath.View().data(), entry.containerPath);
    for (const FormatDescription* format : Formats()) {
        if (format->Width() != TextWidth::kUtf16) continue;
        const container::BasicProgressInfo<char16_t> item{u"c.lock", u"b.txt", 10, 4, 3, 1};
        EXPECT_EQ(format->payloads.progress(container::kNotifyItemStart, &item).itemName.View().data(), item.itemName)
            << format->name;
    }

    const container::BasicOverwriteQuery<char> query{"x.txt", {}, {}};
    const OverwritePayload overwrite = LegacyFormat().payloads.overwrite(&query);
    EXPECT_EQ(overwrite.path, u"x.txt");
    EXPECT_EQ(overwrite.narrowPath, std::optional<std::string>("x.txt"));
    const container::BasicEndInfo<char16_t> end{1, u"c.lock"};
    EXPECT_TRUE(CurrentFormat().payloads.end(&end).success);
}

}  // namespace
}  // namespace qxv::formats
