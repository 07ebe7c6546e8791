// Hostile legacy containers made by damaging a genuine one. With the data key
// fixed, a changed directory or data record can be enciphered again, so the
// damage reaches past the digest. Every case must end with its pair, write
// nothing outside the output folder, and write no file longer than its entry claims.
#include <set>

#include "container/text_width.h"
#include "engine_v1/container_format.h"
#include "tests/engine_v1/legacy_fixture.h"
#include "tests/support/job_threads.h"
#include "tests/support/qxvtr_runner.h"

namespace QVTRLibV1::test {
namespace {

// A genuine container of d/a.txt, d/b.txt and t.txt (ids 1 to 4), taken apart.
struct Genuine {
    Bytes bytes;
    std::vector<DirectoryEntry> entries;
    DataRecordPlain plain;
    uint64_t keyRecordOffset = 0;
    uint64_t dataRecordOffset = 0;
    uint64_t dataStart = 0;  // where the first file's data begins
};

// What to change before the container is put together again.
struct Changes {
    std::function<void(std::vector<DirectoryEntry>&)> entries = {};      // before the data is laid out
    std::function<void(std::vector<DirectoryEntry>&)> afterLayout = {};  // positions and sizes that lie
    std::function<void(Bytes&)> directory = {};                          // the plain directory bytes
    std::function<void(DataRecordPlain&)> dataRecord = {};
    Bytes beforeKey = {};   // whole records put before the key record
    Bytes beforeData = {};  // whole records put before the data record
};

Bytes Record(uint16_t tag, const Bytes& payload)
{
    Bytes out;
    AppendRecord(out, tag, payload);
    return out;
}

// The genuine container rebuilt from its parts with the changes made; with no
// changes it is the genuine container byte for byte.
Bytes Assemble(const Genuine& g, const Changes& c, std::vector<DirectoryEntry>* finalEntries = nullptr)
{
    std::vector<DirectoryEntry> entries = g.entries;
    if (c.entries) c.entries(entries);
    Bytes directory;
    for (const DirectoryEntry& e : entries) e.AppendEncoded(directory);
    const uint64_t inserted = c.beforeKey.size() + c.beforeData.size();
    const uint64_t dataOffset = g.plain.dataAreaOffset + inserted;
    const uint64_t dataStart = dataOffset + PaddedLength(directory.size());
    for (DirectoryEntry& e : entries)
        if (!e.isFolder && e.Size() > 0) e.dataPosition += dataStart - g.dataStart;
    if (c.afterLayout) c.afterLayout(entries);
    directory.clear();
    for (const DirectoryEntry& e : entries) e.AppendEncoded(directory);
    if (c.directory) c.directory(directory);

    DataRecordPlain plain{
        dataOffset, g.plain.dataAreaLength - (g.dataStart - g.plain.dataAreaOffset) + PaddedLength(directory.size()),
        directory.size()};
    if (c.dataRecord) c.dataRecord(plain);
    directory.resize(PaddedLength(directory.size()), 0);

    const auto at = [&](uint64_t offset) { return g.bytes.begin() + static_cast<std::ptrdiff_t>(offset); };
    Bytes out(at(0), at(g.keyRecordOffset));
    out.insert(out.end(), c.beforeKey.begin(), c.beforeKey.end());
    out.insert(out.end(), at(g.keyRecordOffset), at(g.dataRecordOffset));
    out.insert(out.end(), c.beforeData.begin(), c.beforeData.end());
    AppendRecord(out, TAG_DATA, EncryptDataRecord(plain, FixedKey()));
    AppendRecord(out, TAG_END, {});
    const Bytes cipherDirectory = CryptStream(FixedKey(), 0, directory, true);
    out.insert(out.end(), cipherDirectory.begin(), cipherDirectory.end());
    out.insert(out.end(), at(g.dataStart), g.bytes.end());
    if (finalEntries) *finalEntries = entries;
    return out;
}

void SetSize(DirectoryEntry& e, uint64_t size)
{
    e.attributes.sizeHigh = static_cast<uint32_t>(size >> 32);
    e.attributes.sizeLow = static_cast<uint32_t>(size);
}

class LegacyHostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root_ / "src" / "d");
        fs::create_directories(root_ / "sibling");
        WriteBytes(root_ / "sibling" / "keep.txt", Pattern(10, 9));
        WriteBytes(root_ / "src" / "d" / "a.txt", Pattern(3000, 1));
        WriteBytes(root_ / "src" / "d" / "b.txt", Pattern(100, 2));
        WriteBytes(root_ / "src" / "t.txt", Pattern(500, 3));
        Service service(FixedKey());
        const fs::path container = root_ / "src" / "g.lock";
        ASSERT_EQ(
            service.Run(EncryptJob("-p\"pw\" -c\"note\"", container, {root_ / "src" / "d", root_ / "src" / "t.txt"})),
            kOk);
        g_.bytes = ReadBytes(container);
        fs::remove(container);
        const auto records = RawRecords(g_.bytes);  // comment, key, data, end
        ASSERT_EQ(records.size(), 4u);
        g_.keyRecordOffset = records[1].offset;
        g_.dataRecordOffset = records[2].offset;
        g_.plain = DecryptDataRecord(records[2].payload, FixedKey());
        g_.dataStart = g_.plain.dataAreaOffset + PaddedLength(g_.plain.directoryLength);
        const Bytes directory = CryptStream(
            FixedKey(), 0, Slice(g_.bytes, g_.plain.dataAreaOffset, g_.dataStart - g_.plain.dataAreaOffset), false);
        g_.entries = DirectoryParser(g_.plain.directoryLength).Feed(directory);
        ASSERT_EQ(g_.entries.size(), 4u);
        ASSERT_EQ(Assemble(g_, {}), g_.bytes);
    }

    // Everything below the test folder except the output folder.
    std::map<std::string, std::string> Surroundings()
    {
        auto listing = Listing(root_.Path());
        std::erase_if(listing, [](const auto& item) { return item.first.starts_with("x/y/out"); });
        return listing;
    }

    void Expect(const Bytes& container, ResultPair expected, const std::vector<DirectoryEntry>& claimed)
    {
        const fs::path out = root_ / "x" / "y" / "out";
        // The folders above the output exist first, so anything landing in them shows.
        fs::remove_all(root_ / "x");
        fs::create_directories(root_ / "x" / "y");
        WriteBytes(root_ / "h.lock", container);
        const auto before = Surroundings();
        Service service;
        EXPECT_EQ(service.Run(DecryptJob("-p\"pw\" -ao1 -edo0", root_ / "h.lock", out)), expected)
            << service.ErrorText();
        EXPECT_EQ(Surroundings(), before);
        ExpectListAndTest(root_ / "h.lock", TestStatusesAfter(expected));
        EXPECT_EQ(Surroundings(), before);
        if (expected == kOk) {
            EXPECT_EQ(Listing(out), Listing(root_ / "src"));
        }
        if (!fs::exists(out)) return;
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            if (!entry.is_regular_file()) continue;
            std::optional<uint64_t> limit;
            for (const DirectoryEntry& e : claimed)
                if (e.name == Cp932(entry.path().filename())) limit = std::max(limit.value_or(0), e.Size());
            ASSERT_TRUE(limit.has_value()) << "no entry claims " << entry.path();
            EXPECT_LE(entry.file_size(), *limit) << entry.path();
        }
    }

    struct Case {
        const char* name;
        Changes changes;
        ResultPair expected = kFormatError;
    };
    void Run(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<DirectoryEntry> entries;
            const Bytes container = Assemble(g_, c.changes, &entries);
            Expect(container, c.expected, entries);
        }
    }

    TempFolder root_{"v1-hostile"};
    Genuine g_;
};

