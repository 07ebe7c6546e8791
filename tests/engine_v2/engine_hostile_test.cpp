// Hostile current-format containers made by damaging a genuine one, byte by
// byte. Every case must fail with its pair, write nothing outside the output
// folder, and write no file past the size its entry claims
// (tests/support/hostile_sandbox.h).
#include <zlib.h>

#include <set>

#include "tests/engine_v2/engine_assembly.h"

namespace QVTRLibV2::e2e {
namespace {

using qxv::testing::HostileSandbox;
// Every edit below deciphers and reenciphers with the same parameters that Assemble uses, so the
// offsets and paddings in both use the same 16-byte block.
const CipherParameters& kParameters = kHostileParameters;

// Deciphers one genuine entry's stored bytes, edits them, enciphers them again.
void EditStream(const Genuine& g, Bytes& data, size_t index, const std::function<void(Bytes&, uint64_t)>& edit)
{
    // The entry is looked up in the genuine container, not in any changed directory, so its offset
    // and length are those of the bytes the writer really laid out.
    const DirectoryEntry& e = g.decoded.entries.at(index);
    // A compressed entry stores its packed stream; a stored one stores its plain bytes. The packed
    // size is dereferenced without a check, so only entries that have one can be edited in a
    // compressed container.
    const uint64_t stored = g.decoded.compressed ? *e.packedSize : e.size;
    // `data` begins at g.dataStart (Assemble cuts it there), so the entry's place in it is its
    // offset minus dataStart. The length is rounded up to whole blocks: 3000 stored bytes become
    // 3008.
    const uint64_t at = e.dataOffset - g.dataStart, padded = PaddedLength(stored, kParameters.blockLength);
    // The stream's IV comes from the entry id, so the entry's own id must be used or the plaintext
    // is garbage.
    Bytes plain = CryptStream(g.key, kParameters, e.id, Slice(data, at, padded), false);
    // The edit gets the whole padded plaintext plus the stored length, so it can reach past the
    // data into the padding, as `p[stored]` does.
    edit(plain, stored);
    const Bytes cipher = CryptStream(g.key, kParameters, e.id, plain, true);
    // CBC keeps the length, so the new cipher bytes overwrite exactly the old span and nothing
    // after it moves.
    std::copy(cipher.begin(), cipher.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
}

// Writes the size to both the entry and its attribute record, so the two agree and only the
// intended lie differs; 1<<40 gives sizeHigh 256 and sizeLow 0.
void SetSize(DirectoryEntry& e, uint64_t size)
{
    e.size = size;
    e.attributeData->sizeHigh = static_cast<uint32_t>(size >> 32);
    e.attributeData->sizeLow = static_cast<uint32_t>(size);
}

void Put32(Bytes& bytes, uint64_t offset, uint32_t value)
{
    // Little-endian, through at(), so an offset within three bytes of the end throws
    // std::out_of_range instead of writing past the buffer.
    for (int i = 0; i < 4; ++i) bytes.at(offset + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * i));
}

class HostileContainers : public ::testing::Test {
protected:
    Genuine Make(bool compressed, const std::vector<fs::path>& inputs, size_t entries)
    {
        return MakeGenuine(sandbox_, compressed, inputs, entries);
    }

    // Decrypts the container into a fresh output folder and checks the outcome.
    void ExpectRefused(const Bytes& container, ResultPair expected, const std::vector<DirectoryEntry>& claimed)
    {
        // ClaimedBy turns the entries into a per-name size limit, so output files are measured
        // against what the container claims.
        sandbox_.ExpectContained(container, expected, DecryptCurrent, ClaimedBy(claimed));
    }

    struct Case {
        const char* name;
        Changes changes;
        // Most damage must end in a format error; a case sets another pair only where the outcome
        // differs.
        ResultPair expected = kFormatError;
    };
    void Run(const Genuine& g, const std::vector<Case>& cases)
    {
        // The assembler must first rebuild the genuine container exactly.
        ASSERT_EQ(Assemble(g, {}), g.bytes);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<DirectoryEntry> entries;
            // The entries come back after afterLayout, so the size limit is the one the damaged
            // directory claims.
            const Bytes container = Assemble(g, c.changes, &entries);
            ExpectRefused(container, c.expected, entries);
        }
    }

