// The bytes the writer lays down, read back without the reader: record
// order and lengths, the directory, the padding of file data.
#include <zlib.h>

#include "container/parallel_deflater.h"
#include "tests/engine_v2/engine_fixture.h"
#include "tests/support/job_threads.h"

namespace QVTRLibV2::e2e {
namespace {

// Looks a cipher up in kCiphers by its name. An unknown name throws std::logic_error carrying that
// name, so a mistyped table entry stops the test instead of running under some other cipher.
const CipherCase& Cipher(const char* name)
{
    for (const CipherCase& c : kCiphers)
        if (std::string(c.name) == name) return c;
    throw std::logic_error(name);
}

// Encrypts the inputs under a fixed data key and returns the container's bytes.
Bytes EncryptFixed(const TempFolder& root, const CipherCase& cipher, const std::u16string& options,
                   const std::vector<fs::path>& inputs,
                   qxv::container::pipeline::ThreadBudget threads = qxv::testing::JobThreadsOfThisRun())
{
    // The service gets FixedKey of the cipher's key length as its data key. The tests can then
    // decode containers with FixedKey and compare an unwrapped key against it.
    Service service(FixedKey(cipher.parameters.keyLength));
    service.Raw().SetJobThreads(threads);
    const fs::path container = root / "c.qxv";
    const ResultPair result =
        service.Run(EncryptJob(std::u16string(cipher.option) + u" " + options, container, inputs));
    // This uses EXPECT and not ASSERT, because a fatal assertion cannot return from a function
    // that yields a value. On failure the bytes are still read and returned, and the cipher's name
    // marks the message.
    EXPECT_EQ(result, kOk) << cipher.name;
    return ReadBytes(container);
}

// Gives the length of one directory entry: a 4-byte lead, a 56-byte part plus 2 bytes per UTF-16
// unit of the name, a 36-byte part, an 8-byte part only when compressed, and a closing 6. Each
// part after the lead carries 6 more bytes. For "e.txt" (5 units) that is 4 + 72 + 42 + 6 = 124
// bytes stored, or 138 compressed.
uint32_t EntryLength(size_t nameUnits, bool compressed)
{
    return 4 + (6 + 56 + 2 * static_cast<uint32_t>(nameUnits)) + (6 + 36) + (compressed ? 6 + 8 : 0) + 6;
}

TEST(EngineLayout, RecordsOfAnEmptyFileUnderEachCipher)
{
    // Holds one cipher's expected record lengths. A commentRecord of 0 means no comment record is
    // expected. dataArea is the offset just past the end record, where the directory starts; for
    // AES-256 without a comment it is 20 + 70 + 54 + 6 = 150.
    struct Case {
        const char* cipher;
        std::u16string comment;
        uint32_t commentRecord, keyRecord, dataRecord;
        uint64_t dataArea;
    };
    // Key blocks are the key and its MD5 padded to 16; the data record is 40 bytes padded to the block.
    const Case cases[] = {
        {"AES-256", u"", 0, 70, 54, 150},       {"AES-128", u"", 0, 54, 54, 134},
        {"Blowfish-448", u"", 0, 102, 46, 174}, {"Blowfish-256", u"", 0, 70, 46, 142},
        {"Blowfish-128", u"", 0, 54, 46, 126},  {"Camellia-128", u"", 0, 54, 54, 134},
        {"Camellia-256", u"", 0, 70, 54, 150},  {"AES-256", u"ab", 10, 70, 54, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cipher) + (c.comment.empty() ? "" : " with comment"));
        TempFolder root;
        WriteBytes(root / "e.txt", {});
        const CipherCase& cipher = Cipher(c.cipher);
        // The comment option is added only for a non-empty comment, so the cases without one check
        // that no comment record is written at all.
        const std::u16string options = u"-p\"pw\"" + (c.comment.empty() ? u"" : u" -c\"" + c.comment + u"\"");
        const Bytes container = EncryptFixed(root, cipher, options, {root / "e.txt"});
        // The 20-byte header is sliced off below, so a shorter container must stop the case before
        // that read.
        ASSERT_GE(container.size(), 20u);

        EXPECT_EQ(Bytes(container.begin(), container.begin() + 20), EncodeFileHeader());
        // Lists the expected tags and lengths in file order: the comment record first when there
        // is one, then the password key record, the data record and a 6-byte end record.
        std::vector<std::pair<uint16_t, uint32_t>> expected;
        if (c.commentRecord) expected.push_back({TAG_COMMENT, c.commentRecord});
        expected.push_back({TAG_PASSWORD_KEY, c.keyRecord});
        expected.push_back({TAG_DATA, c.dataRecord});
        expected.push_back({TAG_END, 6});
        const std::vector<RawRecord> records = RawRecords(container);
        std::vector<std::pair<uint16_t, uint32_t>> actual;
        for (const RawRecord& r : records) actual.push_back({r.tag, r.length});
        ASSERT_EQ(actual, expected);
        // The end record is the last one, so its offset plus its 6 bytes is where the data area
        // begins.
        EXPECT_EQ(records.back().offset + 6, c.dataArea);
        if (c.commentRecord) {
            EXPECT_EQ(DecodeCommentPayload(records[0].payload), c.comment);
        }

        // The key record comes after the comment record when one was written.
        const RawRecord& key = records[c.commentRecord ? 1 : 0];
        const KeyRecord decodedKey = DecodeKeyRecordPayload(key.payload);
        EXPECT_EQ(decodedKey.parameters, cipher.parameters);
        const auto password = qxv::crypto::PasswordKey(u"pw");
        qxv::crypto::SecretBytes dataKey;
        // Unwrapping with the key derived from "pw" must give back the very key the service was
        // handed, which ties the key record to the data key.
        ASSERT_TRUE(qxv::crypto::UnwrapDataKey(password, cipher.parameters, decodedKey.keyBlock, dataKey));
        EXPECT_EQ(dataKey, FixedKey(cipher.parameters.keyLength));

        const Decoded decoded = Decode(container, dataKey, cipher.parameters);
        // The directory is one entry for "e.txt", five UTF-16 units, not compressed: 124 bytes,
        // padded to 128 under both the 16-byte and the 8-byte blocks.
        const uint64_t directory = EntryLength(5, false);
        const uint64_t padded = PaddedLength(directory, cipher.parameters.blockLength);
        // The data record's plain fields are the data area's offset, the area's length and the
        // directory's length, in that order.
        EXPECT_EQ(decoded.plain, (DataRecordPlain{c.dataArea, padded, directory}));
        EXPECT_EQ(container.size(), c.dataArea + padded);  // an empty file stores nothing
        ASSERT_EQ(decoded.entries.size(), 1u);
        EXPECT_EQ(decoded.entries[0].name, u"e.txt");
        EXPECT_EQ(decoded.entries[0].size, 0u);
    }
}

// Folder first, its files after it, their data in entry order after the directory.
TEST(EngineLayout, AFolderWithTwoFilesStoredAndCompressed)
{
    const CipherCase& cipher = Cipher("AES-256");
    // This is AES-256's key length, so it is the same FixedKey the service in EncryptFixed was
    // given.
    const Bytes key = FixedKey(32);
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "stored");
        TempFolder root;
        fs::create_directory(root / "d");
        // Neither length is a multiple of 16, so both files need padding: 3000 rounds to 3008 and
        // 40 to 48.
        const Bytes a = Pattern(3000, 1), b = Pattern(40, 2);
        WriteBytes(root / "d" / "a.txt", a);
        WriteBytes(root / "d" / "b.txt", b);
        const timespec when{1'600'000'000, 123'456'700};
        // Only a.txt gets a set time; its entry's last write time is checked against the converted
        // value below.
        SetModifiedTime(root / "d" / "a.txt", when);

        const Bytes container = EncryptFixed(root, cipher, compressed ? u"-p\"pw\" -ecomp" : u"-p\"pw\"", {root / "d"});
        const Decoded decoded = Decode(container, key, cipher.parameters);
        EXPECT_EQ(decoded.compressed, compressed);
        ASSERT_EQ(decoded.entries.size(), 3u);
        const auto& e = decoded.entries;
        // Entries are numbered from 1 in directory order. A parent id of 0 marks the top, and both
        // files name the folder's id 1.
        EXPECT_EQ(std::vector<uint64_t>({e[0].id, e[1].id, e[2].id}), std::vector<uint64_t>({1, 2, 3}));
        EXPECT_EQ(std::vector<uint64_t>({e[0].parentId, e[1].parentId, e[2].parentId}),
                  std::vector<uint64_t>({0, 1, 1}));
        EXPECT_EQ(std::vector<std::u16string>({e[0].name, e[1].name, e[2].name}),
                  std::vector<std::u16string>({u"d", u"a.txt", u"b.txt"}));
        EXPECT_TRUE(e[0].IsFolder());
        EXPECT_EQ(e[0].size, 0u);
        EXPECT_EQ(e[1].size, a.size());
        EXPECT_EQ(e[2].size, b.size());
        ASSERT_TRUE(e[1].attributeData.has_value());
        EXPECT_EQ(e[1].attributeData->lastWriteTime, qxv::platform::FileTimeFromTimespec(when));
        // Covers the folder's one-unit name and the two five-unit names: 116 + 2 × 124 = 364 bytes
        // stored, or 130 + 2 × 138 = 406 compressed, since every entry grows by the compressed
        // part. Stored, the area reserved below is then 368 + 3008 + 48 = 3424 bytes.
        EXPECT_EQ(decoded.plain.directoryLength, EntryLength(1, compressed) + 2 * EntryLength(5, compressed));
        // Reserved from the plain file lengths, also when compression changes the real length.
        EXPECT_EQ(decoded.plain.dataAreaLength, PaddedLength(decoded.plain.directoryLength, 16) +
                                                    PaddedLength(a.size(), 16) + PaddedLength(b.size(), 16));

        // Each file's data follows the last, each padded to the block.
        uint64_t offset = decoded.plain.dataAreaOffset + PaddedLength(decoded.plain.directoryLength, 16);
        // Entries 1 and 2 are the files; entry 0, the folder, has no data.
        for (size_t i = 1; i < 3; ++i) {
            const Bytes& content = i == 1 ? a : b;
            EXPECT_EQ(e[i].dataOffset, offset);
            // When compressed, a file's stored length is its packed size; when stored plainly, it
            // is its size. In both cases the slice read is that length padded to 16.
            const uint64_t stored = compressed ? e[i].packedSize.value_or(0) : e[i].size;
            ASSERT_EQ(e[i].packedSize.has_value(), compressed);
            // CryptStream is given the entry's id along with the key, so each file's stream is
            // decrypted as that entry's. The padding past the stored length is decrypted too and
            // then ignored.
            const Bytes plain =
                CryptStream(key, cipher.parameters, e[i].id, Slice(container, offset, PaddedLength(stored, 16)), false);
            if (compressed) {
                Bytes inflated(content.size());
                uLongf length = inflated.size();
                // Calls zlib's one-shot uncompress over exactly the stored bytes, with the padding
                // left out. The output buffer has the original size, so Z_OK with a matching
                // length means the stream held the whole file and no more.
                ASSERT_EQ(uncompress(inflated.data(), &length, plain.data(), static_cast<uLong>(stored)), Z_OK);
                EXPECT_EQ(length, content.size());
                EXPECT_EQ(inflated, content);
            } else {
                EXPECT_EQ(Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(stored)), content);
            }
            offset += PaddedLength(stored, 16);
        }
        EXPECT_EQ(container.size(), offset);  // nothing after the last file
    }
}