TEST_F(LegacyHostile, TruncatedAtEveryRecordBoundaryAndInsideTheData)
{
    std::vector<uint64_t> cuts = {0, 10, 19, 20, 23};
    for (const RawRecord& r : RawRecords(g_.bytes))
        cuts.insert(cuts.end(), {r.offset, r.offset + 3, r.offset + r.length});
    cuts.insert(cuts.end(), {g_.plain.dataAreaOffset + 1, g_.dataStart - 1, g_.dataStart,
                             g_.entries[1].dataPosition + 17, g_.bytes.size() - 1});
    for (uint64_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Expect(Slice(g_.bytes, 0, cut), kFormatError, g_.entries);
    }
}

TEST_F(LegacyHostile, DamagedRecords)
{
    const auto records = RawRecords(g_.bytes);
    const RawRecord &key = records[1], &data = records[2], &end = records[3];
    const auto put32 = [](Bytes& b, uint64_t at, uint32_t v) { PutLittleEndian(b, at, v, 4); };
    // A key record cut short, with an unknown record filling the gap so the rest still lines up.
    const auto shortenKey = [&](uint32_t newLength) {
        return [=](Bytes& b) {
            put32(b, key.offset, newLength);
            put32(b, key.offset + newLength, key.length - newLength);
            b[key.offset + newLength + 4] = 0x77;
            b[key.offset + newLength + 5] = 0x77;
        };
    };
    const struct {
        const char* name;
        std::function<void(Bytes&)> damage;
        ResultPair expected = kFormatError;
    } cases[] = {
        {"record length 0", [&](Bytes& b) { put32(b, key.offset, 0); }},
        {"record length 5", [&](Bytes& b) { put32(b, key.offset, 5); }},
        {"record length past the end", [&](Bytes& b) { put32(b, key.offset, static_cast<uint32_t>(b.size())); }},
        {"record length 0xFFFFFFFF", [&](Bytes& b) { put32(b, data.offset, 0xFFFFFFFF); }},
        {"end record of length 7", [&](Bytes& b) { put32(b, end.offset, 7); }},
        {"end record missing", [&](Bytes& b) { b[end.offset + 4] = 0x77; }},
        {"no data record", [&](Bytes& b) { b[data.offset + 4] = 0x77; }},
        {"data record digest", [&](Bytes& b) { b[data.offset + data.length - 1] ^= 1; }},
        {"data record first block", [&](Bytes& b) { b[data.offset + 6] ^= 0x80; }},
        {"data record of 32 bytes",
         [&](Bytes& b) {
             put32(b, data.offset, data.length - 16);
             put32(b, data.offset + data.length - 16, 16);
             b[data.offset + data.length - 12] = 0x77;
             b[data.offset + data.length - 11] = 0x77;
         }},
        {"key record without a blob", shortenKey(22)},
        {"key blob of 24 bytes", shortenKey(46)},
        {"key blob damaged", [&](Bytes& b) { b[key.offset + 6 + 16] ^= 1; }, kUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = g_.bytes;
        c.damage(bytes);
        Expect(bytes, c.expected, g_.entries);
    }
}

TEST_F(LegacyHostile, TheLastKeyAndDataRecordsCountAndUnknownRecordsArePassedOver)
{
    Bytes bogusKey = EncodeKeyRecordPayload({{32, 16, 4, 2}, Pattern(48, 5)});
    const Bytes genuineKey = RawRecords(g_.bytes)[1].payload;
    Run({
        {"unknown record before the data record", {.beforeData = Record(0x1234, Pattern(9, 1))}, kOk},
        {"earlier key record of another cipher", {.beforeKey = Record(TAG_PASSWORD_KEY, bogusKey)}, kOk},
        {"earlier data record that is garbage", {.beforeData = Record(TAG_DATA, Pattern(48, 2))}, kOk},
        {"later key record of another cipher", {.beforeData = Record(TAG_PASSWORD_KEY, bogusKey)}, kUnknown},
        {"empty comment record", {.beforeKey = Record(TAG_COMMENT, {})}, kOk},
    });
}

TEST_F(LegacyHostile, DirectoriesThatLie)
{
    using Entries = std::vector<DirectoryEntry>;
    // Entry indexes: 0 folder d, 1 d/a.txt, 2 d/b.txt, 3 t.txt. The folder's
    // bytes: size 0..3, id 4..11, parent 12..19, flag 20, "d" 21, terminator 22.
    const auto rename = [](size_t i, std::string name) {
        return Changes{.entries = [i, name](Entries& e) { e[i].name = name; }};
    };
    const auto directory = [](std::function<void(Bytes&)> edit) { return Changes{.directory = edit}; };
    const uint64_t wraps = ~uint64_t{0} - 7;  // padded to the block, wraps to 0
    Run({
        {"folder flag 2", directory([](Bytes& d) { d[20] = 2; })},
        {"name without its terminator", directory([](Bytes& d) { d[22] = 'x'; })},
        {"entry size one more", directory([](Bytes& d) { PutLittleEndian(d, 0, 24, 4); })},
        {"entry size one less", directory([](Bytes& d) { PutLittleEndian(d, 0, 22, 4); })},
        {"entry size 5", directory([](Bytes& d) { PutLittleEndian(d, 0, 5, 4); })},
        {"file entry marked as a folder", directory([](Bytes& d) { d[23 + 20] = 1; })},
        {"repeated id", {.entries = [](Entries& e) { e[2].id = e[1].id; }}},
        {"file with the folder's id", {.entries = [](Entries& e) { e[3].id = 1; }}},
        {"id 0", {.entries = [](Entries& e) { e[3].id = 0; }}},
        {"forward parent", {.entries = [](Entries& e) { e[1].parentId = 4; }}},
        {"own parent", {.entries = [](Entries& e) { e[0].parentId = 1; }}},
        {"parent is a file", {.entries = [](Entries& e) { e[2].parentId = 2; }}},
        {"missing parent", {.entries = [](Entries& e) { e[3].parentId = 99; }}},
        {"folder named ..", rename(0, "..")},
        {"file named ..", rename(3, "..")},
        {"file named .", rename(3, ".")},
        {"file named a/b", rename(3, "a/b")},
        {"file named /x", rename(1, "/x")},
        {"file named ../../x", rename(1, "../../x")},
        {"empty name", rename(3, "")},
        {"name with a zero byte", rename(3, std::string("a\0b", 3))},
        {"size past the end", {.entries = [](Entries& e) { SetSize(e[1], 1ull << 40); }}},
        {"size that wraps when padded", {.entries = [=](Entries& e) { SetSize(e[3], wraps); }}},
        {"size one block too long", {.entries = [](Entries& e) { SetSize(e[3], 500 + 16 + 12); }}},
        {"data position past the last byte", {.afterLayout = [](Entries& e) { e[3].dataPosition += 4096; }}},
        {"data position past the end", {.afterLayout = [](Entries& e) { e[1].dataPosition = ~uint64_t{0} - 15; }}},
        // Entries that share stored bytes would let a small container claim any amount of output.
        {"two files share their bytes", {.afterLayout = [](Entries& e) { e[2].dataPosition = e[1].dataPosition; }}},
        {"a file starts inside the one before",
         {.afterLayout = [](Entries& e) { e[3].dataPosition = e[2].dataPosition + 16; }}},
        {"a file starts inside the directory", {.afterLayout = [](Entries& e) { e[1].dataPosition -= 16; }}},
        {"directory longer than the file", {.dataRecord = [](DataRecordPlain& p) { p.directoryLength = 1ull << 40; }}},
        {"directory size that wraps when padded",
         {.dataRecord = [=](DataRecordPlain& p) { p.directoryLength = wraps; }}},
        {"data area before the records end", {.dataRecord = [](DataRecordPlain& p) { p.dataAreaOffset = 0; }}},
        {"data area past the end", {.dataRecord = [](DataRecordPlain& p) { p.dataAreaOffset = ~uint64_t{0} - 15; }}},
    });
}

// What is restored at 1 and at 2 threads, and what the job lists as left out.
struct Outcome {
    ResultPair result;
    std::set<std::string> restored;
    qxv::container::UnrestoredEntries leftOut;
};

class LegacyDamage : public LegacyHostile {
protected:
    void Expect(const Bytes& container, const Outcome& expected)
    {
        for (unsigned threads : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const ScopedJobThreads jobThreads(threads);
            const fs::path out = root_ / "out";
            fs::remove_all(out);
            WriteBytes(root_ / "h.lock", container);
            Service service;
            EXPECT_EQ(service.Run(DecryptJob("-p\"pw\" -ao1 -edo0", root_ / "h.lock", out)), expected.result);
            std::set<std::string> restored;
            for (const auto& [name, what] : Listing(out)) {
                restored.insert(name);
                if (what != "d") {
                    EXPECT_EQ(ReadBytes(out / name), ReadBytes(root_ / "src" / name)) << name;
                }
            }
            EXPECT_EQ(restored, expected.restored);
            qxv::container::UnrestoredEntries leftOut = expected.leftOut;
            for (auto& entry : leftOut) entry.path = out.u16string() + u"/" + entry.path;
            EXPECT_EQ(service.Raw().LastUnrestored(), leftOut);
        }
    }
};

// The Windows program stops listing at an entry longer than what remains of
// the directory, and restores the entries before it.
TEST_F(LegacyDamage, EntriesPastTheDirectoryEndTheListing)
{
    const auto directory = [](std::function<void(Bytes&)> edit) { return Changes{.directory = edit}; };
    const struct {
        const char* name;
        Changes changes;
        std::set<std::string> restored;
    } cases[] = {
        {"the second entry's size past the directory",
         directory([](Bytes& d) { PutLittleEndian(d, 23, d.size(), 4); }),
         {"d"}},
        {"the first entry's size 0xFFFFFFFF", directory([](Bytes& d) { PutLittleEndian(d, 0, 0xFFFFFFFF, 4); }), {}},
        {"the directory ends inside the last entry",
         {.dataRecord = [](DataRecordPlain& p) { p.directoryLength -= 20; }},
         {"d", "d/a.txt", "d/b.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Expect(Assemble(g_, c.changes), {kOk, c.restored, {}});
    }
}

// Damage inside one entry costs that entry only: the job goes on with the
// next ones, then fails naming what it left out, whatever the thread count.
TEST_F(LegacyDamage, ADamagedFileOrAnUnusableNameCostsOnlyThatEntry)
{
    using Entries = std::vector<DirectoryEntry>;
    using qxv::container::UnrestoredReason;
    std::vector<DirectoryEntry> entries;
    Bytes damaged = Assemble(g_, {}, &entries);
    // The last block of d/a.txt: its padding no longer deciphers to zeros.
    damaged.at(entries[1].dataPosition + PaddedLength(entries[1].Size()) - 1) ^= 1;
    Expect(damaged, {kFormatError, {"d", "d/b.txt", "t.txt"}, {{u"d/a.txt", UnrestoredReason::kDamagedData}}});

    const auto rename = [&](size_t i, std::string name) {
        return Assemble(g_, {.entries = [i, name](Entries& e) { e[i].name = name; }});
    };
    const std::string tooLong(300, 'n');
    Expect(rename(3, tooLong),
           {kFormatError, {"d", "d/a.txt", "d/b.txt"}, {{std::u16string(300, u'n'), UnrestoredReason::kNameNotHeld}}});
    // No 932 form: no name on the disk either. A folder takes its contents with it.
    const std::u16string shown = qxv::container::ToUtf16(std::string_view("\x81"));
    Expect(rename(3, "\x81"), {kFormatError, {"d", "d/a.txt", "d/b.txt"}, {{shown, UnrestoredReason::kNameNotHeld}}});
    Expect(rename(0, "\x81"), {kFormatError, {"t.txt"}, {{shown, UnrestoredReason::kNameNotHeld}}});
}

}  // namespace
}  // namespace QVTRLibV1::test
