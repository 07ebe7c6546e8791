// The third format's layout where a reader of its own has to choose: each
// answer docs/format-3.md gives, held against the program.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/key_wrap.h"
#include "crypto/md5.h"
#include "crypto/sodium.h"
#include "engine_v3/container_format.h"
#include "engine_v3/library.h"
#include "formats/registry.h"
#include "platform/identity.h"
#include "tests/support/container_files.h"
#include "tests/support/temp_folder.h"

namespace qxv::engine_v3 {
namespace {

namespace fs = std::filesystem;
using namespace qxv::testing;

const Bytes kUserKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
constexpr char16_t kUserKeyOption[] = u"-u00112233445566778899AABBCCDDEEFF";

std::array<uint8_t, kSaltLength> Salt()
{
    std::array<uint8_t, kSaltLength> salt{};
    salt.fill(0x5A);
    return salt;
}

crypto::SecretBytes DataKey()
{
    crypto::SecretBytes key(kKeyLength);
    crypto::sodium::RandomBytes(std::span(key.data(), key.size()));
    return key;
}

// A container image sealed under kUserKey alone.
Bytes KeyOnlyImage(std::vector<ContainerItem> items, KdfCost cost = kWriterMinimumCost)
{
    const crypto::SecretBytes dataKey = DataKey();
    std::vector<NewWrap> wraps;
    wraps.push_back({WrapKind::kKey, KeyWrapKey(kUserKey, Salt())});
    return WriteContainerImage(MakeHeader(cost, Salt(), "", wraps, dataKey.View()), dataKey.View(), std::move(items));
}

ContainerItem File(std::string name, Bytes content, std::optional<Bytes> packed = std::nullopt)
{
    ContainerItem item;
    item.entry.name = std::move(name);
    item.entry.mode = 0644;
    item.content = std::move(content);
    item.packed = std::move(packed);
    return item;
}

Bytes Zlib(const Bytes& content)
{
    uLongf length = compressBound(static_cast<uLong>(content.size()));
    Bytes packed(length);
    EXPECT_EQ(compress2(packed.data(), &length, content.data(), static_cast<uLong>(content.size()), 9), Z_OK);
    packed.resize(length);
    return packed;
}

std::u16string Quoted(const fs::path& path) { return u"\"" + path.u16string() + u"\""; }

struct Decrypted {
    ResultPair result;
    std::vector<std::string> names;  // what the output folder holds, sorted
    container::UnrestoredEntries unrestored;
};

// Decrypts the image with the options through the job service, into a fresh folder.
Decrypted Decrypt(const TempFolder& root, const Bytes& image, const std::u16string& options = kUserKeyOption)
{
    const fs::path container = root / "c.lock";
    const fs::path out = root / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    WriteBytes(container, image);
    JobService service(kIdentity, std::make_unique<Engine>(WriterOptions{kWriterMinimumCost, std::nullopt}));
    service.Execute(0, u"e " + options + u" -ao1 -edo0 -edir" + Quoted(out) + u" " + Quoted(container));
    Decrypted decrypted{service.LastResult(), {}, service.LastUnrestored()};
    for (const auto& item : fs::recursive_directory_iterator(out))
        decrypted.names.push_back(fs::relative(item.path(), out).string());
    std::sort(decrypted.names.begin(), decrypted.names.end());
    return decrypted;
}

// The machine key is MD5 of the identity in the documented order and forms;
// its 16 bytes are the key a wrap of kind 2 hashes, like a user key's.
TEST(V3Layout, TheMachineKeysBytesAreTheDocumentedDigest)
{
    const platform::MachineIdentity identity = platform::ReadMachineIdentity();
    std::string text;
    const auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) text += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    u32(2);
    u32(identity.majorVersion);
    u32(identity.minorVersion);
    text += identity.productId;
    u32(identity.volumeSerial);
    text += "S-1-22-1-" + std::to_string(getuid());
    if (!identity.adapterAddresses.empty()) {
        std::array<uint8_t, 6> sum{};
        for (const auto& address : identity.adapterAddresses)
            for (size_t i = 0; i < 6; ++i) sum[i] = static_cast<uint8_t>(sum[i] + address[i]);
        char hex[18];
        std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X %02X %02X", sum[0], sum[1], sum[2], sum[3], sum[4], sum[5]);
        text += hex;
    }
    crypto::UMD5 md5;
    md5.Init();
    md5.Update(text.data(), text.size());
    md5.Final();
    const Bytes documented(md5.Digest(), md5.Digest() + 16);