    // Declaration order matters: root_ and both genuine containers use sandbox_, so it must be
    // built first.
    HostileSandbox sandbox_{"hostile", "h.qxv", Pattern};
    const TempFolder& root_ = sandbox_.Root();
    Genuine stored_ = MakeGenuine(sandbox_, false), compressed_ = MakeGenuine(sandbox_, true);
};

TEST_F(HostileContainers, TruncatedAtEveryRecordBoundaryAndInsideTheData)
{
    for (const Genuine* g : {&stored_, &compressed_}) {
        // A cut at 0 leaves an empty file; the other small offsets fall inside the first record.
        std::vector<uint64_t> cuts = {0, 10, 19, 20, 23};
        for (const RawRecord& r : g->decoded.records)
            cuts.insert(cuts.end(), {r.offset, r.offset + 3, r.offset + r.length});
        const DirectoryEntry& a = g->decoded.entries[1];
        // Entry 1 is d/a.txt, so `a.dataOffset + 17` cuts in the middle of its stored bytes; the
        // other cuts split the directory, the boundary between directory and data, and the last
        // byte.
        cuts.insert(cuts.end(), {g->decoded.plain.dataAreaOffset + 1, g->dataStart - 1, g->dataStart, a.dataOffset + 17,
                                 g->bytes.size() - 1});
        for (uint64_t cut : cuts) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + (g == &compressed_ ? " compressed" : ""));
            ExpectRefused(Bytes(g->bytes.begin(), g->bytes.begin() + static_cast<std::ptrdiff_t>(cut)), kFormatError,
                          g->decoded.entries);
        }
    }
}

TEST_F(HostileContainers, DamagedTopLevelRecords)
{
    const auto& records = stored_.decoded.records;  // password key, data, end
    // The indexes below assume exactly the password key, data and end records.
    ASSERT_EQ(records.size(), 3u);
    const RawRecord &key = records[0], &data = records[1], &end = records[2];
    struct RecordDamage {
        const char* name;
        std::function<void(Bytes&)> damage;
        ResultPair expected = kFormatError;
    };
    // Each record begins with a 4-byte length that counts the whole record, then a 2-byte tag at
    // +4 that 0x77 bytes make unknown; the payload starts at +6.
    const RecordDamage cases[] = {
        {"record length 0", [&](Bytes& b) { Put32(b, key.offset, 0); }},
        {"record length 5", [&](Bytes& b) { Put32(b, key.offset, 5); }},
        {"record length past the end", [&](Bytes& b) { Put32(b, key.offset, static_cast<uint32_t>(b.size())); }},
        {"record length 0xFFFFFFFF", [&](Bytes& b) { Put32(b, data.offset, 0xFFFFFFFF); }},
        {"end record of length 7", [&](Bytes& b) { Put32(b, end.offset, 7); }},
        {"end record missing", [&](Bytes& b) { b[end.offset + 4] = 0x77; }},
        {"no data record", [&](Bytes& b) { b[data.offset + 4] = 0x77; }},
        {"data record digest", [&](Bytes& b) { b[data.offset + data.length - 1] ^= 1; }},
        {"data record first block", [&](Bytes& b) { b[data.offset + 6] ^= 0x80; }},
        {"data record one block short",
         [&](Bytes& b) {
             // Shortens the data record by 16 bytes; the new 16-byte record below fills those
             // bytes, so every later record keeps its offset.
             Put32(b, data.offset, data.length - 16);
             Put32(b, data.offset + data.length - 16, 16);  // an unknown record fills the gap
             // Both tag bytes become 0x77, so the tail reads as a record of an unknown tag.
             b[data.offset + data.length - 12] = 0x77;
             b[data.offset + data.length - 11] = 0x77;
         }},
        // Nothing opens the data key: the job fails as a wrong password does.
        {"key block damaged", [&](Bytes& b) { b[key.offset + 6 + 16] ^= 1; }, kUnknown},
        {"key record names cipher 3", [&](Bytes& b) { b[key.offset + 6 + 8] = 3; }, kUnknown},
    };
    for (const RecordDamage& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so damage never builds up from one case to the next.
        Bytes bytes = stored_.bytes;
        c.damage(bytes);
        ExpectRefused(bytes, c.expected, stored_.decoded.entries);
    }
}

