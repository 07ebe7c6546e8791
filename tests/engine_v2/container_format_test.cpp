/*
 * Checks the version 2 container format code at the byte level: the encoders for the file header,
 * top-level records, key and comment payloads and directory entries, the encrypted data record,
 * the incremental directory parser, and the reader and classifier for the top-level record list.
 * Expected bytes come from small little-endian builders that never call the code under test, so a
 * change on either side shows up as a mismatch. Parser tests feed the same bytes whole, one byte
 * at a time and in other piece sizes, and each malformed or corrupted input may fail only with
 * UESF_FORMAT. File tests write containers into a temporary folder for each test, and the last
 * test builds a whole one-file container and reads it back through every layer.
 */
#include "engine_v2/container_format.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <random>
#include <stdexcept>

#include "container/engine_failures.h"
#include "crypto/cipher_error.h"
#include "crypto/cryptor.h"
#include "tests/support/hex.h"

namespace QVTRLibV2 {
namespace {

namespace fs = std::filesystem;
using qxv::container::FileAttributeRecord;
using qxv::container::UESFile;
using qxv::container::MFCEx::CFileW;
using qxv::crypto::CipherParameters;
using qxv::platform::FileTimeFromWindows;
using qxv::testing::FromHex;
using qxv::testing::ToHex;

// Each set starts with key length and block length in bytes, as the encoded key record bytes below
// show. AES and Camellia use 16-byte blocks and Blowfish uses 8-byte blocks, which decides the
// padding of both the data record and the directory.
const CipherParameters kAes128{16, 16, 2, 2}, kAes256{32, 16, 2, 2}, kBlowfish128{16, 8, 4, 2},
    kBlowfish256{32, 8, 4, 2}, kBlowfish448{56, 8, 4, 2}, kCamellia128{16, 16, 6, 2}, kCamellia256{32, 16, 6, 2};
// The list that the data record round-trip test loops over.
const CipherParameters kAllParameters[] = {kAes128,      kAes256,      kBlowfish128, kBlowfish256,
                                           kBlowfish448, kCamellia128, kCamellia256};

// --- Raw byte builders, independent of the code under test ------------------

void Put(Bytes& out, uint64_t value, int bytes)
{
    // Writes the low `bytes` bytes of value, least significant first, and drops the higher bytes,
    // so Put(out, 0x1234, 1) appends only 0x34.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
Bytes Le(uint64_t value, int bytes)
{
    Bytes out;
    Put(out, value, bytes);
    return out;
}
// Joins the parts in order; an empty list gives an empty buffer.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
Bytes Repeat(const Bytes& part, size_t times)
{
    Bytes out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
    return out;
}
// Each UTF-16 code unit goes out as two little-endian bytes, with no terminator. A character
// outside the BMP is two units, so it takes four bytes.
Bytes Utf16(std::u16string_view text)
{
    Bytes out;
    for (char16_t c : text) Put(out, c, 2);
    return out;
}
// A record; lengthField replaces the true length.
Bytes Rec(uint16_t tag, const Bytes& payload = {}, std::optional<uint32_t> lengthField = std::nullopt)
{
    // The length field counts the whole record: 4 length bytes, 2 tag bytes and the payload. An
    // empty payload therefore gives 6.
    return Cat({Le(lengthField.value_or(static_cast<uint32_t>(payload.size() + 6)), 4), Le(tag, 2), payload});
}
// Tag 0xFFFF with no payload, which the parsers take as the end of a list.
Bytes End() { return Rec(0xFFFF); }

// The fields of an info record as InfoPayload writes them. When nameLengthField is set, it is
// written in place of the name's true byte length, so a test can make the two disagree.
struct Info {
    uint64_t id = 1;
    uint64_t parent = 0;
    std::u16string name = u"a";
    uint64_t size = 0;
    uint32_t attributes = 0x20;
    std::optional<uint32_t> nameLengthField;
};
Bytes InfoPayload(const Info& f)
{
    const Bytes name = Utf16(f.name);
    // The layout is id, parent, an 8-byte slot (the data offset in the DirectoryEntry encoding
    // below), the name's byte length, the name, the 8-byte size, 12 zero bytes for three 4-byte
    // dates, the attributes and a zero word. Without the name this is 56 bytes, so a record is 62
    // bytes plus twice the number of characters.
    return Cat({Le(f.id, 8), Le(f.parent, 8), Le(0x500, 8), Le(f.nameLengthField.value_or(name.size()), 4), name,
                Le(f.size, 8), Bytes(12, 0), Le(f.attributes, 4), Le(0, 4)});
}
Bytes AttributesPayload(uint32_t attributes, uint64_t size)
{
    // The attributes, then three 8-byte fields holding 1, 2 and 3, then the size as its high word
    // before its low word. That is 36 bytes, or 42 as a record.
    return Cat({Le(attributes, 4), Le(1, 8), Le(2, 8), Le(3, 8), Le(size >> 32, 4), Le(size & 0xFFFFFFFF, 4)});
}
Bytes EntryOf(const Bytes& records, std::optional<uint32_t> lengthField = std::nullopt)
{
    // The entry length counts its own 4 bytes plus the records; lengthField overrides it for the
    // framing cases.
    return Cat({Le(lengthField.value_or(static_cast<uint32_t>(records.size() + 4)), 4), records});
}
// A well-formed file entry: an info record and an attribute record that agree on the size and on
// attribute 0x20, then the end record.
Bytes FileEntry(uint64_t id, uint64_t parent, std::u16string name = u"f", uint64_t size = 3)
{
    const Info info{id, parent, std::move(name), size, 0x20, {}};
    return EntryOf(Cat({Rec(0x1101, InfoPayload(info)), Rec(0x1102, AttributesPayload(0x20, size)), End()}));
}
// The folder twin of FileEntry, with attribute 0x10 and size 0, both of which the parser checks
// for folders.
Bytes FolderEntry(uint64_t id, uint64_t parent, std::u16string name = u"d")
{
    const Info info{id, parent, std::move(name), 0, 0x10, {}};
    return EntryOf(Cat({Rec(0x1101, InfoPayload(info)), Rec(0x1102, AttributesPayload(0x10, 0)), End()}));
}

// True only when the action throws the UESFile error type with value UESF_FORMAT. Returning
// normally, another error value or any other exception all count as failure.
bool ThrowsFormat(const std::function<void()>& action)
{
    try {
        action();
    } catch (UESFile::_tagEroor error) {
        return error == UESFile::UESF_FORMAT;
    } catch (...) {
        return false;
    }
    return false;
}

// The last piece may be shorter than pieceSize. Finish runs after every piece has been fed, so a
// directory that stops short throws there and not in Feed.
std::vector<DirectoryEntry> ParseInPieces(const Bytes& bytes, uint64_t directoryLength, size_t pieceSize)
{
    DirectoryParser parser(directoryLength);
    std::vector<DirectoryEntry> entries;
    for (size_t at = 0; at < bytes.size(); at += pieceSize) {
        const size_t size = std::min(pieceSize, bytes.size() - at);
        for (auto& entry : parser.Feed(std::span(bytes).subspan(at, size))) entries.push_back(std::move(entry));
    }
    parser.Finish();
    return entries;
}

// Gives the three times as time, time + 1 and time + 2, and splits size into its high and low
// 32-bit words the way the attribute record stores them.
FileAttributeRecord Attributes(uint32_t attributes, uint64_t size, uint64_t time = 0x01D0'0000'0000'0000)
{
    return {attributes,
            FileTimeFromWindows(time),
            FileTimeFromWindows(time + 1),
            FileTimeFromWindows(time + 2),
            static_cast<uint32_t>(size >> 32),
            static_cast<uint32_t>(size)};
}

// --- Byte-exact encodings ---------------------------------------------------

// Byte layouts read best one field a group, as written.
// clang-format off
TEST(ContainerEncoding, HeaderAndTopLevelRecordsHaveTheirExactBytes)
{
    // The header is 20 bytes and ends in the little-endian version word 2. The top-level offsets
    // in the tests below count from the start of the file, so the first record sits at offset 20.
    EXPECT_EQ(ToHex(EncodeFileHeader()), "4f7276616e205661756c74696e65202002000000");
    EXPECT_TRUE(IsVersion2FileHeader(EncodeFileHeader()));
    // All 20 bytes must match: a version word of 1, a header one byte short, or one changed byte
    // in the prefix is each refused.
    EXPECT_FALSE(IsVersion2FileHeader(FromHex("4f7276616e205661756c74696e65202001000000")));  // version 1
    EXPECT_FALSE(IsVersion2FileHeader(FromHex("4f7276616e205661756c74696e652020020000")));    // short
    EXPECT_FALSE(IsVersion2FileHeader(FromHex("4f7276616e205661756c74696e652000" "02000000")));  // one blank

    // The end record uses the same 6-byte framing as the builder's End().
    EXPECT_EQ(ToHex(EncodeEndRecord()), "06000000ffff");
    // Five UTF-16 units make 10 bytes, plus the 6-byte header, for a length of 0x10 with tag 0x13.
    // The two CJK characters show the low byte written first.
    EXPECT_EQ(ToHex(EncodeRecord(TAG_COMMENT, EncodeCommentPayload(u"Hi \u65e5\u672c"))),
              "10000000" "1300" "4800" "6900" "2000" "e565" "2c67");
    // An empty comment is a bare 6-byte record rather than no record.
    EXPECT_EQ(ToHex(EncodeRecord(TAG_COMMENT, EncodeCommentPayload(u""))), "060000001300");

    const KeyRecord key{kAes256, Bytes(48, 0xAB)};
    // The key payload is four 4-byte parameter words and then the key block. For AES-256 with 48
    // bytes that is 6 + 16 + 48 = 70 = 0x46.
    const Bytes record = EncodeRecord(TAG_PASSWORD_KEY, EncodeKeyRecordPayload(key));
    EXPECT_EQ(record.size(), 70u);
    EXPECT_EQ(ToHex(record), "46000000" "1000" "20000000" "10000000" "02000000" "02000000" + ToHex(Bytes(48, 0xAB)));
    // Blowfish-448 with an 80-byte block gives 6 + 16 + 80 = 102 = 0x66. Only the 22 bytes of
    // header and parameters are compared.
    const Bytes blowfish = EncodeRecord(TAG_USER_KEY, EncodeKeyRecordPayload({kBlowfish448, Bytes(80, 1)}));
    EXPECT_EQ(ToHex(Bytes(blowfish.begin(), blowfish.begin() + 22)),
              "66000000" "1500" "38000000" "08000000" "04000000" "02000000");
}
// clang-format on

TEST(ContainerEncoding, KeyAndCommentPayloadsDecodeBackOrAreRefused)
{
    const KeyRecord key{kCamellia128, FromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff")};
    // Round-trips a 32-byte key block under Camellia-128 parameters.
    EXPECT_EQ(DecodeKeyRecordPayload(EncodeKeyRecordPayload(key)), key);
    // Parameters come back as stored, even unsupported ones: the reader decides.
    const KeyRecord odd{{7, 9, 11, 13}, {}};
    // The odd set has an empty key block, so its payload is exactly the 16 parameter bytes, and
    // that size still decodes.
    EXPECT_EQ(DecodeKeyRecordPayload(EncodeKeyRecordPayload(odd)), odd);
    // Anything shorter than the 16 bytes of parameters is refused, including an empty payload.
    for (size_t size : {0u, 1u, 15u})
        EXPECT_TRUE(ThrowsFormat([&] { DecodeKeyRecordPayload(Bytes(size, 0)); })) << size;

    // The emoji is a surrogate pair and must come back whole.
    EXPECT_EQ(DecodeCommentPayload(EncodeCommentPayload(u"memo \u00e9\U0001F600")), u"memo \u00e9\U0001F600");
    // Three bytes cannot be whole UTF-16 units, so an odd-length comment is a format error.
    EXPECT_TRUE(ThrowsFormat([] { DecodeCommentPayload(FromHex("410042")); }));
}

// Byte layouts read best one field a group, as written.
// clang-format off
TEST(ContainerEncoding, DirectoryEntryHasItsExactBytes)
{
    DirectoryEntry entry;
    entry.id = 7;
    entry.parentId = 0;
    entry.dataOffset = 0x1234;
    entry.name = u"ab";
    entry.size = 0x1'0000'0005;
    entry.creation = {0x5A21, 0x6000};
    entry.lastAccess = {0x5A22, 0x6001};
    entry.lastWrite = {0x5A23, 0x6002};
    // With the 0x37 mask, 0x2021 is written as 0x21 in the info record.
    entry.maskedAttributes = 0x2021;  // bits outside 0x37 are not written
    // Its times differ from the DOS times above, so the test can tell which record each field is
    // written from.
    entry.attributeData = FileAttributeRecord{0x2021, FileTimeFromWindows(0x01D0'0000'0000'0001),
                                              FileTimeFromWindows(0x01D0'0000'0000'0002),
                                              FileTimeFromWindows(0x01D0'0000'0000'0003), 1, 5};
    // Used only when the entry is encoded compressed.
    entry.packedSize = 0x0A0B;

    // The length 0x42 = 66 is 62 fixed bytes plus the 4-byte name. The size 0x1'0000'0005 is one
    // 8-byte field here, and each DosDateTime goes out as its two 16-bit halves in declaration
    // order.
    const std::string info = "42000000" "0111"
                             "0700000000000000" "0000000000000000" "3412000000000000"
                             "04000000" "61006200"
                             "0500000001000000"
                             "215a0060" "225a0160" "235a0260"
                             "21000000" "00000000";
    // Unlike the info record, the attribute record keeps the full 0x2021. It also splits the size
    // into high word 1 and low word 5.
    const std::string attributes = "2a000000" "0211"
                                   "21200000" "010000000000d001" "020000000000d001" "030000000000d001"
                                   "01000000" "05000000";
    // The packed-size record has an 8-byte payload, 14 bytes in all.
    const std::string packed = "0e000000" "0311" "0b0a000000000000";
    const std::string end = "06000000" "ffff";

    Bytes plain = {0xEE};  // appends after what is there
    // Encoding with compressed set to false leaves out the packed-size record even though
    // packedSize is set.
    entry.AppendEncoded(plain, false);
    // 118 = 4 + (62 + 4) + 42 + 6 for the two-character name.
    EXPECT_EQ(entry.EncodedLength(false), 118u);
    EXPECT_EQ(ToHex(plain), "ee" "76000000" + info + attributes + end);

    Bytes compressed;
    entry.AppendEncoded(compressed, true);
    // The packed-size record adds 14 bytes, giving 132 = 0x84.
    EXPECT_EQ(entry.EncodedLength(true), 132u);
    EXPECT_EQ(ToHex(compressed), "84000000" + info + attributes + packed + end);
}
// clang-format on

TEST(ContainerEncoding, EntryLengthFollowsTheNameAndEncodingNeedsItsFields)
{
    // The name lengths run from 1 to 1000 characters, so the name can push the entry length into
    // multi-byte values.
    for (size_t chars : {1u, 9u, 255u, 1000u}) {
        DirectoryEntry entry = MakeDirectoryEntry(1, 0, 0, std::u16string(chars, u'x'), Attributes(0x20, 1));
        entry.packedSize = 1;
        for (bool compressed : {false, true}) {
            // The entry length, the info record, the attribute record, the optional packed-size
            // record and the end record. For 255 characters uncompressed that is 4 + 572 + 42 + 6
            // = 624.
            const uint32_t expected = static_cast<uint32_t>(4 + (62 + 2 * chars) + 42 + (compressed ? 14 : 0) + 6);
            Bytes out;
            entry.AppendEncoded(out, compressed);
            EXPECT_EQ(entry.EncodedLength(compressed), expected) << chars;
            EXPECT_EQ(out.size(), expected) << chars;
        }
    }
    DirectoryEntry noAttributes = MakeDirectoryEntry(1, 0, 0, u"a", Attributes(0x20, 1));
    // Without attributeData, encoding throws std::logic_error.
    noAttributes.attributeData.reset();
    Bytes out;
    EXPECT_THROW(noAttributes.AppendEncoded(out, false), std::logic_error);
    const DirectoryEntry noPackedSize = MakeDirectoryEntry(1, 0, 0, u"a", Attributes(0x20, 1));
    // MakeDirectoryEntry leaves packedSize empty, so compressed encoding throws.
    EXPECT_THROW(noPackedSize.AppendEncoded(out, true), std::logic_error);
    noPackedSize.AppendEncoded(out, false);  // not needed uncompressed
}

// Every derived field is checked against the attribute record it came from.
TEST(ContainerEncoding, MakeDirectoryEntryAppliesTheStorageRules)
{
    // 2000-02-29 12:34:57 UTC; 1975 is before the DOS range.
    const uint64_t leapDay = 125'963'012'970'000'000, before1980 = 118'000'000'000'000'000;
    FileAttributeRecord fileAttributes{0x2821,
                                       FileTimeFromWindows(leapDay),
                                       FileTimeFromWindows(before1980),
                                       FileTimeFromWindows(leapDay + 20'000'000),
                                       2,
                                       7};
    // The entry's fields come from the attribute record. The size is sizeHigh << 32 | sizeLow =
    // 0x2'0000'0007, and packedSize stays unset.
    const DirectoryEntry file = MakeDirectoryEntry(4, 2, 999, u"x.bin", fileAttributes);
    EXPECT_EQ(file.id, 4u);
    EXPECT_EQ(file.parentId, 2u);
    EXPECT_EQ(file.dataOffset, 999u);
    EXPECT_EQ(file.name, u"x.bin");
    EXPECT_EQ(file.size, 0x2'0000'0007u);
    // Only the bits inside 0x37 are kept: 0x2821 becomes 0x21.
    EXPECT_EQ(file.maskedAttributes, 0x21u);
    EXPECT_FALSE(file.IsFolder());
    // The Windows times become DOS date and time pairs. The attribute record itself keeps the
    // original times and attributes.
    EXPECT_EQ(file.creation, (DosDateTime{0x285D, 0x645C}));
    // A time before the DOS range becomes {0, 0} instead of causing an error.
    EXPECT_EQ(file.lastAccess, (DosDateTime{0, 0}));
    EXPECT_EQ(file.lastWrite, (DosDateTime{0x285D, 0x645D}));  // two seconds later
    ASSERT_TRUE(file.attributeData);
    EXPECT_EQ(file.attributeData->attributes, 0x2821u);
    EXPECT_EQ(file.attributeData->sizeHigh, 2u);
    EXPECT_EQ(file.attributeData->sizeLow, 7u);
    EXPECT_FALSE(file.packedSize);

    // For a folder, the 4096 size is forced to 0 in both the entry and its attribute record, while
    // the attributes keep every bit, 0x2010.
    const DirectoryEntry folder = MakeDirectoryEntry(2, 0, 999, u"dir", Attributes(0x10 | 0x2000, 4096));
    EXPECT_TRUE(folder.IsFolder());
    EXPECT_EQ(folder.size, 0u);
    EXPECT_EQ(folder.attributeData->sizeHigh, 0u);
    EXPECT_EQ(folder.attributeData->sizeLow, 0u);
    EXPECT_EQ(folder.attributeData->attributes, 0x2010u);
}

// --- Data record ------------------------------------------------------------

// Byte layouts read best one field a group, as written.
// clang-format off
TEST(DataRecord, MatchesAnIndependentEncryption)
{
    // Reference ciphertexts from another implementation of CBC with a zero IV
    // over 24 bytes of numbers (150, 1234, 118), their MD5 and zero padding.
    const DataRecordPlain plain{150, 1234, 118};
    // Both keys are the bytes 0, 1, 2 and so on, so the key given to the other implementation is
    // fully known.
    Bytes key32(32), key16(16);
    for (size_t i = 0; i < key32.size(); ++i) key32[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < key16.size(); ++i) key16[i] = static_cast<uint8_t>(i);
    const struct {
        const char* what;
        CipherParameters parameters;
        const Bytes& key;
        const char* cipherText;
    } cases[] = {
        {"AES-256", kAes256, key32,
         "32eccf25451c1d809e744834d8b76f1f3abd165588a377f6b3fa3155b4ca466a1e5f18eb37f66b3a860ac1d513a6188e"},
        // Blowfish as containers use it: each 4-byte half read little-endian.
        {"Blowfish-128", kBlowfish128, key16,
         "7796569244519fad415f6bcf445840de22d2c441cd3bdbf0a64f8b655cf5befecadc6f647fabfc09"},
        {"Camellia-128", kCamellia128, key16,
         "8b135abfe5b40f028db8486f85abc4441657f011f8815b56ad921d386cade4ea9922f1e6e3f348f7bd4d954b85088aa8"},
    };
    // Each case must match the reference bytes exactly and must decrypt back to the same three
    // numbers.
    for (const auto& c : cases) {
        const Bytes block = EncryptDataRecordBlock(plain, c.key, c.parameters);
        EXPECT_EQ(ToHex(block), c.cipherText) << c.what;
        EXPECT_EQ(DecryptDataRecordBlock(FromHex(c.cipherText), c.key, c.parameters), plain) << c.what;
    }
    // The plaintext those came from, spelt out.
    qxv::crypto::UCryptor cryptor;
    // Decrypts the AES-256 case with the raw cipher and no digest check, to spell out the
    // plaintext layout the data record functions build and check.
    CreateCryptor(2, 2, cryptor);
    cryptor.SetKey(key32.data(), 32, 16);
    Bytes decrypted = FromHex(cases[0].cipherText);
    cryptor.Decrypt(decrypted.data(), decrypted.data(), decrypted.size(), true);
    // The three numbers as 8-byte little-endian words (150, 1234, 118), the 16-byte digest, then 8
    // zero bytes to reach 48.
    EXPECT_EQ(ToHex(decrypted), "9600000000000000" "d204000000000000" "7600000000000000"
                                "9341fc9ce0f2aa9233bdd2af41581a76" "0000000000000000");
}
// clang-format on

TEST(DataRecord, RoundTripsAndRefusesAnyChange)
{
    // Each byte of the three numbers differs, so a word that is misplaced or byte-swapped would
    // not compare equal.
    const DataRecordPlain plain{0x1122334455667788, 0x0102030405060708, 0xF0E0D0C0B0A09080};
    for (const CipherParameters& p : kAllParameters) {
        const std::string what = "cipher " + std::to_string(p.cipherId) + " key " + std::to_string(p.keyLength);
        Bytes key(p.keyLength);
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(3 * i + 1);
        const Bytes block = EncryptDataRecordBlock(plain, key, p);
        // 24 bytes of numbers plus 16 of digest make 40, padded to the block size: 40 with 8-byte
        // blocks and 48 with 16-byte blocks.
        ASSERT_EQ(block.size(), p.blockLength == 8 ? 40u : 48u) << what;
        EXPECT_EQ(DecryptDataRecordBlock(block, key, p), plain) << what;

        // Flips each ciphertext byte in turn. The digest check must catch every change, in
        // whichever block it lands.
        for (size_t at = 0; at < block.size(); ++at) {
            Bytes changed = block;
            changed[at] ^= 0x01;
            EXPECT_EQ(DecryptDataRecordBlock(changed, key, p), std::nullopt) << what << " byte " << at;
        }
        // Changing one bit of the key must also fail the check instead of giving wrong numbers.
        Bytes otherKey = key;
        otherKey.back() ^= 0x80;
        EXPECT_EQ(DecryptDataRecordBlock(block, otherKey, p), std::nullopt) << what;
        // A key one byte shorter than keyLength, an extra zero block, a missing last block and an
        // empty input each give nullopt instead of throwing.
        const Bytes shortKey(key.begin(), key.end() - 1);
        EXPECT_EQ(DecryptDataRecordBlock(block, shortKey, p), std::nullopt) << what;
        Bytes longer = block;
        longer.insert(longer.end(), p.blockLength, 0);
        EXPECT_EQ(DecryptDataRecordBlock(longer, key, p), std::nullopt) << what;
        EXPECT_EQ(DecryptDataRecordBlock(std::span(block).first(block.size() - p.blockLength), key, p), std::nullopt)
            << what;
        EXPECT_EQ(DecryptDataRecordBlock(Bytes{}, key, p), std::nullopt) << what;
    }
}

TEST(DataRecord, UnsupportedParametersAreRefused)
{
    const Bytes key(16, 1);
    const DataRecordPlain plain{1, 2, 3};
    // Each set differs from a supported set, for example a 24-byte key, a zero block length, or a
    // cipher of 9. Decrypting such a set returns nullopt for either ciphertext size, while
    // encrypting it throws the cipher error.
    const CipherParameters refused[] = {{16, 16, 2, 1}, {16, 8, 2, 2}, {16, 0, 2, 2}, {24, 16, 2, 2}, {16, 16, 9, 2}};
    for (const CipherParameters& p : refused) {
        EXPECT_EQ(DecryptDataRecordBlock(Bytes(48, 0), key, p), std::nullopt);
        EXPECT_EQ(DecryptDataRecordBlock(Bytes(40, 0), key, p), std::nullopt);
        EXPECT_THROW(EncryptDataRecordBlock(plain, key, p), qxv::crypto::_tagENDECRYPTERROR);
    }
    // The key size must equal the parameters' key length. A 32-byte key under AES-128 parameters
    // is refused.
    EXPECT_THROW(EncryptDataRecordBlock(plain, Bytes(32, 1), kAes128), qxv::crypto::_tagENDECRYPTERROR);
}

TEST(DataRecord, PaddedLength)
{
    const struct {
        uint64_t length;
        uint32_t block;
        uint64_t padded;
    } cases[] = {{0, 16, 0}, {1, 16, 16}, {16, 16, 16}, {40, 16, 48}, {40, 8, 40}, {41, 8, 48}, {132, 16, 144}};
    for (const auto& c : cases) EXPECT_EQ(PaddedLength(c.length, c.block), c.padded) << c.length;
}

// --- Directory parsing ------------------------------------------------------

// A folder holding two files, as a writer would make it, padded to 16.
struct SampleDirectory {
    // In the same order as the bytes, which is the order the parser must return them.
    std::vector<DirectoryEntry> entries;
    Bytes bytes;  // with padding
    // The true directory length before padding, which ParseDirectory and DirectoryParser take so
    // that the zero padding is never read as an entry.
    uint64_t length = 0;
};
SampleDirectory MakeSample(bool compressed)
{
    SampleDirectory sample;
    sample.entries = {
        MakeDirectoryEntry(1, 0, 500, u"folder", Attributes(0x10, 0)),
        MakeDirectoryEntry(2, 1, 500, u"a.txt", Attributes(0x20, 3)),
        MakeDirectoryEntry(3, 1, 503, u"\u65e5\u672c.doc", Attributes(0x21, 0x1'0000'0000)),
    };
    for (auto& entry : sample.entries) {
        // Folders get a packed size of 0 and files get half their size plus one. Compressed
        // samples therefore carry a packed-size record in every entry.
        if (compressed) entry.packedSize = entry.IsFolder() ? 0 : entry.size / 2 + 1;
        entry.AppendEncoded(sample.bytes, compressed);
    }
    sample.length = sample.bytes.size();
    // Zero padding up to 16 bytes, as after block encryption.
    sample.bytes.resize(PaddedLength(sample.bytes.size(), 16), 0);
    return sample;
}

TEST(DirectoryParser, AFolderWithTwoFilesParsesBack)
{
    for (bool compressed : {false, true}) {
        const SampleDirectory sample = MakeSample(compressed);
        // The entries must come back equal to what was encoded, so packedSize appears only when
        // compressed.
        const auto entries = ParseDirectory(sample.bytes, sample.length);
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries, sample.entries);
        EXPECT_EQ(entries[0].id, 1u);
        EXPECT_EQ(entries[0].parentId, 0u);
        EXPECT_TRUE(entries[0].IsFolder());
        EXPECT_EQ(entries[1].parentId, 1u);
        EXPECT_EQ(entries[2].parentId, 1u);
        EXPECT_EQ(entries[2].size, 0x1'0000'0000u);
        EXPECT_EQ(entries[2].name, u"\u65e5\u672c.doc");
        // Only compressed entries carry the 0x1103 record that fills packedSize.
        EXPECT_EQ(entries[1].packedSize.has_value(), compressed);
    }
}

TEST(DirectoryParser, EverySplitGivesTheSameEntries)
{
    const SampleDirectory sample = MakeSample(true);
    const std::span<const uint8_t> all(sample.bytes);
    // Every split point from 0 to the full length, so either feed can be empty.
    for (size_t split = 0; split <= all.size(); ++split) {
        DirectoryParser parser(sample.length);
        auto entries = parser.Feed(all.first(split));
        for (auto& entry : parser.Feed(all.subspan(split))) entries.push_back(std::move(entry));
        parser.Finish();
        ASSERT_EQ(entries, sample.entries) << "split at " << split;
    }
    // Every piece size from 1 byte up to the whole buffer.
    for (size_t piece = 1; piece <= all.size(); ++piece)
        ASSERT_EQ(ParseInPieces(sample.bytes, sample.length, piece), sample.entries) << "pieces of " << piece;
}

TEST(DirectoryParser, YieldsEachEntryAsSoonAsItIsComplete)
{
    const SampleDirectory sample = MakeSample(false);
    // The encoded length of the first entry, so the feeds below can stop exactly at its edges.
    const size_t first = sample.entries[0].EncodedLength(false);
    DirectoryParser parser(sample.length);
    const std::span<const uint8_t> all(sample.bytes);
    // One byte short of the first entry yields nothing. The missing byte yields the entry at once.
    EXPECT_TRUE(parser.Feed(all.first(first - 1)).empty());
    const auto one = parser.Feed(all.subspan(first - 1, 1));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], sample.entries[0]);
    // Five bytes of the second entry do not complete it, so it must stay held until the rest
    // arrives.
    EXPECT_TRUE(parser.Feed(all.subspan(first, 5)).empty());
    EXPECT_EQ(parser.Feed(all.subspan(first + 5)).size(), 2u);
    parser.Finish();
}

TEST(DirectoryParser, AcceptsPaddingUnknownRecordsAndUnusualButSafeNames)
{
    const Bytes two = Cat({FolderEntry(1, 0), FileEntry(2, 1)});
    // An entry whose unknown tags 0x1199 and 0x0042 sit before and between the known records. The
    // parser steps over them by their length fields.
    const Bytes withUnknown = EntryOf(Cat({Rec(0x1199, Bytes(10, 7)), Rec(0x1101, InfoPayload({})), Rec(0x0042),
                                           Rec(0x1102, AttributesPayload(0x20, 0)), End()}));
    const struct {
        const char* what;
        Bytes bytes;
        std::optional<uint64_t> directoryLength;  // default: all the bytes
        size_t entries;
    } cases[] = {
        {"empty directory", {}, {}, 0},
        {"non-zero bytes past the directory length are not read", Cat({two, Bytes(9, 0xCC)}), two.size(), 2},
        {"zero length inside the directory ends it", Cat({two, Bytes(12, 0)}), {}, 2},
        {"fewer than four bytes left end it", Cat({two, Bytes(3, 0)}), {}, 2},
        {"unknown records are passed over", withUnknown, {}, 1},
        {"no attribute record", EntryOf(Cat({Rec(0x1101, InfoPayload({})), End()})), {}, 1},
        {"three dots", FileEntry(1, 0, u"..."), {}, 1},
        {"leading dot", FileEntry(1, 0, u".profile"), {}, 1},
        {"backslash is a plain character here", FileEntry(1, 0, u"a\\b"), {}, 1},
        {"blank", FileEntry(1, 0, u" "), {}, 1},
        {"deep nesting", Cat({FolderEntry(5, 0), FolderEntry(9, 5), FolderEntry(2, 9), FileEntry(3, 2)}), {}, 4},
        // The Windows program stops at an entry longer than what remains.
        {"an entry past the directory ends it", Cat({two, FileEntry(3, 0)}), two.size() + FileEntry(3, 0).size() - 1,
         2},
        {"padding fed after it", Cat({two, FileEntry(3, 0), Bytes(16, 0)}), two.size() + FileEntry(3, 0).size() - 1, 2},
        {"an entry length far past the directory ends it",
         Cat({two, EntryOf(Cat({Rec(0x1101, InfoPayload({})), End()}), 0xFFFF'FFF0)}),
         {},
         2},
    };
    for (const auto& c : cases) {
        // Each case is parsed whole and one byte at a time, and both must yield the same number of
        // entries.
        const uint64_t length = c.directoryLength.value_or(c.bytes.size());
        EXPECT_EQ(ParseDirectory(c.bytes, length).size(), c.entries) << c.what;
        EXPECT_EQ(ParseInPieces(c.bytes, length, 1).size(), c.entries) << c.what;
    }
}

TEST(DirectoryParser, RefusesMalformedDirectories)
{
    const Bytes info = Rec(0x1101, InfoPayload({}));
    const Bytes attributes = Rec(0x1102, AttributesPayload(0x20, 0));
    const Bytes infoPayload = InfoPayload({});
    // A name length of 3 for the 4-byte name "ab".
    const Info oddName{1, 0, u"ab", 0, 0x20, 3};
    Bytes oddNamePayload = InfoPayload(oddName);
    // Dropping the last byte makes the payload 59 = 56 + 3, which agrees with the odd name length,
    // so the odd length is the only thing wrong.
    oddNamePayload.pop_back();  // 56 + 3 bytes: only the odd length is wrong
    // Lets the info size, the attribute record's size and the attributes differ, for the
    // folder-size and mismatch cases.
    const auto fileWithSizes = [](uint64_t infoSize, uint64_t attributeSize, uint32_t attributesValue) {
        const Info f{1, 0, u"a", infoSize, attributesValue, {}};
        return EntryOf(
            Cat({Rec(0x1101, InfoPayload(f)), Rec(0x1102, AttributesPayload(attributesValue, attributeSize)), End()}));
    };
    const auto named = [](std::u16string name) { return FileEntry(1, 0, std::move(name)); };

    // Each case must fail with UESF_FORMAT whether fed whole, a byte at a time or in pieces of 7,
    // so no check may depend on where a piece boundary falls. A directoryLength of 1 << 33 lets
    // the over-limit entry fit inside the directory, so only the limit can refuse it.
    const struct {
        const char* what;
        Bytes bytes;
        std::optional<uint64_t> directoryLength;  // default: all the bytes
    } cases[] = {
        // Framing.
        {"entry length 4", Cat({Le(4, 4), Bytes(12, 0)}), {}},
        {"entry length 9", EntryOf(Bytes(5, 0xFF), 9), {}},
        {"entry over the length limit", EntryOf(Cat({info, End()}), kMaxEntryLength + 1), uint64_t{1} << 33},
        {"bytes after the end record", EntryOf(Cat({info, End(), Bytes(4, 0)})), {}},
        {"end record past the entry", EntryOf(Cat({info, Rec(0xFFFF, {}, 7)})), {}},
        {"attribute record past the entry",
         EntryOf(Cat({info, Bytes(attributes.begin(), attributes.begin() + 20)})),
         {}},
        {"unknown record past the entry", EntryOf(Cat({info, Rec(0x4444, {}, 1000)})), {}},
        {"record length 5", EntryOf(Cat({info, Rec(0x1102, {}, 5), End()})), {}},
        {"record length 0", EntryOf(Cat({info, Rec(0x1102, {}, 0), End()})), {}},
        {"no end record", EntryOf(Cat({info, attributes})), {}},
        {"end record with a payload", EntryOf(Cat({info, Rec(0xFFFF, {0})})), {}},
        {"partial record header", EntryOf(Cat({info, Bytes(5, 0)})), {}},
        // Records.
        {"no info record", EntryOf(Cat({attributes, End()})), {}},
        {"two info records", EntryOf(Cat({info, Rec(0x1101, InfoPayload({2, 0, u"a", 0, 0x20, {}})), End()})), {}},
        {"two attribute records", EntryOf(Cat({info, attributes, attributes, End()})), {}},
        {"two packed-size records",
         EntryOf(Cat({info, Rec(0x1103, Bytes(8, 0)), Rec(0x1103, Bytes(8, 0)), End()})),
         {}},
        {"info shorter than its fixed part", EntryOf(Cat({Rec(0x1101, Bytes(55, 0)), End()})), {}},
        {"info too short to hold the name length", EntryOf(Cat({Rec(0x1101, Bytes(10, 0)), End()})), {}},
        {"info two bytes longer than the name says",
         EntryOf(Cat({Rec(0x1101, Cat({infoPayload, Bytes(2, 0)})), End()})),
         {}},
        {"info shorter than the name says",
         EntryOf(Cat({Rec(0x1101, InfoPayload({1, 0, u"a", 0, 0x20, 4})), End()})),
         {}},
        {"name length past the record",
         EntryOf(Cat({Rec(0x1101, InfoPayload({1, 0, u"a", 0, 0x20, 0xFFFFFFFE})), End()})),
         {}},
        {"odd name length", EntryOf(Cat({Rec(0x1101, oddNamePayload), End()})), {}},
        {"attribute payload 35", EntryOf(Cat({info, Rec(0x1102, Bytes(35, 0)), End()})), {}},
        {"attribute payload 37",
         EntryOf(Cat({info, Rec(0x1102, Cat({AttributesPayload(0x20, 0), Bytes(1, 0)})), End()})),
         {}},
        {"packed-size payload 4", EntryOf(Cat({info, Rec(0x1103, Bytes(4, 0)), End()})), {}},
        {"packed-size payload 9", EntryOf(Cat({info, Rec(0x1103, Bytes(9, 0)), End()})), {}},
        // Identity and tree.
        {"id 0", FileEntry(0, 0), {}},
        {"repeated id", Cat({FileEntry(4, 0), FileEntry(4, 0, u"g")}), {}},
        {"repeated folder id", Cat({FolderEntry(4, 0), FolderEntry(4, 0, u"e")}), {}},
        {"parent not seen", FileEntry(2, 1), {}},
        {"parent comes later", Cat({FileEntry(2, 1), FolderEntry(1, 0)}), {}},
        {"parent is a file", Cat({FileEntry(1, 0), FileEntry(2, 1)}), {}},
        {"parent is itself", FolderEntry(3, 3), {}},
        {"folder with a size", fileWithSizes(5, 5, 0x10), {}},
        {"folder with a packed size",
         EntryOf(Cat({Rec(0x1101, InfoPayload({1, 0, u"d", 0, 0x10, {}})), Rec(0x1103, Le(8, 8)), End()})),
         {}},
        {"attribute size differs", fileWithSizes(5, 6, 0x20), {}},
        {"attribute high word differs", fileWithSizes(5, 0x1'0000'0005, 0x20), {}},
        // Names.
        {"empty name", named(u""), {}},
        {"dot", named(u"."), {}},
        {"dot dot", named(u".."), {}},
        {"slash", named(u"a/b"), {}},
        {"lone slash", named(u"/"), {}},
        {"trailing slash", named(u"a/"), {}},
        {"zero character", named(std::u16string(u"a\0b", 3)), {}},
        {"lone zero character", named(std::u16string(1, u'\0')), {}},
        {"unsafe name after a good entry", Cat({FolderEntry(1, 0), FileEntry(2, 1, u"..")}), {}},
    };
    // A missing directoryLength means all the bytes, so the last entry is never cut short by the
    // length.
    for (const auto& c : cases) {
        const uint64_t length = c.directoryLength.value_or(c.bytes.size());
        EXPECT_TRUE(ThrowsFormat([&] { ParseDirectory(c.bytes, length); })) << c.what;
        EXPECT_TRUE(ThrowsFormat([&] { ParseInPieces(c.bytes, length, 1); })) << c.what << ", byte by byte";
        EXPECT_TRUE(ThrowsFormat([&] { ParseInPieces(c.bytes, length, 7); })) << c.what << ", in pieces of 7";
    }
}

TEST(DirectoryParser, CorruptedDirectoriesFailOnlyAsFormatErrors)
{
    const SampleDirectory sample = MakeSample(true);
    // Anything but success or UESF_FORMAT (another exception, a crash, a sanitizer report) fails the test.
    const auto check = [&](const Bytes& bytes, uint64_t length, const std::string& what) {
        // Success is allowed, because a changed byte inside a name or a time can still form a
        // valid directory. An ASSERT failure here returns from the lambda only.
        try {
            ParseInPieces(bytes, length, 13);
        } catch (UESFile::_tagEroor error) {
            ASSERT_EQ(error, UESFile::UESF_FORMAT) << what;
        }
    };
    // Each byte is flipped at its low bit, its high bit and all bits, and is also set to zero.
    for (size_t at = 0; at < sample.bytes.size(); ++at) {
        for (uint8_t change : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            Bytes bytes = sample.bytes;
            bytes[at] ^= change;
            check(bytes, sample.length, "byte " + std::to_string(at));
            bytes[at] = 0;
            check(bytes, sample.length, "zeroed byte " + std::to_string(at));
        }
    }
    // The fixed seed makes the random rounds the same on every run, so a failing round can be
    // reproduced by its number.
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = sample.bytes;
        // Each round changes one to four random bytes.
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        // Every fifth round also takes a random directory length of up to 7 bytes past the buffer,
        // so the length can cut an entry or reach beyond the bytes.
        const uint64_t length = round % 5 == 0 ? random() % (bytes.size() + 8) : sample.length;
        check(bytes, length, "round " + std::to_string(round));
    }
}

TEST(DirectoryParser, RefusesADirectoryThatStopsShort)
{
    const Bytes two = Cat({FolderEntry(1, 0), FileEntry(2, 1)});
    const size_t first = FolderEntry(1, 0).size();
    // The feeds stop at no bytes, inside the first length field, one byte before the end of the
    // first entry, right after it, and inside the second entry. Finish must refuse each, because
    // the directory length promises more.
    for (size_t fed : {size_t{0}, size_t{2}, first - 1, first, first + 3, first + 20, two.size() - 1}) {
        DirectoryParser parser(two.size());
        parser.Feed(std::span(two).first(fed));
        // Even after the first entry completes, Finish refuses a directory that has not reached
        // its length.
        EXPECT_TRUE(ThrowsFormat([&] { parser.Finish(); })) << "fed " << fed;
    }
}

TEST(DirectoryParser, AHugeClaimedLengthAllocatesNothing)
{
    // An entry length of nearly 4 GiB inside a directory said to be 8 GiB: refused on sight.
    DirectoryParser parser(uint64_t{8} << 30);
    // 0xFFFF'FFFF exceeds kMaxEntryLength and lies inside the 8 GiB directory, so Feed throws on
    // the 4 length bytes alone, before any buffer for the entry exists.
    EXPECT_TRUE(ThrowsFormat([&] { parser.Feed(Le(0xFFFF'FFFF, 4)); }));
    // Past the directory: the listing ends there, nothing held.
    DirectoryParser small(100);
    // 1000 is past the 100-byte directory. The listing ends there, and the remaining 96 bytes
    // bring the total to exactly 100.
    EXPECT_TRUE(small.Feed(Le(1000, 4)).empty());
    EXPECT_TRUE(small.Feed(Bytes(96, 0xEE)).empty());
    // All 100 bytes were accounted for, so Finish succeeds.
    small.Finish();
    // At the limit it is accepted and waits for the bytes.
    DirectoryParser atLimit(uint64_t{8} << 30);
    // A length equal to kMaxEntryLength is accepted. The entry is then incomplete, so Finish
    // refuses.
    EXPECT_TRUE(atLimit.Feed(Le(kMaxEntryLength, 4)).empty());
    EXPECT_TRUE(ThrowsFormat([&] { atLimit.Finish(); }));
}

TEST(DirectoryParser, AnEntryOfTheLargestLengthIsParsed)
{
    const Bytes body = Cat({Rec(0x1101, InfoPayload({})), End()});
    // The filler payload is sized so that 4 length bytes, the filler's 6-byte header and payload,
    // and the body add up to exactly kMaxEntryLength.
    const Bytes filler = Rec(0x1234, Bytes(kMaxEntryLength - 4 - body.size() - 6, 0x5A));
    const Bytes entry = EntryOf(Cat({filler, body}));
    ASSERT_EQ(entry.size(), kMaxEntryLength);
    // Pieces of 32 KiB, so the large entry is assembled across many feeds.
    EXPECT_EQ(ParseInPieces(entry, entry.size(), 32 * 1024).size(), 1u);
}

// --- Top-level records ------------------------------------------------------

class TopLevel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder name joins the process id and the test name, so concurrent runs and tests
        // never share files. Any folder left behind by an earlier run is removed first.
        root_ = fs::temp_directory_path() / ("qxv-format-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::u16string Write(const Bytes& bytes)
    {
        // Each call writes a new numbered file, so one test can write several containers.
        const fs::path path = root_ / ("c" + std::to_string(count_++) + ".lock");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Each char is widened to a char16_t for CFileW.
        const std::string text = path.string();
        return std::u16string(text.begin(), text.end());
    }
    TopLevelRecords Read(const Bytes& afterHeader)
    {
        // Prepends the 20-byte header, so the records in afterHeader start at offset 20.
        CFileW file(Write(Cat({EncodeFileHeader(), afterHeader})), CFileW::modeRead | CFileW::shareDenyWrite);
        return ReadTopLevelRecords(file);
    }

    fs::path root_;
    int count_ = 0;
};

TEST_F(TopLevel, ReadsTheRecordsInOrderAndPassesOverUnknownOnes)
{
    const Bytes comment = EncodeCommentPayload(u"hint");
    const Bytes passwordKey = EncodeKeyRecordPayload({kAes256, Bytes(48, 1)});
    const Bytes userKey1 = EncodeKeyRecordPayload({kAes256, Bytes(48, 2)});
    const Bytes userKey2 = EncodeKeyRecordPayload({kAes256, Bytes(48, 3)});
    const Bytes data(48, 4);
    const size_t unknownPayload = 3u << 20;  // more than would ever be read
    // Tags 19, 16, 21 and 18 are comment, password key, user key and data, matching TAG_COMMENT
    // and the others. The 100 trailing bytes stand for the data area after the end record.
    const Bytes list = Cat({Rec(19, comment), Rec(16, passwordKey), Rec(0x77, Bytes(unknownPayload, 9)),
                            Rec(21, userKey1), Rec(21, userKey2), Rec(18, data), End(), Bytes(100, 0xDD)});
    const TopLevelRecords result = Read(list);

    // Offsets count from the file start. The comment is 14 bytes at 20 and the password key is 70
    // bytes at 34. The unknown record at 104 has its length counted but no payload kept. Each
    // later record is shifted by that length.
    const struct {
        uint16_t tag;
        uint64_t offset;
        uint32_t length;
        Bytes payload;
    } expected[] = {
        {19, 20, 14, comment},
        {16, 34, 70, passwordKey},
        {0x77, 104, static_cast<uint32_t>(unknownPayload + 6), {}},
        {21, 104 + unknownPayload + 6, 70, userKey1},
        {21, 174 + unknownPayload + 6, 70, userKey2},
        {18, 244 + unknownPayload + 6, 54, data},
    };
    ASSERT_EQ(result.records.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(result.records[i].tag, expected[i].tag) << i;
        EXPECT_EQ(result.records[i].offset, expected[i].offset) << i;
        EXPECT_EQ(result.records[i].length, expected[i].length) << i;
        EXPECT_EQ(result.records[i].payload, expected[i].payload) << i;
    }
    // The offset just past the end record: the data record at 244 + unknownPayload + 6 is 54 bytes
    // long, and the end record adds 6 more. None of the trailing bytes are read.
    EXPECT_EQ(result.endOffset, 304 + unknownPayload + 6);

    // Sorts the raw records by tag into the comment, the key lists and the data record. The data
    // area begins where the record list ends.
    const ContainerRecords classified = ClassifyTopLevelRecords(result);
    EXPECT_EQ(classified.comment, u"hint");
    EXPECT_EQ(classified.passwordKeys, (std::vector<KeyRecord>{{kAes256, Bytes(48, 1)}}));
    ASSERT_EQ(classified.userKeys.size(), 2u);
    EXPECT_EQ(classified.userKeys[0].keyBlock, Bytes(48, 2));
    EXPECT_EQ(classified.userKeys[1].keyBlock, Bytes(48, 3));
    EXPECT_EQ(classified.dataRecordPayload, data);
    EXPECT_FALSE(classified.compressed);
    EXPECT_EQ(classified.dataAreaOffset, result.endOffset);
}

TEST_F(TopLevel, LimitsAreInclusive)
{
    // Exactly kMaxTopLevelPayloadRead is accepted, both for one record and for two such records
    // together.
    const Bytes biggest(kMaxTopLevelPayloadRead, 0x41);
    EXPECT_EQ(Read(Cat({Rec(19, biggest), Rec(20, Bytes(48, 0)), End()})).records.at(0).payload, biggest);
    EXPECT_EQ(Read(Cat({Rec(19, biggest), Rec(16, biggest), End()})).records.size(), 2u);  // 2 MiB in all
    // Exactly kMaxTopLevelRecords empty unknown records are accepted.
    EXPECT_EQ(Read(Cat({Repeat(Rec(0x77), kMaxTopLevelRecords), End()})).records.size(), kMaxTopLevelRecords);
    // An end record alone: 20 + 6 = 26.
    EXPECT_EQ(Read(End()).endOffset, 26u);
}

TEST_F(TopLevel, RefusesMalformedRecordLists)
{
    const Bytes data = Rec(18, Bytes(48, 0));
    const struct {
        const char* what;
        Bytes afterHeader;
    } cases[] = {
        {"nothing after the header", {}},
        {"partial record header", Bytes(5, 0)},
        {"partial record header after a record", Cat({data, Bytes(5, 0)})},
        {"record length 0", Cat({Rec(19, {}, 0), End()})},
        {"record length 5", Cat({Rec(19, {}, 5), End()})},
        {"end record length 0", Rec(0xFFFF, {}, 0)},
        {"record past the end of the file", Cat({Rec(19, Utf16(u"ab"), 100), End()})},
        {"unknown record past the end of the file", Cat({Rec(0x77, {}, 1000), End()})},
        {"end record past the end of the file", Rec(0xFFFF, {}, 7)},
        {"no end record", data},
        {"end record with a payload", Cat({data, Rec(0xFFFF, {0, 0})})},
        {"read record over the limit", Cat({Rec(19, Bytes(kMaxTopLevelPayloadRead + 2, 0)), End()})},
        {"read records over the total limit", Cat({Repeat(Rec(21, Bytes(800 << 10, 0)), 3), End()})},
        {"too many records", Cat({Repeat(Rec(0x77), kMaxTopLevelRecords + 1), End()})},
    };
    // Each list must fail with UESF_FORMAT. Lengths of 0 and 5 are below the 6-byte header, and
    // the over-limit comment adds 2 bytes so that its length stays even. Three 800 KiB key records
    // are each under the single limit but together exceed the total.
    for (const auto& c : cases) EXPECT_TRUE(ThrowsFormat([&] { Read(c.afterHeader); })) << c.what;

    // Files shorter than the 20-byte header, including an empty one, are refused.
    for (size_t length : {0u, 10u, 19u}) {
        CFileW file(Write(Bytes(length, 0)), CFileW::modeRead);
        EXPECT_TRUE(ThrowsFormat([&] { ReadTopLevelRecords(file); })) << "file of " << length;
    }
}

TEST_F(TopLevel, CorruptedRecordListsFailOnlyAsFormatErrors)
{
    const Bytes list =
        Cat({Rec(19, Utf16(u"hi")), Rec(16, EncodeKeyRecordPayload({kAes256, Bytes(48, 1)})),
             Rec(21, EncodeKeyRecordPayload({kAes256, Bytes(48, 2)})), Rec(18, Bytes(48, 3)), End(), Bytes(32, 0)});
    // Flips each byte of a small but complete list three ways. Reading and classifying may succeed
    // or fail, but only with UESF_FORMAT.
    for (size_t at = 0; at < list.size(); ++at) {
        for (uint8_t change : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            Bytes bytes = list;
            bytes[at] ^= change;
            try {
                ClassifyTopLevelRecords(Read(bytes));
            } catch (UESFile::_tagEroor error) {
                ASSERT_EQ(error, UESFile::UESF_FORMAT) << "byte " << at;
            }
        }
    }
}

TEST(ClassifyTopLevelRecords, RefusesAmbiguousOrUndecodableRecords)
{
    // Builds records with offset and length 0, since classification is given them directly and not
    // read from a file.
    const auto record = [](uint16_t tag, Bytes payload) { return TopLevelRecord{tag, 0, 0, std::move(payload)}; };
    const TopLevelRecord key = record(16, EncodeKeyRecordPayload({kAes128, Bytes(32, 0)}));
    const TopLevelRecord userKey = record(21, EncodeKeyRecordPayload({kAes128, Bytes(32, 0)}));
    const TopLevelRecord data = record(18, Bytes(48, 0)), deflate = record(20, Bytes(48, 0));
    const struct {
        const char* what;
        std::vector<TopLevelRecord> records;
    } cases[] = {
        {"no data record", {key}},
        {"nothing at all", {}},
        {"odd comment", {record(19, Bytes(3, 0x41)), key, data}},
        {"short password key", {record(16, Bytes(15, 0)), data}},
        {"short user key", {key, record(21, Bytes(0)), data}},
    };
    // The 100 is the end offset passed with the records. Each list lacks a data record or holds an
    // undecodable comment or key.
    for (const auto& c : cases) EXPECT_TRUE(ThrowsFormat([&] { ClassifyTopLevelRecords({c.records, 100}); })) << c.what;

    // A user key with no password key is enough. The unknown tag 0x99 is ignored, the tag-20 data
    // record sets compressed, and dataAreaOffset is the given 222.
    const ContainerRecords compressed = ClassifyTopLevelRecords({{userKey, record(0x99, {}), deflate}, 222});
    EXPECT_TRUE(compressed.compressed);
    EXPECT_FALSE(compressed.comment);
    EXPECT_TRUE(compressed.passwordKeys.empty());
    EXPECT_EQ(compressed.userKeys.size(), 1u);
    EXPECT_EQ(compressed.dataAreaOffset, 222u);
}

// As the Windows program reads them: the first comment, every key record in
// order, the last data record.
TEST(ClassifyTopLevelRecords, TakesRepeatedRecordsAsTheWindowsProgramDoes)
{
    const auto record = [](uint16_t tag, Bytes payload) { return TopLevelRecord{tag, 0, 0, std::move(payload)}; };
    const KeyRecord wrong{kAes128, Bytes(32, 1)}, right{kAes256, Bytes(48, 2)};
    // The second comment has an odd length, yet it does not make classification throw.
    const ContainerRecords records = ClassifyTopLevelRecords(
        {{record(19, Utf16(u"first")), record(19, Bytes(3, 0x41)), record(16, EncodeKeyRecordPayload(wrong)),
          record(16, EncodeKeyRecordPayload(right)), record(18, Bytes(48, 1)), record(20, Bytes(48, 2))},
         100});
    EXPECT_EQ(records.comment, u"first");
    EXPECT_EQ(records.passwordKeys, (std::vector<KeyRecord>{wrong, right}));
    // FirstKey points at the first password key kept, so a reader tries the keys in file order.
    EXPECT_EQ(records.FirstKey(), &records.passwordKeys.front());
    // The last data record wins. Because its tag is 20, the container counts as compressed.
    EXPECT_EQ(records.dataRecordPayload, Bytes(48, 2));
    EXPECT_TRUE(records.compressed);
}

// --- Whole containers -------------------------------------------------------

// Writes a container holding one empty file, then reads it back the way a
// reader would, checking every figure on the way.
TEST_F(TopLevel, OneEmptyFileContainersHaveTheirFiguresAndReadBack)
{
    // dataAreaOffset is the 20 header bytes plus the comment, key, data and end records. For
    // AES-256 that is 20 + 70 + 54 + 6 = 150. For Camellia with "hint" it is 20 + 14 + 54 + 54 + 6
    // = 148. The key record lengths imply key blocks of 48, 80 and 32 bytes.
    const struct {
        const char* what;
        CipherParameters parameters;
        std::u16string comment;
        bool compressed;
        uint32_t keyRecordLength, dataRecordLength;
        uint64_t dataAreaOffset;
    } cases[] = {
        {"AES-256", kAes256, u"", false, 70, 54, 150},
        {"Blowfish-448", kBlowfish448, u"", false, 102, 46, 174},
        {"AES-128", kAes128, u"", false, 54, 54, 134},
        {"Camellia-128, comment, compressed", kCamellia128, u"hint", true, 54, 54, 148},
    };
    const std::u16string name = u"empty.txt";
    // 132 bytes for the 9-character name: 4 + 80 + 42 + 6.
    const uint32_t entryLengthUncompressed = 4 + (62 + 2 * 9) + 42 + 6;
    for (const auto& c : cases) {
        const auto& p = c.parameters;
        const auto passwordKey = qxv::crypto::PasswordKey(u"secret");
        const Bytes wrapping(passwordKey.begin(), passwordKey.end());
        qxv::crypto::SecretBytes dataKey;
        // WrapDataKey fills dataKey and returns the wrapped block that the key record stores. A
        // reader gets dataKey back only through UnwrapDataKey.
        const Bytes keyBlock = qxv::crypto::WrapDataKey(wrapping, p, dataKey);

        DirectoryEntry entry = MakeDirectoryEntry(1, 0, 0, name, Attributes(0x20, 0, 132'000'000'000'000'000));
        // A packed size is needed for compressed encoding, and the file is empty, so it is 0.
        if (c.compressed) entry.packedSize = 0;
        const uint32_t entryLength = entry.EncodedLength(c.compressed);
        EXPECT_EQ(entryLength, entryLengthUncompressed + (c.compressed ? 14 : 0)) << c.what;
        // Padded to the cipher's block size: 132 becomes 144 with 16-byte blocks and 136 with
        // 8-byte blocks. Compressed, 146 becomes 160.
        const uint64_t paddedDirectory = PaddedLength(entryLength, p.blockLength);
        entry.dataOffset = c.dataAreaOffset + paddedDirectory;  // where data would begin

        Bytes directory;
        entry.AppendEncoded(directory, c.compressed);
        directory.resize(paddedDirectory, 0);
        qxv::crypto::UCryptor cryptor;
        CreateCryptor(static_cast<int32_t>(p.cipherId), static_cast<int32_t>(p.modeId), cryptor);
        cryptor.SetKey(dataKey.data(), static_cast<int32_t>(dataKey.size()), static_cast<int32_t>(p.blockLength));
        // The directory is encrypted in place with the data key, after padding, so its length is a
        // whole number of blocks.
        cryptor.Encrypt(directory.data(), directory.data(), directory.size(), true);

        const Bytes keyRecord = EncodeRecord(TAG_PASSWORD_KEY, EncodeKeyRecordPayload({p, keyBlock}));
        // The data record carries where the data area starts, its padded length and the
        // directory's true length.
        const Bytes dataRecord =
            EncodeRecord(c.compressed ? TAG_DATA_DEFLATE : TAG_DATA,
                         EncryptDataRecordBlock({c.dataAreaOffset, paddedDirectory, entryLength}, dataKey, p));
        EXPECT_EQ(keyRecord.size(), c.keyRecordLength) << c.what;
        EXPECT_EQ(dataRecord.size(), c.dataRecordLength) << c.what;
        const Bytes commentRecord =
            c.comment.empty() ? Bytes{} : EncodeRecord(TAG_COMMENT, EncodeCommentPayload(c.comment));
        const Bytes container =
            Cat({EncodeFileHeader(), commentRecord, keyRecord, dataRecord, EncodeEndRecord(), directory});
        // No file data follows the directory, so the container ends at dataAreaOffset plus the
        // padded directory.
        EXPECT_EQ(container.size(), c.dataAreaOffset + paddedDirectory) << c.what;

        // Read back.
        CFileW file(Write(container), CFileW::modeRead);
        const ContainerRecords records = ClassifyTopLevelRecords(ReadTopLevelRecords(file));
        EXPECT_EQ(records.dataAreaOffset, c.dataAreaOffset) << c.what;
        EXPECT_EQ(records.compressed, c.compressed) << c.what;
        EXPECT_EQ(records.comment.value_or(u""), c.comment) << c.what;
        ASSERT_EQ(records.passwordKeys.size(), 1u) << c.what;
        qxv::crypto::SecretBytes unwrapped;
        // The password key must unwrap the stored block into the data key that encrypted the data
        // record.
        ASSERT_TRUE(qxv::crypto::UnwrapDataKey(wrapping, records.passwordKeys[0].parameters,
                                               records.passwordKeys[0].keyBlock, unwrapped))
            << c.what;
        const auto plain = DecryptDataRecordBlock(records.dataRecordPayload, unwrapped, p);
        ASSERT_TRUE(plain) << c.what;
        EXPECT_EQ(*plain, (DataRecordPlain{c.dataAreaOffset, paddedDirectory, entryLength})) << c.what;

        // Reads the whole padded area and decrypts it with the same cryptor, then parses only
        // directoryLength bytes so the padding is left alone.
        Bytes stored(plain->dataAreaLength);
        file.Seek(static_cast<int64_t>(plain->dataAreaOffset), CFileW::begin);
        file.ReadExactly(stored.data(), stored.size());
        cryptor.Decrypt(stored.data(), stored.data(), stored.size(), true);
        const auto entries = ParseDirectory(stored, plain->directoryLength);
        ASSERT_EQ(entries.size(), 1u) << c.what;
        EXPECT_EQ(entries[0], entry) << c.what;
        // The entry points at the end of the container, where its empty data would begin.
        EXPECT_EQ(entries[0].dataOffset, container.size()) << c.what;
    }
}

}  // namespace
}  // namespace QVTRLibV2
