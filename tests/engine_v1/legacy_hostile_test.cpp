// Hostile legacy containers made by damaging a genuine one, byte by byte.
// Every case must end with its pair, write nothing outside the output folder,
// and write no file longer than its entry claims (tests/support/hostile_sandbox.h).
#include "container/text_width.h"
#include "tests/engine_v1/legacy_assembly.h"

namespace QVTRLibV1::test {
namespace {

using qxv::testing::HostileSandbox;

// Splits a 64-bit file size across the entry's two 32-bit halves. For example, 1 << 40 becomes
// sizeHigh 256 and sizeLow 0, which the fixture's reader joins back as high << 32 | low.
void SetSize(DirectoryEntry& e, uint64_t size)
{
    e.attributes.sizeHigh = static_cast<uint32_t>(size >> 32);
    e.attributes.sizeLow = static_cast<uint32_t>(size);
}

// Each test builds one genuine container from the sandbox's source tree and damages copies of it.
// sandbox_ is declared before g_, so it is already built when MakeGenuine receives it.
class LegacyHostile : public ::testing::Test {
protected:
    // Only a case expected to open compares the output with the source listing. For any other
    // result, restored stays empty and the sandbox checks only the result pair, containment, and
    // the sizes the claimed entries allow.
    void Expect(const Bytes& container, ResultPair expected, const std::vector<DirectoryEntry>& claimed)
    {
        // A container that opens restores the sources.
        std::optional<HostileSandbox::Tree> restored;
        if (expected == kOk) restored = Listing(sandbox_.Source());
        sandbox_.ExpectContained(container, expected, DecryptLegacy, ClaimedBy(claimed), restored);
    }

    // A case that names no result expects kFormatError, the pair that most damage must produce.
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
            // Assemble hands back the entries as changed, so the output size limit follows what
            // the damaged directory claims rather than the genuine one.
            const Bytes container = Assemble(g_, c.changes, &entries);
            Expect(container, c.expected, entries);
        }
    }

    HostileSandbox sandbox_{"v1-hostile", "h.lock"};
    Genuine g_ = MakeGenuine(sandbox_);
};

TEST_F(LegacyHostile, TruncatedAtEveryRecordBoundaryAndInsideTheData)
{
    // Cut 19 falls inside the four-byte version that follows the 16-byte signature. Cut 20 keeps
    // the whole header but no records at all.
    std::vector<uint64_t> cuts = {0, 10, 19, 20, 23};
    for (const RawRecord& r : RawRecords(g_.bytes))
        cuts.insert(cuts.end(), {r.offset, r.offset + 3, r.offset + r.length});
    // These cuts fall in the data area: just past its start, on either side of where file contents
    // begin, inside d/a.txt's stored bytes, and one byte short of the end. Every such prefix must
    // fail as a format error.
    cuts.insert(cuts.end(), {g_.plain.dataAreaOffset + 1, g_.dataStart - 1, g_.dataStart,
                             g_.entries[1].dataPosition + 17, g_.bytes.size() - 1});
    for (uint64_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Expect(Slice(g_.bytes, 0, cut), kFormatError, g_.entries);
    }
}

TEST_F(LegacyHostile, DamagedRecords)
{
    // In a genuine container the records come in order as comment, key, data and end, as the
    // layout test checks.
    const auto records = RawRecords(g_.bytes);
    const RawRecord &key = records[1], &data = records[2], &end = records[3];
    // Each record opens with a four-byte little-endian length followed by a two-byte tag, so
    // offset + 4 is the tag's low byte and 0x77 written there makes the tag unknown.
    const auto put32 = [](Bytes& b, uint64_t at, uint32_t v) { PutLittleEndian(b, at, v, 4); };
    // A key record cut short, with an unknown record filling the gap so the rest still lines up.
    const auto shortenKey = [&](uint32_t newLength) {
        // With newLength 22 the key record keeps its 6-byte header and 16 parameter bytes but
        // loses its 32-byte blob. Those 32 bytes become a record of tag 0x7777, so the data and
        // end records stay where they were. With newLength 46 the blob is cut to 24 bytes.
        return [=](Bytes& b) {
            put32(b, key.offset, newLength);
            put32(b, key.offset + newLength, key.length - newLength);
            b[key.offset + newLength + 4] = 0x77;
            b[key.offset + newLength + 5] = 0x77;
        };
    };
    // Lengths 0 and 5 are shorter than the 6-byte record header. The blob's first byte sits at
    // key.offset + 6 + 16, and damage there fails with kUnknown, the same pair a wrong password
    // gives.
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
             // The data record shrinks by 16 bytes to a 32-byte payload, too short for its fields
             // and digest. Its last 16 bytes are made into an unknown record of their own, so the
             // end record still lines up.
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
        // Each case starts from a fresh copy, so damage never accumulates across cases.
        Bytes bytes = g_.bytes;
        c.damage(bytes);
        Expect(bytes, c.expected, g_.entries);
    }
}