TEST_F(HostileContainers, DirectoriesThatLie)
{
    using Entries = std::vector<DirectoryEntry>;
    // Entry indexes: 0 folder d, 1 d/a.txt, 2 d/b.txt, 3 t.txt.
    const auto rename = [](size_t i, std::u16string name) {
        // Only the name changes; the lengths and offsets are laid out again from the renamed
        // entry.
        return Changes{.entries = [i, name](Entries& e) { e[i].name = name; }};
    };
    // 2^64 - 8 rounded up to a 16-byte block is 2^64, which is 0 in uint64_t.
    const uint64_t wraps = ~uint64_t{0} - 7;  // padded to the block, wraps to 0
    // `.entries` edits run before layout, so the offsets are recomputed around them;
    // `.afterLayout` edits survive as lies. t.txt holds 500 bytes, stored as 512, so a size of 528
    // claims one block more than is stored.
    std::vector<Case> cases = {
        {"repeated file id", {.entries = [](Entries& e) { e[2].id = e[1].id; }}},
        {"file with the folder's id", {.entries = [](Entries& e) { e[3].id = 1; }}},
        {"id 0", {.entries = [](Entries& e) { e[3].id = 0; }}},
        {"forward parent", {.entries = [](Entries& e) { e[1].parentId = 4; }}},
        {"own parent", {.entries = [](Entries& e) { e[0].parentId = 1; }}},
        {"parent is a file", {.entries = [](Entries& e) { e[2].parentId = 2; }}},
        {"missing parent", {.entries = [](Entries& e) { e[3].parentId = 99; }}},
        {"folder named ..", rename(0, u"..")},
        {"file named ..", rename(3, u"..")},
        {"file named .", rename(3, u".")},
        {"file named a/b", rename(3, u"a/b")},
        {"file named /x", rename(1, u"/x")},
        {"empty name", rename(3, u"")},
        {"name with U+0000", rename(3, std::u16string(u"a\0b", 3))},
        {"name of only U+0000", rename(3, std::u16string(1, u'\0'))},
        // Names the file system cannot hold are damage inside one entry: NamesTheFileSystemCannotHold.
        {"size past the end", {.entries = [](Entries& e) { SetSize(e[1], 1ull << 40); }}},
        {"size that wraps when padded", {.entries = [=](Entries& e) { SetSize(e[3], wraps); }}},
        {"size one block too long", {.entries = [](Entries& e) { SetSize(e[3], 500 + 16 + 12); }}},
        {"data offset past the last byte", {.afterLayout = [](Entries& e) { e[3].dataOffset += 4096; }}},
        {"data offset past the end", {.afterLayout = [](Entries& e) { e[1].dataOffset = ~uint64_t{0} - 15; }}},
        // Entries that share stored bytes would let a small container claim any amount of output.
        {"two files share their bytes", {.afterLayout = [](Entries& e) { e[2].dataOffset = e[1].dataOffset; }}},
        {"a file starts inside the one before",
         {.afterLayout = [](Entries& e) { e[3].dataOffset = e[2].dataOffset + 16; }}},
        {"a file starts inside the directory", {.afterLayout = [](Entries& e) { e[1].dataOffset -= 16; }}},
        {"folder with a size", {.entries = [](Entries& e) { e[0].size = 16; }}},
        {"attribute size differs", {.entries = [](Entries& e) { e[1].attributeData->sizeLow += 1; }}},
        {"entry length 9", {.directory = [](Bytes& d) { Put32(d, 0, 9); }}},
        // An entry past the directory's end ends the listing: EntriesPastTheDirectory.
        {"directory longer than the file", {.dataRecord = [](DataRecordPlain& p) { p.directoryLength = 1ull << 40; }}},
        {"directory length wraps when padded", {.dataRecord = [=](DataRecordPlain& p) { p.directoryLength = wraps; }}},
        {"data area before the records end", {.dataRecord = [](DataRecordPlain& p) { p.dataAreaOffset = 0; }}},
        {"data area past the end", {.dataRecord = [](DataRecordPlain& p) { p.dataAreaOffset = ~uint64_t{0} - 15; }}},
    };
    // The stored run comes first; the compressed run below repeats every one of these cases.
    Run(stored_, cases);
    // The same lies in a compressed container, where the packed size decides the data's length.
    cases.push_back({"packed size past the end", {.entries = [](Entries& e) { e[1].packedSize = 1ull << 40; }}});
    // The same wrap as above, now in the length that decides how many stored bytes are read.
    cases.push_back({"packed size that wraps", {.entries = [=](Entries& e) { e[1].packedSize = wraps; }}});
    // Assemble writes the packed field only when the entry has one, so this entry is encoded
    // without it inside a compressed container.
    cases.push_back({"no packed size", {.entries = [](Entries& e) { e[1].packedSize.reset(); }}});
    // Zero is still a value, so the field is written, claiming an empty stream.
    cases.push_back({"packed size 0", {.entries = [](Entries& e) { e[1].packedSize = 0; }}});
    // Runs every earlier case plus the four packed-size cases against the compressed container.
    Run(compressed_, cases);
}