// A file of many compression blocks: its stored stream does not depend on how
// many threads compressed it, and inflates with plain zlib.
TEST(EngineLayout, CompressedFileOfManyBlocksIsTheSameOnAnyThreadCount)
{
    const CipherCase& cipher = Cipher("AES-256");
    const Bytes key = FixedKey(32);
    TempFolder root;
    // The content is eleven whole blocks and 999 bytes more: twelve blocks, the last one partial,
    // which is more than the largest thread count tried.
    const Bytes content = Pattern(11 * qxv::container::ParallelDeflater::kBlockSize + 999, 3);
    WriteBytes(root / "big.bin", content);
    Bytes firstStream;
    // Each run uses the same input and the same data key with a different thread budget, and each
    // container is decoded on its own.
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        const Bytes container = EncryptFixed(root, cipher, u"-p\"pw\" -ecomp", {root / "big.bin"},
                                             qxv::container::pipeline::ThreadBudget(threads));

        const Decoded decoded = Decode(container, key, cipher.parameters);
        ASSERT_EQ(decoded.entries.size(), 1u);
        const DirectoryEntry& entry = decoded.entries[0];
        ASSERT_TRUE(entry.packedSize.has_value());
        const Bytes plain = CryptStream(key, cipher.parameters, entry.id,
                                        Slice(container, entry.dataOffset, PaddedLength(*entry.packedSize, 16)), false);
        const Bytes stream(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(*entry.packedSize));
        // The first run's stream becomes the reference that each later run must equal byte for
        // byte.
        if (firstStream.empty()) firstStream = stream;
        EXPECT_TRUE(stream == firstStream);
        Bytes inflated(content.size());
        uLongf length = inflated.size();
        // Plain uncompress over the joined blocks succeeds only if they form one complete zlib
        // stream.
        ASSERT_EQ(uncompress(inflated.data(), &length, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
        EXPECT_TRUE(inflated == content);
    }
}

// A whole number of blocks gets no padding block; anything else is padded once.
TEST(EngineLayout, FileDataIsPaddedToTheBlockAndNoFurther)
{
    struct Case {
        const char* cipher;
        size_t size;
        uint64_t stored;
    };
    // The sizes sit on each side of a block boundary for blocks of 16 and 8 bytes. For example,
    // AES-128 keeps 15 and 16 at 16 but takes 17 to 32, and Blowfish-128 takes 9 to 16.
    const Case cases[] = {{"AES-128", 1, 16},     {"AES-128", 15, 16},     {"AES-128", 16, 16},
                          {"AES-128", 17, 32},    {"AES-128", 32, 32},     {"Blowfish-128", 1, 8},
                          {"Blowfish-128", 8, 8}, {"Blowfish-128", 9, 16}, {"Camellia-256", 48, 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cipher) + " size " + std::to_string(c.size));
        TempFolder root;
        const Bytes content = Pattern(c.size, 7);
        WriteBytes(root / "f", content);
        const CipherCase& cipher = Cipher(c.cipher);
        const Bytes container = EncryptFixed(root, cipher, u"-p\"pw\"", {root / "f"});
        const Decoded decoded = Decode(container, FixedKey(cipher.parameters.keyLength), cipher.parameters);
        ASSERT_EQ(decoded.entries.size(), 1u);
        const DirectoryEntry& entry = decoded.entries[0];
        // The file's data starts right after the directory, padded to this cipher's block.
        const uint64_t dataStart =
            decoded.plain.dataAreaOffset + PaddedLength(decoded.plain.directoryLength, cipher.parameters.blockLength);
        EXPECT_EQ(entry.dataOffset, dataStart);
        EXPECT_EQ(container.size(), dataStart + c.stored);
        // The data area runs to the container's last byte, so its recorded length includes the
        // file's padding.
        EXPECT_EQ(decoded.plain.dataAreaLength, container.size() - decoded.plain.dataAreaOffset);
        const Bytes plain = CryptStream(FixedKey(cipher.parameters.keyLength), cipher.parameters, entry.id,
                                        Slice(container, dataStart, c.stored), false);
        // Only the first size bytes are the file; the rest of the decrypted slice is padding.
        EXPECT_EQ(Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(c.size)), content);
    }
}