TEST_F(LegacyHostile, TheLastKeyAndDataRecordsCountAndUnknownRecordsArePassedOver)
{
    // Parameters 32, 16, 4, 2 declare a 32-byte key and cipher 4, which the round-trip tests show
    // being refused. The outcome therefore reveals which of two key records the reader used.
    Bytes bogusKey = EncodeKeyRecordPayload({{32, 16, 4, 2}, Pattern(48, 5)});
    const Bytes genuineKey = RawRecords(g_.bytes)[1].payload;
    // An earlier key or data record is superseded by the genuine one that follows, and the job
    // succeeds. A foreign key record placed after the genuine one wins and fails with kUnknown.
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
        // Entry changes work on DirectoryEntry values. The directory helper below instead edits
        // the directory's bytes at the offsets given above.
        return Changes{.entries = [i, name](Entries& e) { e[i].name = name; }};
    };
    const auto directory = [](std::function<void(Bytes&)> edit) { return Changes{.directory = edit}; };
    // Worked through Padded: 2^64 − 8 plus 15 overflows to 7, and 7 / 16 * 16 gives 0.
    const uint64_t wraps = ~uint64_t{0} - 7;  // padded to the block, wraps to 0
    // Every case here keeps the default kFormatError, so a directory that lies in any of these
    // ways fails the whole job.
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

using Outcome = HostileSandbox::Outcome;

// Uses the per-entry outcome check: a result pair, the set of paths restored, and the entries
// reported as left out. The check runs at each thread count against the same sandbox source.
class LegacyDamage : public LegacyHostile {
protected:
    void Expect(const Bytes& container, const Outcome& expected)
    {
        sandbox_.ExpectAtEachThreadCount(container, expected, DecryptLegacy, sandbox_.Source());
    }
};

// The Windows program stops listing at an entry longer than what remains of
// the directory, and restores the entries before it.
TEST_F(LegacyDamage, EntriesPastTheDirectoryEndTheListing)
{
    const auto directory = [](std::function<void(Bytes&)> edit) { return Changes{.directory = edit}; };
    // Writing d.size() as the second entry's size makes it reach past the end of the directory
    // buffer. 0xFFFFFFFF does the same for the first entry, so nothing comes back.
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
        // Each case expects kOk with exactly its restored paths and nothing reported as left out.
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
    // The pointer form of Assemble returns the entries with their laid-out data positions, which
    // the damage on the next line needs.
    Bytes damaged = Assemble(g_, {}, &entries);
    // The last block of d/a.txt: its padding no longer deciphers to zeros.
    damaged.at(entries[1].dataPosition + PaddedLength(entries[1].Size()) - 1) ^= 1;
    // The other three entries are still restored. The job fails and names d/a.txt with
    // kDamagedData.
    Expect(damaged, {kFormatError, {"d", "d/b.txt", "t.txt"}, {{u"d/a.txt", UnrestoredReason::kDamagedData}}});

    const auto rename = [&](size_t i, std::string name) {
        return Assemble(g_, {.entries = [i, name](Entries& e) { e[i].name = name; }});
    };
    // A 300-byte name for t.txt is reported as kNameNotHeld, while the other entries are restored.
    const std::string tooLong(300, 'n');
    Expect(rename(3, tooLong),
           {kFormatError, {"d", "d/a.txt", "d/b.txt"}, {{std::u16string(300, u'n'), UnrestoredReason::kNameNotHeld}}});
    // No 932 form: no name on the disk either. A folder takes its contents with it.
    const std::u16string shown = qxv::container::ToUtf16(std::string_view("\x81"));
    Expect(rename(3, "\x81"), {kFormatError, {"d", "d/a.txt", "d/b.txt"}, {{shown, UnrestoredReason::kNameNotHeld}}});
    // Renaming the folder loses it and both files under it. Only t.txt is restored, and the report
    // lists the folder alone.
    Expect(rename(0, "\x81"), {kFormatError, {"t.txt"}, {{shown, UnrestoredReason::kNameNotHeld}}});
}

}  // namespace
}  // namespace QVTRLibV1::test
