// The bytes a legacy writer lays down, read back without the engine: records,
// data record, directory entries and the pieces of file contents.
#include "engine_v1/container_format.h"
#include "tests/engine_v1/legacy_fixture.h"

namespace QVTRLibV1::test {
namespace {

TEST(LegacyLayout, RecordsAndDataOffsetFollowTheCommentLength)
{
    TempFolder root;
    WriteBytes(root / "f.txt", Pattern(5, 1));
    const struct {
        const char* name;
        std::string comment;  // 932 bytes
    } cases[] = {
        {"empty comment", ""},
        {"ASCII comment", "abc"},
        {"Japanese comment", Cp932("日本語のメモ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service with the fixed key is made for each case, so the key record's blob must
        // unwrap to FixedKey below.
        Service service(FixedKey());
        const fs::path container = root / "c.lock";
        // No comment option at all gives the empty comment ("" would be a doubled quote).
        const std::string options = c.comment.empty() ? "-p\"pw\"" : "-p\"pw\" -c\"" + c.comment + "\"";
        ASSERT_EQ(service.Run(EncryptJob(options, container, {root / "f.txt"})), kOk);
        const Bytes bytes = ReadBytes(container);
        ASSERT_GE(bytes.size(), 20u);
        // The 16-byte signature, trailing spaces included, and then a four-byte version of 1, fill
        // bytes 0 to 19.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16), "Orvan Vaultine  ");
        EXPECT_EQ(LittleEndian(bytes, 16, 4), 1u);

        const Decoded d = Decode(bytes, FixedKey());
        ASSERT_EQ(d.records.size(), 4u);
        // Record lengths count the 6-byte header. So the key record is 6 + 16 + 32 = 54, the data
        // record is 6 + 48 = 54, and the end record is a bare header.
        const uint16_t tags[] = {19, 16, 18, 0xFFFF};
        const uint32_t lengths[] = {static_cast<uint32_t>(6 + c.comment.size()), 54, 54, 6};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(d.records[i].tag, tags[i]) << i;
            EXPECT_EQ(d.records[i].length, lengths[i]) << i;
        }
        EXPECT_EQ(std::string(d.records[0].payload.begin(), d.records[0].payload.end()), c.comment);
        // Key record: key 16, block 16, AES, CBC, then the 32-byte blob that the password opens.
        const Bytes& key = d.records[1].payload;
        // The four parameters, each a little-endian 32-bit value, are the ones unwrapping is then
        // given as {16, 16, 2, 2}.
        EXPECT_EQ(Slice(key, 0, 16), (Bytes{16, 0, 0, 0, 16, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0}));
        const auto passwordKey = qxv::crypto::PasswordKeyFromBytes("pw");
        qxv::crypto::SecretBytes unwrapped;
        EXPECT_TRUE(qxv::crypto::UnwrapDataKey(passwordKey, {16, 16, 2, 2}, Slice(key, 16, 32), unwrapped));
        EXPECT_EQ(unwrapped, FixedKey());

        EXPECT_TRUE(d.digestMatches);
        // The 20 header bytes, the comment record (6 + n), key 54, data 54 and end 6 add up to 140
        // + n. With "abc" the data area starts at 143.
        EXPECT_EQ(d.dataOffset, 140 + c.comment.size());
        // A file entry is 66 bytes plus its name. That is 21 for size, id, parent and flag, 1 for
        // the name's terminator, and 44 for position, attributes, three times and the two size
        // halves. "f.txt" makes 71.
        EXPECT_EQ(d.directorySize, 66u + 5);
        // The directory pads from 71 to 80 and the 5-byte file pads to 16, so the data area holds
        // 96 bytes and ends the container.
        EXPECT_EQ(d.dataSize, Padded(71) + 16);
        EXPECT_EQ(bytes.size(), d.dataOffset + d.dataSize);
    }
}

TEST(LegacyLayout, EntriesAndContentsOfFoldersEmptyFilesAndPieceBoundaries)
{
    TempFolder root;
    const fs::path src = root / "src";
    fs::create_directories(src / "フォルダ" / "空");
    WriteBytes(src / "フォルダ" / "a.bin", Pattern(16384, 1));
    WriteBytes(src / "フォルダ" / "b.bin", Pattern(16385, 2));
    WriteBytes(src / "フォルダ" / "empty", {});
    // The 123'456'700 ns value holds only whole 100 ns units, so the stored time can carry it
    // exactly.
    SetModifiedTime(src / "フォルダ" / "a.bin", {1'500'000'000, 123'456'700});
    Service service(FixedKey());
    ScriptedWindow window;
    window.Attach(service);
    const fs::path container = root / "c.lock";
    ASSERT_EQ(service.Run(EncryptJob("-p\"pw\"", container, {src / "フォルダ"})), kOk) << service.ErrorText();

    const Bytes bytes = ReadBytes(container);
    const Decoded d = Decode(bytes, FixedKey());
    // Enumeration order is by name: a.bin, b.bin, empty, 空.
    ASSERT_EQ(d.entries.size(), 5u);
    const struct {
        uint64_t id, parent;
        uint8_t flag;
        std::string name;
        uint64_t size;
    } want[] = {
        {1, 0, 1, Cp932("フォルダ"), 0}, {2, 1, 0, "a.bin", 16384}, {3, 1, 0, "b.bin", 16385},
        {4, 1, 0, "empty", 0},           {5, 1, 1, Cp932("空"), 0},
    };
    uint64_t directorySize = 0;
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const RawEntry& e = d.entries[i];
        EXPECT_EQ(e.id, want[i].id);
        EXPECT_EQ(e.parent, want[i].parent);
        EXPECT_EQ(e.flag, want[i].flag);
        EXPECT_EQ(e.name, want[i].name);
        // Folder entries lack the 44 file-only bytes, so they are 22 plus the name, against 66
        // plus the name for files.
        EXPECT_EQ(e.size, (e.flag ? 22u : 66u) + e.name.size());
        EXPECT_EQ(e.fileSize, want[i].size);
        directorySize += e.size;
    }
    EXPECT_EQ(d.directorySize, directorySize);
    // File contents start after the padded directory. a.bin's 16384 bytes are already whole
    // blocks, so b.bin follows straight after them.
    const uint64_t firstData = d.dataOffset + Padded(directorySize);
    EXPECT_EQ(d.entries[1].dataPosition, firstData);
    EXPECT_EQ(d.entries[2].dataPosition, firstData + 16384);
    EXPECT_EQ(d.entries[3].dataPosition, 0u);  // the empty file: no data at all
    // b.bin's 16385 bytes pad to 16400.
    EXPECT_EQ(d.dataSize, Padded(directorySize) + 16384 + 16400);
    EXPECT_EQ(bytes.size(), d.dataOffset + d.dataSize);
    // Stored times count 100 ns units from 1601. That is seconds times 10'000'000, plus
    // 116'444'736'000'000'000 for the span up to 1970, plus 123'456'700 ns / 100 = 1'234'567.
    EXPECT_EQ(d.entries[1].write, 1'500'000'000ull * 10'000'000 + 116'444'736'000'000'000ull + 1'234'567);
    // 0x10 is the directory attribute bit, which a file entry must not carry.
    EXPECT_EQ(d.entries[1].attributes & 0x10, 0u);

    // Each file's contents are one CBC stream, IV = its id, zero-padded.
    EXPECT_EQ(CryptStream(FixedKey(), 2, Slice(bytes, firstData, 16384), false), Pattern(16384, 1));
    // b.bin must decipher to its 16385 bytes followed by 15 zero bytes of padding.
    Bytes b = Pattern(16385, 2);
    b.resize(16400, 0);
    EXPECT_EQ(CryptStream(FixedKey(), 3, Slice(bytes, firstData + 16384, 16400), false), b);

    // Code 3 for every file, empty ones included, with the padded size; code 5
    // after each piece: one for 16384 bytes, two for 16385.
    const auto starts = window.OfCode(qxv::container::kNotifyItemStart);
    // Five entries but three notifications, so the two folders send no code 3.
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0].itemSize, 16384u);
    EXPECT_EQ(starts[1].itemSize, 16400u);
    EXPECT_EQ(starts[2].itemSize, 0u);
    EXPECT_EQ(Utf8(starts[0].text), (src / "フォルダ" / "a.bin").string());
    // itemDone counts up within each item, and the text is the full source path in 932. So a.bin
    // gives one piece, and b.bin gives one at 16384 and then one at the padded 16400.
    std::vector<std::pair<std::string, uint64_t>> pieces;
    for (const auto& note : window.OfCode(qxv::container::kNotifyItemBytes))
        pieces.emplace_back(note.text, note.itemDone);
    const std::string a = Cp932(src / "フォルダ" / "a.bin"), bName = Cp932(src / "フォルダ" / "b.bin");
    EXPECT_EQ(pieces, (std::vector<std::pair<std::string, uint64_t>>{{a, 16384}, {bName, 16384}, {bName, 16400}}));
    // Both the start's total and the last job-bytes count equal the container's final size.
    const auto first = window.OfCode(qxv::container::kNotifyEncryptStart);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].total, bytes.size());
    EXPECT_EQ(window.OfCode(qxv::container::kNotifyJobBytes).back().done, bytes.size());