    const crypto::SecretBytes machineKey = crypto::MachineUserKey();
    ASSERT_EQ(Bytes(machineKey.View().begin(), machineKey.View().end()), documented);
    const crypto::SecretBytes dataKey = DataKey();
    std::vector<NewWrap> wraps;
    wraps.push_back({WrapKind::kKey, KeyWrapKey(documented, Salt())});
    const Bytes image = WriteContainerImage(MakeHeader(kWriterMinimumCost, Salt(), "", wraps, dataKey.View()),
                                            dataKey.View(), {File("a", {'a'})});
    const TempFolder root("v3-machine-key");
    const Decrypted decrypted = Decrypt(root, image, u"-u");
    EXPECT_EQ(decrypted.result, kOk);
    EXPECT_EQ(decrypted.names, std::vector<std::string>{"a"});
}

// Version 1 takes the password as the UTF-8 bytes given: é as one code point
// and as e with a combining accent are two passwords there. Version 2, which
// the writer writes, puts it in NFC first, so both open; case always counts.
TEST(V3Layout, ThePasswordIsItsUtf8BytesInVersionOneAndNfcInVersionTwo)
{
    const TempFolder root("v3-password-bytes");
    WriteBytes(root / "f", {'f'});
    JobService service(kIdentity, std::make_unique<Engine>(WriterOptions{kWriterMinimumCost, std::nullopt}));
    ASSERT_EQ(service.Execute(0, u"a -p\"caf\u00e9\" " + Quoted(root / "c.lock") + u" " + Quoted(root / "f")), 0);
    const Bytes written = ReadBytes(root / "c.lock");
    ASSERT_EQ(written[8], kSlotVersion);

    const std::string composed = "caf\xC3\xA9";
    const crypto::SecretBytes dataKey = DataKey();
    std::vector<NewWrap> wraps;
    wraps.push_back({WrapKind::kPassword,
                     PasswordWrapKey(std::span(reinterpret_cast<const uint8_t*>(composed.data()), composed.size()),
                                     Salt(), kWriterMinimumCost)});
    const Bytes first = WriteContainerImage(
        MakeHeader(kWriterMinimumCost, Salt(), "", wraps, dataKey.View(), kFirstVersion), dataKey.View(), {});
    const auto opens = [](const Bytes& image, const std::string& password) {
        ContainerKeys keys;
        keys.passwordUtf8 = password;
        try {
            OpenContainerImage(image, keys);
            return true;
        } catch (const FormatError&) {
            return false;
        }
    };
    struct Case {
        std::string password;
        bool opensFirst, opensWritten;
    };
    const Case cases[] = {{composed, true, true}, {"cafe\xCC\x81", false, true}, {"CAF\xC3\x89", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(opens(first, c.password), c.opensFirst);
        EXPECT_EQ(opens(written, c.password), c.opensWritten);
    }
}

// An empty file: the writer stores it as an empty stored stream even when
// compressing; a reader takes a compressed entry of size 0 as no stream at
// all or as a zlib stream of nothing. Bytes after a zlib stream's end are
// refused, and so is a stream that ends short or gives more.
TEST(V3Layout, CompressedStreamsAreExactlyOneZlibStream)
{
    const TempFolder root("v3-zlib");
    WriteBytes(root / "empty", {});
    JobService service(kIdentity, std::make_unique<Engine>(WriterOptions{kWriterMinimumCost, std::nullopt}));
    ASSERT_EQ(service.Execute(0, u"a -ecomp -p\"pw\" " + Quoted(root / "w.lock") + u" " + Quoted(root / "empty")), 0);
    ContainerKeys password;
    password.passwordUtf8 = "pw";
    const OpenedContainer written = OpenContainerImage(ReadBytes(root / "w.lock"), password);
    ASSERT_EQ(written.entries.size(), 1u);
    EXPECT_EQ(written.entries[0].compression, Compression::kStored);
    EXPECT_EQ(written.entries[0].streamLength, 0u);

    const Bytes text(3000, 'z');
    Bytes trailing = Zlib(text);
    trailing.push_back(0);
    const Bytes cutShort(trailing.begin(), trailing.end() - 2);
    struct Case {
        const char* what;
        ContainerItem item;
        bool restored;
    };
    const Case cases[] = {
        {"empty, no stream", File("f", {}, Bytes{}), true},
        {"empty, a zlib stream of nothing", File("f", {}, Zlib({})), true},
        {"a zlib stream", File("f", text, Zlib(text)), true},
        {"a byte after the stream's end", File("f", text, trailing), false},
        {"a zlib stream of nothing for a file of 3 bytes", File("f", {'a', 'b', 'c'}, Zlib({})), false},
        {"no stream for a file of 3 bytes", File("f", {'a', 'b', 'c'}, Bytes{}), false},
        {"a stream cut before its end", File("f", text, cutShort), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decrypted decrypted = Decrypt(root, KeyOnlyImage({c.item}));
        if (c.restored) {
            EXPECT_EQ(decrypted.result, kOk);
            EXPECT_EQ(ReadBytes(root / "out" / "f"), c.item.content);
        } else {
            EXPECT_EQ(decrypted.result, kFormatError);
            EXPECT_TRUE(decrypted.names.empty());
            ASSERT_EQ(decrypted.unrestored.size(), 1u);
            EXPECT_EQ(decrypted.unrestored[0].reason, container::UnrestoredReason::kDamagedData);
        }
    }
}

// Each entry's record, read with nothing but the document and libsodium:
// u16 P, a nonce, and the entry's index bytes less the stream's offset,
// sealed under the data key with 'R' and the entry's number. The program's
// writer puts one before each folder and each file's stream, a compressed
// stream longer than it holds in memory included.
TEST(V3Layout, EachEntrysRecordIsItsIndexEntryWithoutTheOffset)
{
    const TempFolder root("v3-records");
    fs::create_directories(root / "d");
    WriteBytes(root / "d" / "small", Bytes(3000, 'z'));
    WriteBytes(root / "d" / "long", Noise(3 * 1024 * 1024, 1));
    crypto::SecretBytes dataKey = DataKey();
    JobService service(kIdentity, std::make_unique<Engine>(WriterOptions{kWriterMinimumCost, dataKey.Clone()}));
    ASSERT_EQ(service.Execute(0, u"a -ecomp " + std::u16string(kUserKeyOption) + u" " + Quoted(root / "w.lock") + u" " +
                                     Quoted(root / "d")),
              0);
    const Bytes image = ReadBytes(root / "w.lock");
    ContainerKeys keys;
    keys.userKeys.push_back(crypto::SecretBytes(kUserKey));
    const OpenedContainer written = OpenContainerImage(image, keys);
    ASSERT_EQ(written.entries.size(), 3u);

    size_t at = written.header.Length();
    for (size_t i = 0; i < written.entries.size(); ++i) {
        const IndexEntry& entry = written.entries[i];
        SCOPED_TRACE(entry.name);
        const size_t plainLength = static_cast<size_t>(LittleEndian(image, at, 2));
        Bytes indexBytes = EncodeIndex(std::span(&entry, 1));
        indexBytes.erase(indexBytes.begin(), indexBytes.begin() + 4);  // the count
        if (!entry.folder)
            indexBytes.erase(indexBytes.end() - kNoncePrefixLength - 8, indexBytes.end() - kNoncePrefixLength);
        ASSERT_EQ(plainLength, indexBytes.size());
        Bytes associated = {'R'};
        for (int b = 0; b < 8; ++b) associated.push_back(static_cast<uint8_t>((i + 1) >> (8 * b)));
        Bytes plain(plainLength);
        unsigned long long opened = 0;
        ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &opened, nullptr, image.data() + at + 2 + 24,
                                                             plainLength + 16, associated.data(), associated.size(),
                                                             image.data() + at + 2, dataKey.data()),
                  0);
        EXPECT_EQ(plain, indexBytes);
        at += 2 + 24 + plainLength + 16;
        if (!entry.folder) {
            EXPECT_EQ(entry.dataOffset, at);
            at += SealedLength(entry.streamLength);
        }
    }
    const auto longFile = std::ranges::find(written.entries, std::string("long"), &IndexEntry::name);
    ASSERT_NE(longFile, written.entries.end());
    EXPECT_GT(longFile->streamLength, 2u * 1024 * 1024 + kChunkLength)
        << "the long file must outgrow the writer's memory";
}

// A file that starts with the magic but ends inside the fixed fields was cut:
// damaged, unless its version byte is there to say a newer version made it.
TEST(V3Layout, AFileCutInsideTheFixedFieldsIsDamaged)
{
    const Bytes sound = KeyOnlyImage({File("f", {'f'})});
    const ResultPair damaged = kFormatError;
    const ResultPair newer{jobservice::kResultLibrary, jobservice::kCodeNewerVersion};
    const ResultPair notContainer{jobservice::kResultLibrary, jobservice::kCodeNotContainer};
    struct Case {
        size_t length;
        uint8_t version;
        ResultPair expected;
    };
    const Case cases[] = {
        {7, 1, notContainer}, {8, 1, damaged},  {9, 1, damaged}, {9, 3, newer},    {12, 1, damaged},
        {13, 1, damaged},     {40, 1, damaged}, {40, 7, newer},  {41, 1, damaged}, {146, 1, damaged},
    };
    const TempFolder root("v3-short");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes cut(sound.begin(), sound.begin() + static_cast<ptrdiff_t>(c.length));
        if (cut.size() > 8) cut[8] = c.version;
        const Decrypted decrypted = Decrypt(root, cut);
        // Detection says "not a container" before a reader is asked.
        if (c.expected != notContainer) {
            EXPECT_EQ(decrypted.result, c.expected);
        }
        EXPECT_EQ(formats::DetectFormat((root / "c.lock").u16string()).result, c.expected == notContainer ? notContainer
                                                                               : c.expected == newer      ? newer
                                                                                                          : kOk);
        // A file with the magic is this format's to judge.
        if (c.expected != notContainer && c.expected != newer) {
            EXPECT_EQ(formats::DetectFormat((root / "c.lock").u16string()).format, formats::FindFormat(3));
        }
    }
}