TEST_F(HostileContainers, CompressedStreamsThatLie)
{
    using Entries = std::vector<DirectoryEntry>;
    // Entry 1 is d/a.txt and entry 3 is t.txt; the edit works on the deciphered zlib stream.
    const auto damage = [](size_t index, std::function<void(Bytes&, uint64_t)> edit) {
        return Changes{.data = [=](const Genuine& g, Bytes& data) { EditStream(g, data, index, edit); }};
    };
    // p[2] is the first deflate block header, and setting bits 1-2 selects the reserved block
    // type; the last packed byte lies in the Adler-32 trailer. d/a.txt holds 3000 bytes, so sizes
    // 100 and 4000 disagree with what the stream inflates to.
    const std::vector<Case> cases = {
        {"zlib header", damage(1, [](Bytes& p, uint64_t) { p[0] ^= 0xFF; })},
        {"deflate block type", damage(1, [](Bytes& p, uint64_t) { p[2] |= 0x06; })},
        {"checksum", damage(1, [](Bytes& p, uint64_t packed) { p[packed - 1] ^= 1; })},
        {"stream of zeros", damage(3, [](Bytes& p, uint64_t) { std::fill(p.begin(), p.end(), 0); })},
        {"inflates past the stored size", {.entries = [](Entries& e) { SetSize(e[1], 100); }}},
        {"inflates to less than the stored size", {.entries = [](Entries& e) { SetSize(e[1], 4000); }}},
        {"packed size cuts the stream", {.entries = [](Entries& e) { *e[1].packedSize /= 2; }}},
    };
    Run(compressed_, cases);
}