    // Reading back: pieces of 16384, the last only the file's remaining bytes.
    window.Clear();
    ASSERT_EQ(service.Run(DecryptJob("-p\"pw\" -ao1 -edo0", container, root / "out")), kOk) << service.ErrorText();
    std::vector<uint64_t> written;
    // When reading, entry-bytes notifications carry only the entry name and count unpadded bytes,
    // so b.bin ends at 16385, not 16400.
    for (const auto& note : window.OfCode(qxv::container::kNotifyEntryBytes))
        if (note.text == "b.bin") written.push_back(note.itemDone);
    EXPECT_EQ(written, (std::vector<uint64_t>{16384, 16385}));
    EXPECT_EQ(Listing(root / "out"), Listing(src));
}

TEST(LegacyLayout, DataKeysComeFromTheKernelNotTheClock)
{
    // Two containers in the same second once shared their key; now they must not.
    TempFolder root;
    WriteBytes(root / "f", Pattern(3, 1));
    const auto passwordKey = qxv::crypto::PasswordKeyFromBytes("pw");
    std::vector<Bytes> keys;
    for (int i = 0; i < 2; ++i) {
        // Without a fixed key, each service's engine makes its own data key.
        Service service;
        const fs::path container = root / ("c" + std::to_string(i) + ".lock");
        ASSERT_EQ(service.Run(EncryptJob("-p\"pw\"", container, {root / "f"})), kOk);
        const auto records = RawRecords(ReadBytes(container));
        ASSERT_GE(records.size(), 2u);
        qxv::crypto::SecretBytes key;
        // Payload bytes 16 to 47 are the wrapped blob that follows the 16 parameter bytes.
        ASSERT_TRUE(qxv::crypto::UnwrapDataKey(passwordKey, {16, 16, 2, 2}, Slice(records[1].payload, 16, 32), key));
        ASSERT_EQ(key.size(), 16u);
        for (uint8_t byte : key) EXPECT_NE(byte, 0xFF);  // keys keep their old 0..254 range
        keys.emplace_back(key.begin(), key.end());
    }
    EXPECT_NE(keys[0], keys[1]);
}