TEST(EngineLayout, PasswordKeyThenUserKeysInJobOrderAllWrappingOneDataKey)
{
    const CipherCase& cipher = Cipher("Camellia-256");
    TempFolder root;
    WriteBytes(root / "f", Pattern(10, 3));
    // The two 16-byte user keys have different contents, so a record that opened under the wrong
    // one would show.
    const Bytes user1 = FixedKey(16), user2 = Pattern(16, 9);
    // Each -u is followed by its key in hex. The keys are given in this order, and the records
    // must follow it.
    const Bytes container = EncryptFixed(root, cipher, u"-p\"pw\" -u" + Hex(user1) + u" -u" + Hex(user2), {root / "f"});

    const std::vector<RawRecord> records = RawRecords(container);
    std::vector<uint16_t> tags;
    for (const RawRecord& r : records) tags.push_back(r.tag);
    ASSERT_EQ(tags, (std::vector<uint16_t>{TAG_PASSWORD_KEY, TAG_USER_KEY, TAG_USER_KEY, TAG_DATA, TAG_END}));

    const auto password = qxv::crypto::PasswordKey(u"pw");
    // Lists the wrapping keys in record order: the bytes of the password key derived from "pw",
    // then the two user keys.
    const Bytes wrappingKeys[] = {Bytes(password.begin(), password.end()), user1, user2};
    for (size_t i = 0; i < 3; ++i) {
        const KeyRecord record = DecodeKeyRecordPayload(records[i].payload);
        EXPECT_EQ(record.parameters, cipher.parameters);
        qxv::crypto::SecretBytes dataKey;
        EXPECT_TRUE(qxv::crypto::UnwrapDataKey(wrappingKeys[i], record.parameters, record.keyBlock, dataKey)) << i;
        // Camellia-256's key length is 32, so every record must yield the service's FixedKey(32).
        EXPECT_EQ(dataKey, FixedKey(32)) << i;
        // Each record opens only with its own key.
        EXPECT_FALSE(qxv::crypto::UnwrapDataKey(wrappingKeys[(i + 1) % 3], record.parameters, record.keyBlock, dataKey))
            << i;
    }
}

}  // namespace
}  // namespace QVTRLibV2::e2e