// Records the Windows program opens: every password key is tried in order,
// the first comment and the last data record count.
TEST_F(HostileContainers, RepeatedRecordsAreReadAsTheWindowsProgramReadsThem)
{
    const RawRecord& key = stored_.decoded.records.at(0);
    ASSERT_EQ(key.tag, TAG_PASSWORD_KEY);
    // The whole record, header included, so it can be inserted again as it stands.
    const Bytes keyRecord = Slice(stored_.bytes, key.offset, key.length);
    Bytes comments, data;
    AppendRecord(comments, TAG_COMMENT, EncodeCommentPayload(u"first"));
    AppendRecord(comments, TAG_COMMENT, EncodeCommentPayload(u"second"));
    // The 48 garbage bytes become a data record placed ahead of the genuine one.
    AppendRecord(data, TAG_DATA, Bytes(48, 0x5A));  // garbage, followed by the genuine one
    const struct {
        const char* name;
        Bytes beforeData;
        bool firstKeyWrong;
    } cases[] = {
        {"two identical password keys", keyRecord, false},
        {"a wrong password key before the right one", keyRecord, true},
        {"two comments", comments, false},
        {"a data record before the last one", data, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // beforeData goes in just before the genuine data record, after the genuine key record,
        // and Assemble shifts the data area by its length.
        Bytes container = Assemble(stored_, {.beforeData = c.beforeData});
        // key.offset still points at the first key record, so this damages the first copy and
        // leaves the inserted one after it whole.
        if (c.firstKeyWrong) container[key.offset + 6 + 16] ^= 1;
        WriteBytes(root_ / "h.qxv", container);
        const fs::path out = root_ / "out";
        // Clears the previous case's output, so every file read below comes from this run.
        fs::remove_all(out);
        Service service;
        EXPECT_EQ(service.Run(DecryptJob(u"-p\"pw\" -ao1 -edo0", root_ / "h.qxv", out)), kOk);
        // The sandbox's inputs use these sizes and seeds, so the contents show which records were
        // read.
        EXPECT_EQ(ReadBytes(out / "d" / "a.txt"), Pattern(3000, 1));
        EXPECT_EQ(ReadBytes(out / "t.txt"), Pattern(500, 3));
        // The password dialog's check agrees with the job.
        auto handle = service.Raw().OpenContainer((root_ / "h.qxv").u16string());
        ASSERT_TRUE(handle);
        EXPECT_EQ(Library::VerifyPassword(service.Raw(), *handle, u"pw"), 1);
        std::u16string comment(16, u'\0');
        // The comment is checked only when one is returned; c_str() stops at the first NUL in the
        // padded buffer.
        if (Library::GetComment(service.Raw(), *handle, comment.data(), 32) > 0) {
            EXPECT_EQ(std::u16string(comment.c_str()), u"first");
        }
        service.Raw().CloseContainer(std::move(handle));
    }
}

// The Windows program stops listing at an entry longer than what remains of
// the directory, and restores the entries before it.
TEST_F(HostileContainers, EntriesPastTheDirectoryEndTheListing)
{
    const struct {
        const char* name;
        Changes changes;
        std::set<std::string> restored;
    } cases[] = {
        {"the first entry's length past the directory",
         {.directory = [](Bytes& d) { Put32(d, 0, static_cast<uint32_t>(d.size() + 4)); }},
         {}},
        {"the directory ends inside the last entry",
         {.dataRecord = [](DataRecordPlain& p) { p.directoryLength -= 20; }},
         {"d", "d/a.txt", "d/b.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every file that comes back is whole.
        sandbox_.ExpectAtEachThreadCount(Assemble(compressed_, c.changes), {kOk, c.restored}, DecryptCurrent,
                                         sandbox_.Source());
    }
}

// Damage inside one entry costs that entry only: the job goes on with the
// next ones, then fails naming what it left out, whatever the thread count.
class DamageInsideOneEntry : public HostileContainers {
protected:
    void SetUp() override
    {
        HostileContainers::SetUp();
        // The empty folder d is used later by NamesTheFileSystemCannotHold.
        fs::create_directories(root_ / "three" / "d");
        for (const auto& [name, seed] : {std::pair{"one.txt", 11u}, {"two.txt", 12u}, {"three.txt", 13u}})
            WriteBytes(root_ / "three" / name, Pattern(3000, seed));
        const std::vector<fs::path> inputs = {root_ / "three" / "one.txt", root_ / "three" / "two.txt",
                                              root_ / "three" / "three.txt"};
        // The inputs' order fixes the entries' order, so entry 1 is two.txt in both containers.
        threeStored_ = Make(false, inputs, 3);
        threeCompressed_ = Make(true, inputs, 3);
    }

    // Decrypts at 1 and at 2 threads: the files that are whole are restored,
    // the others are not, and the job fails (1, 10) naming each of them.
    void ExpectOnlyLeftOut(const Genuine& g, const Changes& changes, const std::set<std::string>& restored,
                           const qxv::container::UnrestoredEntries& leftOut)
    {
        sandbox_.ExpectAtEachThreadCount(Assemble(g, changes), {kFormatError, restored, leftOut}, DecryptCurrent,
                                         root_ / "three");
    }

    Genuine threeStored_, threeCompressed_;
};

TEST_F(DamageInsideOneEntry, TheFilesBeforeAndAfterADamagedOneAreRestored)
{
    using Entries = std::vector<DirectoryEntry>;
    using qxv::container::UnrestoredReason;
    // Entry 1 is two.txt, the middle file, so both its neighbours can be checked.
    const auto damage = [](std::function<void(Bytes&, uint64_t)> edit) {
        return Changes{.data = [=](const Genuine& g, Bytes& data) { EditStream(g, data, 1, edit); }};
    };
    const struct {
        const char* name;
        Changes changes;
    } compressed[] = {
        {"zlib header", damage([](Bytes& p, uint64_t) { p[0] ^= 0xFF; })},
        {"checksum", damage([](Bytes& p, uint64_t packed) { p[packed - 1] ^= 1; })},
        {"stream of zeros", damage([](Bytes& p, uint64_t) { std::fill(p.begin(), p.end(), 0); })},
        {"ends short of its size", {.entries = [](Entries& e) { SetSize(e[1], 3100); }}},
        {"packed size cuts the stream", {.entries = [](Entries& e) { *e[1].packedSize /= 2; }}},
    };
    const qxv::container::UnrestoredEntries two = {{u"two.txt", UnrestoredReason::kDamagedData}};
    for (const auto& c : compressed) {
        SCOPED_TRACE(c.name);
        ExpectOnlyLeftOut(threeCompressed_, c.changes, {"one.txt", "three.txt"}, two);
    }
    SCOPED_TRACE("stored, padding changed");
    // Flips byte 3000 of 3008, one that lies only in the padding; the entry still counts as
    // damaged.
    ExpectOnlyLeftOut(threeStored_, damage([](Bytes& p, uint64_t stored) { p[stored] ^= 1; }), {"one.txt", "three.txt"},
                      two);
}

TEST_F(DamageInsideOneEntry, NamesTheFileSystemCannotHold)
{
    using Entries = std::vector<DirectoryEntry>;
    using qxv::container::UnrestoredReason;
    const std::u16string tooLong(300, u'n');  // 300 bytes in UTF-8: over the 255 a name may take
    // An unpaired high surrogate has no UTF-8 form.
    const std::u16string loneSurrogate = u"a\xD800";
    for (const std::u16string& name : {tooLong, loneSurrogate}) {
        // The trace shows the length: 300 or 2.
        SCOPED_TRACE(name.size());
        // The lambda holds `name` by reference; this is safe because Assemble runs within this
        // call.
        ExpectOnlyLeftOut(threeStored_, {.entries = [&](Entries& e) { e[1].name = name; }}, {"one.txt", "three.txt"},
                          {{name, UnrestoredReason::kNameNotHeld}});
    }
    // A folder whose name cannot be held takes its contents with it; its
    // neighbour is restored.
    WriteBytes(root_ / "three" / "d" / "x.txt", Pattern(10, 5));
    // The entries are folder d, d/x.txt and one.txt, so entry 0 is the folder.
    const Genuine folder = Make(false, {root_ / "three" / "d", root_ / "three" / "one.txt"}, 3);
    // Only the folder is named as left out, not the x.txt inside it.
    ExpectOnlyLeftOut(folder, {.entries = [&](Entries& e) { e[0].name = loneSurrogate; }}, {"one.txt"},
                      {{loneSurrogate, UnrestoredReason::kNameNotHeld}});
}

}  // namespace
}  // namespace QVTRLibV2::e2e