TEST(LegacyLayout, ADirectoryLongerThanTheWorkBufferStreamsAcrossPieces)
{
    // 300 entries of about 130 bytes: entries straddle the 16384-byte pieces
    // on both the writing and the reading side.
    TempFolder root;
    const fs::path many = root / "many";
    fs::create_directories(many);
    // Each name is 60 letters, four katakana of two 932 bytes each, and one to three digits. That
    // makes each entry 66 + 69 to 71 bytes, and 300 of them run well past two work buffers.
    for (int i = 0; i < 300; ++i)
        WriteBytes(many / (std::string(60, 'n') + "ファイル" + std::to_string(i)),
                   Pattern(static_cast<size_t>(i % 3), 1));
    Service service(FixedKey());
    const fs::path container = root / "c.lock";
    ASSERT_EQ(service.Run(EncryptJob("-p\"pw\"", container, {many})), kOk);
    const Bytes bytes = ReadBytes(container);
    const Decoded d = Decode(bytes, FixedKey());
    ASSERT_GT(d.directorySize, 2 * kWorkBufferSize);
    // The folder plus its 300 files.
    EXPECT_EQ(d.entries.size(), 301u);
    ASSERT_EQ(service.Run(DecryptJob("-p\"pw\" -ao1 -edo0", container, root / "out")), kOk);
    EXPECT_EQ(Listing(root / "out" / "many"), Listing(many));

    // The parser gives the same entries however the stream is cut.
    const Bytes directory = CryptStream(FixedKey(), 0, Slice(bytes, d.dataOffset, Padded(d.directorySize)), false);
    // Pieces of 1 and 7 split every field, and 7 never lines up with a block. Pieces of 4096 split
    // some entries, and the whole buffer is a single feed.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, directory.size()}) {
        SCOPED_TRACE(piece);
        // The parser is given the unpadded directory length, so the zero padding fed after it must
        // yield no extra entry.
        DirectoryParser parser(d.directorySize);
        std::vector<std::string> names;
        // Feed returns the entries as they complete. Collected across all pieces, they must match
        // the Decode list in order.
        for (size_t at = 0; at < directory.size(); at += piece)
            for (const DirectoryEntry& e : parser.Feed(Slice(directory, at, std::min(piece, directory.size() - at))))
                names.push_back(e.name);
        ASSERT_EQ(names.size(), d.entries.size());
        for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], d.entries[i].name);
    }
}

}  // namespace
}  // namespace QVTRLibV1::test