// Names are compared as bytes: é in two forms, or two cases of a letter,
// are different names; only the same bytes twice in a folder are refused.
TEST(V3Layout, NamesAreComparedAsBytes)
{
    const TempFolder root("v3-names");
    const Decrypted distinct = Decrypt(root, KeyOnlyImage({File("caf\xC3\xA9", {'1'}), File("cafe\xCC\x81", {'2'}),
                                                           File("A", {'3'}), File("a", {'4'})}));
    EXPECT_EQ(distinct.result, kOk);
    EXPECT_EQ(distinct.names.size(), 4u);
    EXPECT_EQ(ReadBytes(root / "out" / "cafe\xCC\x81"), Bytes{'2'});
    EXPECT_EQ(Decrypt(root, KeyOnlyImage({File("a", {'1'}), File("a", {'2'})})).result, kFormatError);
}

// A container of no entries is sound: it opens, lists nothing and restores nothing.
TEST(V3Layout, AContainerWithNoEntriesIsAllowed)
{
    const TempFolder root("v3-no-entries");
    const Bytes image = KeyOnlyImage({});
    ContainerKeys keys;
    keys.userKeys.emplace_back(kUserKey);
    EXPECT_TRUE(OpenContainerImage(image, keys).entries.empty());
    const Decrypted decrypted = Decrypt(root, image);
    EXPECT_EQ(decrypted.result, kOk);
    EXPECT_TRUE(decrypted.names.empty());
}

// A cost out of both bounds at once (memory too high, passes too low, or the
// other way round) is refused as too costly: that is checked first.
TEST(V3Layout, TooCostlyWinsOverTooCheap)
{
    const Bytes sound = KeyOnlyImage({File("f", {'f'})});
    const ResultPair tooHigh{jobservice::kResultLibrary, jobservice::kCodeCostTooHigh};
    const ResultPair tooLow{jobservice::kResultLibrary, jobservice::kCodeCostTooLow};
    struct Case {
        uint32_t memoryKiB, passes;
        ResultPair expected;
    };
    const Case cases[] = {
        {kReaderMaximumCost.memoryKiB + 1, 0, tooHigh},
        {1024, kReaderMaximumCost.passes + 1, tooHigh},
        {1024, 0, tooLow},
        {kWriterMinimumCost.memoryKiB, kWriterMinimumCost.passes, kOk},  // as written
    };
    const TempFolder root("v3-cost");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.memoryKiB << " KiB, " << c.passes);
        Bytes image = sound;
        PutLittleEndian(image, 13, c.memoryKiB, 4);
        PutLittleEndian(image, 17, c.passes, 4);
        const size_t length = HeaderLength(image);
        std::array<uint8_t, kChecksumLength> digest{};
        crypto::sodium::GenericHash(digest, std::span(image).first(length - kChecksumLength));
        std::copy(digest.begin(), digest.end(), image.begin() + static_cast<ptrdiff_t>(length - kChecksumLength));
        EXPECT_EQ(Decrypt(root, image).result, c.expected);
    }
}

// The layout's version byte is 1 or 2; the program calls containers of
// either format 3.
TEST(V3Layout, LayoutVersionsOneAndTwoAreTheProgramsFormatThree)
{
    for (const uint8_t version : {kFirstVersion, kSlotVersion}) {
        SCOPED_TRACE(int{version});
        const crypto::SecretBytes dataKey = DataKey();
        std::vector<NewWrap> wraps;
        wraps.push_back({WrapKind::kKey, KeyWrapKey(kUserKey, Salt())});
        const Bytes image = WriteContainerImage(
            MakeHeader(kWriterMinimumCost, Salt(), "", wraps, dataKey.View(), version), dataKey.View(), {});
        EXPECT_EQ(image[8], version);
        const TempFolder root("v3-version");
        WriteBytes(root / "c.lock", image);
        const formats::Detection detection = formats::DetectFormat((root / "c.lock").u16string());
        ASSERT_NE(detection.format, nullptr);
        EXPECT_EQ(detection.format->id, 3u);
        JobService service(kIdentity, std::make_unique<Engine>());
        jobservice::ContainerInventory inventory;
        ASSERT_EQ(Library::TakeInventory(service, (root / "c.lock").u16string(), u"", {},
                                         jobservice::InventoryDepth::kRecords, inventory),
                  1);
        EXPECT_EQ(inventory.formatVersion, 3u);
    }
}

}  // namespace
}  // namespace qxv::engine_v3
