// The third format end to end, through the job service as a caller runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "crypto/key_wrap.h"
#include "engine_v3/container_format.h"
#include "engine_v3/library.h"
#include "jobservice/container_inventory.h"
#include "tests/support/container_files.h"
#include "tests/support/hostile_sandbox.h"
#include "tests/support/job_threads.h"
#include "tests/support/temp_folder.h"

namespace qxv::engine_v3 {
namespace {

namespace fs = std::filesystem;
using namespace qxv::testing;

// Tests for the third container format that drive a JobService the way a caller does, with job
// strings in which "a" encrypts inputs into a container and "e" extracts one into a folder. Each
// test encrypts real files first, then often edits the container bytes at offsets it computes from
// the header length, the record lengths and the sealed chunk lengths. It then checks the result
// pair, which files come back, and the unrestored or warning lists that the service keeps from its
// last job. Inventory and inspection calls go through Library functions on the same service, so
// they share its last-result state with the jobs. Every path is wrapped in double quotes so that
// names with spaces and non-ASCII characters survive as single arguments of a job string.
std::u16string Quoted(const fs::path& path) { return u"\"" + path.u16string() + u"\""; }

// Keeps the inputs in the order given, each one quoted. For options -p"pw", container c.lock and
// input x, the job is a -p"pw" "c.lock" "x".
std::u16string EncryptJob(const std::u16string& options, const fs::path& container, const std::vector<fs::path>& inputs)
{
    std::u16string job = u"a " + options + u" " + Quoted(container);
    for (const auto& input : inputs) job += u" " + Quoted(input);
    return job;
}

// Creates the output folder before the job runs, so a test can inspect it even when the job fails.
// The quoted folder follows -edir with no space between them, as in e -p"pw" -edir"out" "c.lock".
std::u16string DecryptJob(const std::u16string& options, const fs::path& container, const fs::path& output)
{
    fs::create_directories(output);
    return u"e " + options + u" -edir" + Quoted(output) + u" " + Quoted(container);
}

// The password that most containers in these tests are written with, plus the two flags that every
// extracting job here passes.
constexpr char16_t kDecryptOptions[] = u"-p\"pw\" -ao1 -edo0";

// Argon2id at the writer's floor: the same code as the default, a quarter of the memory.
class Service {
public:
    // Exposes the wrapped service for the calls the wrapper lacks: unrestored entries, warnings,
    // thread budgets, container handles and Library inventory or inspection calls.
    JobService& Raw() { return service_; }
    // The engine writes at kWriterMinimumCost with no second option. The thread count comes from
    // the test run, and a caller may override it afterwards, as DecryptIn does.
    Service() : service_(kIdentity, std::make_unique<Engine>(WriterOptions{kWriterMinimumCost, std::nullopt}))
    {
        service_.SetJobThreads(qxv::testing::JobThreadsOfThisRun());
    }
    // Returns the service's last result right after Execute. The next Run replaces that result,
    // along with the error text and the unrestored list.
    ResultPair Run(const std::u16string& job)
    {
        service_.Execute(0, job);
        return service_.LastResult();
    }
    // Narrows the service's error text through fs::path so that gtest messages can print it.
    std::string ErrorText() { return fs::path(service_.LastErrorText()).string(); }

private:
    // One JobService serves every Run of a Service, so a test's later jobs and checks see state
    // left by its earlier ones.
    JobService service_;
};

// The user key of this user and machine, as a job string gives it.
std::u16string MachineKeyHex()
{
    std::u16string hex;
    for (uint8_t b : crypto::MachineUserKey()) {
        // The high nibble indexes the digit string first, then the low one, so the byte 0x3c
        // becomes "3c".
        hex += u"0123456789abcdef"[b >> 4];
        hex += u"0123456789abcdef"[b & 15];
    }
    return hex;
}

// Every kind of entry: Unicode names, empty files and folders, sizes around
// a chunk and around a batch of chunks, bytes that deflate and bytes that do not.
fs::path MakeTree(const fs::path& root)
{
    // Returns the tree folder itself, so callers pass it as one input and find it again as
    // out/tree after extracting.
    const fs::path tree = root / "tree";
    // An empty folder with a non-ASCII name, to check that empty folders and Unicode names are
    // both restored.
    fs::create_directories(tree / "空のフォルダ");
    fs::create_directories(tree / "sub ü" / "deeper");
    // A zero-byte file, which has no chunk at all.
    WriteBytes(tree / "empty", {});
    WriteBytes(tree / "one", {0x42});
    // Exactly one chunk, then one chunk and one byte, so the last chunk is either full or holds a
    // single byte.
    WriteBytes(tree / "chunk", Noise(kChunkLength, 1));
    WriteBytes(tree / "chunk and one", Noise(kChunkLength + 1, 2));
    // 100000 identical bytes, which deflate well, beside noise that does not.
    WriteBytes(tree / "sub ü" / "ファイル 😀.txt", Bytes(100000, 'a'));
    // Five MiB plus three bytes of noise, so this file runs across several batches of chunks and
    // ends in a partial chunk.
    WriteBytes(tree / "sub ü" / "deeper" / "batches", Noise(5 * 1024 * 1024 + 3, 3));
    WriteBytes(tree / ".hidden", Noise(10, 4));
    return tree;
}

TEST(V3Engine, EveryKindOfEntryComesBackStoredAndCompressed)
{
    // The first pass stores entries as they are. The second appends " -ecomp" to the options, so
    // the same tree also goes through compression.
    for (const char16_t* compress : {u"", u" -ecomp"}) {
        // Each pass gets a fresh folder, so the second pass cannot pass by finding the first
        // pass's output.
        TempFolder root("v3");
        const fs::path tree = MakeTree(root.Path());
        // A modification time with a nonzero nanosecond part, to show that sub-second time
        // survives the round trip.
        SetModifiedTime(tree / "one", {1'600'000'000, 123'456'700});
        const fs::path container = root / "c.lock";
        Service service;
        ASSERT_EQ(service.Run(EncryptJob(std::u16string(u"-p\"pw\"") + compress, container, {tree})), kOk)
            << service.ErrorText();
        const fs::path out = root / "out";
        ASSERT_EQ(service.Run(DecryptJob(kDecryptOptions, container, out)), kOk) << service.ErrorText();
        // Listing compares the whole restored tree with the source, both names and contents.
        EXPECT_EQ(Listing(out / "tree"), Listing(tree));
        const timespec time = ModifiedTime(out / "tree" / "one");
        EXPECT_EQ(time.tv_sec, 1'600'000'000);
        EXPECT_EQ(time.tv_nsec, 123'456'700);
    }
}

TEST(V3Engine, UserKeyOnlyAndWrongKeys)
{
    TempFolder root("v3");
    const fs::path tree = MakeTree(root.Path());
    const fs::path container = root / "c.lock";
    Service service;
    // Encrypts with only the machine user key, given as hex. The decrypting job gives -u with no
    // hex and is still expected to open it.
    ASSERT_EQ(service.Run(EncryptJob(u"-u" + MachineKeyHex(), container, {tree / "one"})), kOk) << service.ErrorText();
    EXPECT_EQ(service.Run(DecryptJob(u"-u -ao1 -edo0", container, root / "out")), kOk) << service.ErrorText();
    EXPECT_EQ(ReadBytes(root / "out" / "one"), Bytes{0x42});

    // Overwrites the same container path with a password container, reusing the service.
    ASSERT_EQ(service.Run(EncryptJob(u"-p\"pw\"", container, {tree / "one"})), kOk);
    // The password differs only in the case of one letter, and the job must fail, so password
    // matching is case-sensitive.
    EXPECT_NE(service.Run(DecryptJob(u"-p\"pW\" -ao1 -edo0", container, root / "wrong")), kOk);
    // DecryptJob created this folder, and a refused key must leave it empty.
    EXPECT_TRUE(fs::is_empty(root / "wrong"));
}

// A changed byte costs only its file: that file never gets its name and is
// listed; the files before and after it are restored, and the job ends
// damaged. Also where the file's first batches are opened while the large
// file before it is still being written.
TEST(V3Engine, AChangedChunkCostsOnlyItsFile)
{
    TempFolder root("v3");
    const fs::path tree = root / "t";
    fs::create_directories(tree);
    // Two large files sit next to each other, so that damage in one can fall while the other is
    // still being written.
    const std::vector<std::pair<std::string, size_t>> files = {
        {"a first", 1000}, {"b large", 2 * 1024 * 1024 + 3}, {"c large", 3 * 1024 * 1024 / 2}, {"d after", 1000}};
    std::vector<fs::path> inputs;
    for (size_t i = 0; i < files.size(); ++i) {
        inputs.push_back(tree / files[i].first);
        // Seeds i + 1 give each file different noise, so a file restored in another file's place
        // would not compare equal.
        WriteBytes(inputs.back(), Noise(files[i].second, static_cast<uint32_t>(i + 1)));
    }
    const fs::path container = root / "c.lock";
    Service service;
    ASSERT_EQ(service.Run(EncryptJob(u"-p\"pw\"", container, inputs)), kOk);
    const Bytes sound = ReadBytes(container);
    // The header is decoded only for its length, where the first record starts.
    const Header header = DecodeHeader(sound);
    // Each file's record, then its stream.
    const auto recordOf = [&](size_t file) {
        IndexEntry entry;
        entry.name = files[file].first;
        return RecordLength(entry);
    };
    // Returns where a file's sealed stream starts. It adds the header, then each earlier file's
    // record and sealed stream, then this file's record. For file 1 that is header + record(a
    // first) + SealedLength(1000) + record(b large).
    const auto streamOf = [&](size_t file) {
        size_t at = header.Length();
        for (size_t i = 0; i < file; ++i) at += recordOf(i) + SealedLength(files[i].second);
        return at + recordOf(file);
    };
    struct Case {
        size_t file;
        size_t at;  // in its stream
    };
    // Offsets are taken inside each stream: 7 bytes into a stream's first chunk, or 7 bytes into
    // its twenty-first sealed chunk.
    for (const Case c :
         {Case{1, 20 * kSealedChunkLength + 7}, Case{2, 7}, Case{2, 20 * kSealedChunkLength + 7}, Case{3, 7}}) {
        SCOPED_TRACE(files[c.file].first + " at " + std::to_string(c.at));
        Bytes bytes = sound;
        // Flips one bit of one byte in a fresh copy, so every case starts from the sound
        // container.
        bytes[streamOf(c.file) + c.at] ^= 0x20;
        WriteBytes(container, bytes);
        // Each case extracts into its own folder, so files from an earlier case cannot stand in
        // for this one.
        const fs::path out = root / ("out " + std::to_string(c.file) + " " + std::to_string(c.at));
        // A single damaged file makes the whole job end with kFormatError, even though the other
        // files are written.
        EXPECT_EQ(service.Run(DecryptJob(kDecryptOptions, container, out)), kFormatError);
        for (size_t i = 0; i < files.size(); ++i) {
            if (i == c.file) EXPECT_FALSE(fs::exists(out / files[i].first));
            else EXPECT_EQ(ReadBytes(out / files[i].first), ReadBytes(inputs[i])) << files[i].first;
        }
        // Exactly one entry is unrestored: the damaged file's output path, with reason
        // kDamagedData.
        EXPECT_EQ(service.Raw().LastUnrestored(),
                  (container::UnrestoredEntries{
                      {(out / files[c.file].first).u16string(), container::UnrestoredReason::kDamagedData}}));
        // The output folder must hold no name starting with .qxv, so the damaged file leaves
        // nothing half-written behind under such a name.
        for (const auto& entry : fs::directory_iterator(out))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".qxv")) << entry.path();
    }
}

// Result pairs for containers whose content was changed, and for containers whose end cannot be
// found.
const ResultPair kAltered{jobservice::kResultLibrary, jobservice::kCodeAltered};
const ResultPair kEndMissing{jobservice::kResultLibrary, jobservice::kCodeEndMissing};

// How the hostile sandbox decrypts with this library.
Decrypted DecryptIn(const fs::path& container, const fs::path& out, qxv::container::pipeline::ThreadBudget threads)
{
    // A fresh service per call. The sandbox's thread budget replaces the one the constructor set,
    // because SetJobThreads runs after it.
    Service service;
    service.Raw().SetJobThreads(threads);
    const ResultPair result = service.Run(DecryptJob(kDecryptOptions, container, out));
    // Hands the sandbox the result, the error text and the unrestored list, so it can judge the
    // whole job.
    return {result, service.ErrorText(), service.Raw().LastUnrestored()};
}

// A container refused whole: no entry may leave anything in the output folder.
void ExpectNothingWritten(HostileSandbox& sandbox, const Bytes& container, ResultPair expected)
{
    // Claims no size for any path, so no entry is expected to be written at all.
    const ClaimedSize none = [](const fs::path&) { return std::nullopt; };
    // The empty Tree is the only output the sandbox accepts for a container refused whole.
    sandbox.ExpectContained(container, expected, DecryptIn, none, HostileSandbox::Tree{});
}

// The header again with its checksum made to match, as anyone can.
void Rechecksum(Bytes& container)
{
    // The header's last kChecksumLength bytes are a generic hash of every header byte before them.
    // Rewriting them lets an edited header field pass the checksum and reach the checks behind it.
    const size_t length = HeaderLength(container);
    std::array<uint8_t, kChecksumLength> digest{};
    // Hashes the header bytes that come before the checksum itself. The size of the digest array
    // sets the hash output length.
    crypto::sodium::GenericHash(digest, std::span(container).first(length - kChecksumLength));
    std::copy(digest.begin(), digest.end(), container.begin() + static_cast<ptrdiff_t>(length - kChecksumLength));
}

// One file of three chunks, changed in every way the format promises to
// notice: each is refused with its own error, and nothing is written.
TEST(V3Engine, HostileContainersAreRefusedWithTheirErrorAndWriteNothing)
{
    HostileSandbox sandbox("v3-hostile", "h.lock");
    const TempFolder& root = sandbox.Root();
    // Two full chunks and 100 bytes, so the file is sealed as three chunks and the last one holds
    // only 100 plain bytes.
    WriteBytes(root / "f", Noise(2 * kChunkLength + 100, 7));
    const fs::path container = root / "c.lock";
    Service service;
    // Writes a comment, so the header carries bytes after its fixed part that the comment cases
    // can change.
    ASSERT_EQ(service.Run(EncryptJob(u"-p\"pw\" -c\"note\"", container, {root / "f"})), kOk);
    const Bytes sound = ReadBytes(container);
    const size_t h = HeaderLength(sound);
    IndexEntry f;
    f.name = "f";
    // With a single entry, its record starts right where the header ends.
    const size_t record = h;  // the file's record, then its stream
    // Returns the start of sealed chunk i. It comes after the header and the file's record, at i
    // full sealed chunks further on.
    const auto chunk = [&](size_t i) { return h + RecordLength(f) + i * kSealedChunkLength; };
    // The last chunk is sealed as its 100 plain bytes plus a tag, so the index begins right after
    // that.
    const size_t indexStart = chunk(2) + 100 + kTagLength;
    // Writes v as four little-endian bytes at the given offset, the layout the cost fields use.
    const auto put32 = [](Bytes& b, size_t at, uint32_t v) { PutLittleEndian(b, at, v, 4); };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        ResultPair expected;
    };
    // The cost fields are written at offsets 13 and 17 and the version at byte 8, as these edits
    // use them. A changed comment is refused with kFormatError when the checksum no longer
    // matches, and with kAltered when it does match. Truncations anywhere after the header are all
    // kEndMissing, while a header cut short is kFormatError.
    const Case cases[] = {
        {"cost above the ceiling",
         [&](Bytes& b) { put32(b, 13, kReaderMaximumCost.memoryKiB + 1), Rechecksum(b); },
         {jobservice::kResultLibrary, jobservice::kCodeCostTooHigh}},
        {"passes above the ceiling",
         [&](Bytes& b) { put32(b, 17, 1000), Rechecksum(b); },
         {jobservice::kResultLibrary, jobservice::kCodeCostTooHigh}},
        {"cost below the floor",
         [&](Bytes& b) { put32(b, 13, 1024), Rechecksum(b); },
         {jobservice::kResultLibrary, jobservice::kCodeCostTooLow}},
        {"newer version",
         [](Bytes& b) { b[8] = kFormatVersion + 1; },
         {jobservice::kResultLibrary, jobservice::kCodeNewerVersion}},
        {"comment changed", [](Bytes& b) { b[kHeaderFixedLength] = 'N'; }, kFormatError},
        {"comment changed, checksum made to match", [](Bytes& b) { b[kHeaderFixedLength] = 'N', Rechecksum(b); },
         kAltered},
        // A chunk that does not open damages its file alone: the file is left
        // out (here the only one) and the job ends damaged.
        {"a byte of the last chunk", [&](Bytes& b) { b[chunk(2) + 50] ^= 1; }, kFormatError},
        {"a byte of the file's record", [&](Bytes& b) { b[record + 40] ^= 1; }, kFormatError},
        {"two chunks swapped",
         [&](Bytes& b) {
             // Exchanges chunks 0 and 1, which are both full sealed chunks of equal length. The
             // container keeps its size and only their order changes, yet it is refused.
             std::swap_ranges(b.begin() + static_cast<ptrdiff_t>(chunk(0)),
                              b.begin() + static_cast<ptrdiff_t>(chunk(1)),
                              b.begin() + static_cast<ptrdiff_t>(chunk(1)));
         },
         kFormatError},
        {"a chunk repeated",
         [&](Bytes& b) {
             // Copies chunk 0 over chunk 1, so one sealed chunk appears twice and the length does
             // not change.
             std::copy(b.begin() + static_cast<ptrdiff_t>(chunk(0)), b.begin() + static_cast<ptrdiff_t>(chunk(1)),
                       b.begin() + static_cast<ptrdiff_t>(chunk(1)));
         },
         kFormatError},
        {"a chunk dropped",
         [&](Bytes& b) {
             // Removing chunk 1 pulls the last chunk forward by kSealedChunkLength. It is refused
             // as kFormatError, not as a missing end.
             b.erase(b.begin() + static_cast<ptrdiff_t>(chunk(1)), b.begin() + static_cast<ptrdiff_t>(chunk(2)));
         },
         kFormatError},
        {"a byte of the index", [&](Bytes& b) { b[indexStart + 30] ^= 1; }, kAltered},
        {"a byte of the trailer", [](Bytes& b) { b[b.size() - 20] ^= 1; }, kAltered},
        {"the end magic", [](Bytes& b) { b.back() ^= 1; }, kEndMissing},
        {"a byte appended", [](Bytes& b) { b.push_back(0); }, kEndMissing},
        {"cut after the first chunk", [&](Bytes& b) { b.resize(chunk(1)); }, kEndMissing},
        {"cut after the second chunk", [&](Bytes& b) { b.resize(chunk(2)); }, kEndMissing},
        {"cut inside the index", [&](Bytes& b) { b.resize(indexStart + 10); }, kEndMissing},
        {"cut inside the header", [&](Bytes& b) { b.resize(h - 1); }, kFormatError},
    };
    // Each case edits its own copy of the sound bytes, so the edits never pile up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = sound;
        c.edit(bytes);
        // The same sandbox is reused, and each call checks the expected result and an empty output
        // for this edit alone.
        ExpectNothingWritten(sandbox, bytes, c.expected);
    }
}

TEST(V3Engine, CutOrExtendedContainersWriteNothing)
{
    HostileSandbox sandbox("v3-cut", "h.lock");
    const TempFolder& root = sandbox.Root();
    const fs::path tree = MakeTree(root.Path());
    const fs::path container = root / "c.lock";
    Service service;
    ASSERT_EQ(service.Run(EncryptJob(u"-p\"pw\"", container, {tree})), kOk);
    const Bytes sound = ReadBytes(container);
    // One byte short, cut to half its length, and one zero byte longer.
    const std::vector<Bytes> broken = {
        Bytes(sound.begin(), sound.end() - 1),
        Bytes(sound.begin(), sound.begin() + static_cast<ptrdiff_t>(sound.size() / 2)),
        [&] {
            Bytes longer = sound;
            longer.push_back(0);
            return longer;
        }(),
    };
    for (size_t i = 0; i < broken.size(); ++i) {
        SCOPED_TRACE(i);
        // All three must fail with kEndMissing and write nothing, even though the full tree has
        // many entries in front of the cut.
        ExpectNothingWritten(sandbox, broken[i], kEndMissing);
    }
}

// A salvage walks the entry records from the front: wherever a container is
// cut, or whatever befell its index or trailer, it gives back exactly the
// files whose streams are whole, names the one the cut went through, and
// says where and why the walk stopped. It never calls the container sound.
TEST(V3Engine, SalvageGivesBackExactlyTheWholeFiles)
{
    TempFolder root("v3-salvage");
    const fs::path tree = root / "tree";
    // d/b spans three full chunks and a partial one, so a cut can land in the middle of its stream
    // while whole files sit on either side.
    fs::create_directories(tree / "d" / "e");
    WriteBytes(tree / "d" / "a", Noise(1000, 1));
    WriteBytes(tree / "d" / "b", Noise(3 * kChunkLength + 100, 2));
    WriteBytes(tree / "d" / "e" / "c", Noise(500, 3));
    WriteBytes(tree / "t", Noise(200, 4));
    const fs::path container = root / "c.lock";
    Service service;
    ASSERT_EQ(service.Run(EncryptJob(u"-p\"pw\" -ecomp", container, {tree / "d", tree / "t"})), kOk);
    const Bytes sound = ReadBytes(container);
    ContainerKeys keys;
    keys.passwordUtf8 = "pw";
    // Opens the sound image with the password to learn the entries in the order they were written,
    // with their record lengths and stream lengths.
    const OpenedContainer opened = OpenContainerImage(sound, keys);

    // Where each entry's record starts and its data end, and its path.
    struct Placed {
        std::string path;
        bool folder;
        uint64_t record, end;
    };
    std::vector<Placed> placed;
    // Walks the entries from the end of the header. Each takes its record, plus its sealed stream
    // for a file, or nothing more for a folder.
    uint64_t at = opened.header.Length();
    for (const IndexEntry& entry : opened.entries) {
        // parent is 1-based into the entries, with 0 meaning the top level. Because placed grows
        // in the same order, placed[parent - 1] already holds the parent's path, provided parents
        // come before children.
        const std::string parent = entry.parent == 0 ? "" : placed[entry.parent - 1].path + "/";
        const uint64_t end = at + RecordLength(entry) + (entry.folder ? 0 : SealedLength(entry.streamLength));
        placed.push_back({parent + entry.name, entry.folder, at, end});
        at = end;
    }
    // After the last entry's data comes the index.
    const uint64_t indexStart = at;
    const auto startOf = [&](const std::string& path) {
        return std::ranges::find(placed, path, &Placed::path)->record;
    };
    // d/b's stream begins right after its record, and its record length is taken from the matching
    // opened entry.
    const uint64_t bData =
        startOf("d/b") +
        RecordLength(
            opened.entries[static_cast<size_t>(std::ranges::find(placed, "d/b", &Placed::path) - placed.begin())]);

    using Reason = container::UnrestoredReason;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        uint64_t wholeBefore;                // entries ending at or before it come back
        Reason stop;                         // the walk's last word
        std::optional<std::string> cutFile;  // the file the cut went through
    };
    // wholeBefore decides which entries come back. A cut 10 bytes into d/b's second sealed chunk
    // keeps only the entries ending at or before bData and names d/b as cut. A cut exactly at t's
    // record keeps everything before t. Damage to the index or trailer, and even the sound
    // container, still keep every entry but end with kWalkStopped.
    const Case cases[] = {
        {"cut inside a record", [&](Bytes& b) { b.resize(startOf("d/b") + 30); }, startOf("d/b"), Reason::kWalkStopped,
         std::nullopt},
        {"cut inside a chunk", [&](Bytes& b) { b.resize(bData + kSealedChunkLength + 10); }, bData,
         Reason::kWalkStoppedAtCut, "d/b"},
        {"cut at a boundary", [&](Bytes& b) { b.resize(startOf("t")); }, startOf("t"), Reason::kWalkReachedEnd,
         std::nullopt},
        {"cut where the index starts", [&](Bytes& b) { b.resize(indexStart); }, indexStart, Reason::kWalkReachedEnd,
         std::nullopt},
        {"cut inside the index", [&](Bytes& b) { b.resize(indexStart + 10); }, indexStart, Reason::kWalkStopped,
         std::nullopt},
        {"index damaged", [&](Bytes& b) { b[indexStart + 40] ^= 1; }, indexStart, Reason::kWalkStopped, std::nullopt},
        {"trailer damaged", [&](Bytes& b) { b[b.size() - 30] ^= 1; }, indexStart, Reason::kWalkStopped, std::nullopt},
        {"sound", [](Bytes&) {}, indexStart, Reason::kWalkStopped, std::nullopt},
    };
    // The source listing is read once, and each case takes the expected files from it.
    const std::map<std::string, std::string> source = Listing(tree);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = sound;
        c.edit(bytes);
        WriteBytes(container, bytes);
        const fs::path out = root / "out";
        // Clears the previous case's output, so only this salvage's files are compared.
        fs::remove_all(out);
        // Adding -sv makes the job salvage. It ends with kFormatError in every case, the sound one
        // included.
        EXPECT_EQ(service.Run(DecryptJob(std::u16string(kDecryptOptions) + u" -sv", container, out)), kFormatError);
        std::map<std::string, std::string> expected;
        // A folder's end is its record's end, so a folder comes back as soon as its record is
        // whole, even if the files inside it do not.
        for (const Placed& entry : placed)
            if (entry.end <= c.wholeBefore) expected[entry.path] = source.at(entry.path);
        EXPECT_EQ(Listing(out), expected);
        const container::UnrestoredEntries unrestored = service.Raw().LastUnrestored();
        ASSERT_FALSE(unrestored.empty());
        EXPECT_EQ(unrestored.back().reason, c.stop);
        // The walk's own entry is always last and names the container, not an output path.
        EXPECT_EQ(unrestored.back().path, container.u16string());
        // Two entries when a file was cut (the file, then the walk), otherwise just the walk's
        // entry.
        EXPECT_EQ(unrestored.size(), c.cutFile ? 2u : 1u);
        if (c.cutFile) {
            EXPECT_EQ(unrestored.front(),
                      (container::UnrestoredEntry{(out / *c.cutFile).u16string(), Reason::kDamagedData}));
        }
    }
}

// Appends bytes to the end of a vector, used to chain sealed records and streams into a container.
void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// Records an attacker holding the data key wrote: each ends the walk or
// costs its own file, nothing lands outside the output folder, and no
// size a record claims is allocated.
TEST(V3Engine, SalvageRefusesHostileRecords)
{
    TempFolder root("v3-salvage-hostile");
    // A random 16-byte user key, hex-encoded the same way as MachineKeyHex, for the -U option of
    // the job.
    const Bytes userKey = Noise(16, 5);
    std::u16string hex;
    for (const uint8_t b : userKey) hex += {u"0123456789abcdef"[b >> 4], u"0123456789abcdef"[b & 15]};
    const crypto::SecretBytes dataKey(Noise(kKeyLength, 6));
    std::array<uint8_t, kSaltLength> salt{};
    std::vector<NewWrap> wraps;
    // A single key-kind wrap, keyed from the user key and the salt. The header then opens only
    // with that user key.
    wraps.push_back({WrapKind::kKey, KeyWrapKey(userKey, salt)});
    const Header header = MakeHeader(kWriterMinimumCost, salt, "", wraps, dataKey.View());

    // A record of entry `number` from an entry's index bytes, offset left out.
    const auto record = [&](const IndexEntry& entry, uint64_t number) {
        Bytes plain = EncodeIndex(std::span(&entry, 1));
        plain.erase(plain.begin(), plain.begin() + 4);
        if (!entry.folder) plain.erase(plain.end() - kNoncePrefixLength - 8, plain.end() - kNoncePrefixLength);
        return SealRecordBytes(plain, number, dataKey.View());
    };
    // Size and stream length are equal, as for a stored file. The mode is a plain 0644.
    const auto file = [](std::string name, uint64_t size) {
        IndexEntry entry;
        entry.name = std::move(name);
        entry.mode = 0644;
        entry.size = entry.streamLength = size;
        return entry;
    };
    const Bytes okBytes = Noise(300, 7);
    // A container built by hand: the header, then ok.txt as entry 1 with its record and sealed
    // stream. Each case appends entry 2 and whatever follows it.
    Bytes sound = header.bytes;
    const IndexEntry ok = file("ok.txt", okBytes.size());
    Append(sound, record(ok, 1));
    Append(sound, SealStream(okBytes, StreamOf(ok, 1), dataKey.View()));

    using Reason = container::UnrestoredReason;
    struct Case {
        const char* what;
        std::function<Bytes()> tail;  // what follows ok.txt
        Reason stop;
        bool fileListed;  // the hostile file is named as not restored
    };
    // Builds a well-formed record 2 with a matching 10-byte stream, so only the name is at fault.
    // name is captured by value because the returned lambda runs after this call has returned.
    const auto named = [&](std::string name) {
        return [&, name] {
            const IndexEntry entry = file(name, 10);
            Bytes b = record(entry, 2);
            Append(b, SealStream(Noise(10, 8), StreamOf(entry, 2), dataKey.View()));
            return b;
        };
    };
    // A claimed size of 1 << 40 with no stream behind it stops at the cut and lists the file.
    // Sizes near the top of uint64_t stop the walk unlisted. A deflate stream of 16 bytes claiming
    // 1 << 50 is read through to the end and listed. Parent 1 is ok.txt, which is a file. A record
    // sealed as number 3 in place 2 stops the walk.
    const Case cases[] = {
        {"name ..", named(".."), Reason::kWalkStopped, false},
        {"absolute name", named("/etc/passwd"), Reason::kWalkStopped, false},
        {"name with a slash", named("../../x"), Reason::kWalkStopped, false},
        {"name too long for a record",
         [&] {
             Bytes b = record(file("n", 10), 2);
             // Overwrites the first two bytes of the sealed record with a value one past
             // kMaxRecordPlainLength.
             PutLittleEndian(b, 0, kMaxRecordPlainLength + 1, 2);
             return b;
         },
         Reason::kWalkStopped, false},
        {"a size far past the end", [&] { return record(file("huge", uint64_t{1} << 40), 2); },
         Reason::kWalkStoppedAtCut, true},
        {"sizes that overflow",
         [&] {
             IndexEntry entry = file("over", 0);
             entry.size = entry.streamLength = ~uint64_t{0} - 20;
             return record(entry, 2);
         },
         Reason::kWalkStopped, false},
        {"compressed to a lying size",
         [&] {
             IndexEntry entry = file("bomb", uint64_t{1} << 50);
             entry.compression = Compression::kDeflate;
             entry.streamLength = 16;
             Bytes b = record(entry, 2);
             Append(b, SealStream(Noise(16, 9), StreamOf(entry, 2), dataKey.View()));
             return b;
         },
         Reason::kWalkReachedEnd, true},
        {"parent that is a file",
         [&] {
             IndexEntry entry = file("child", 0);
             entry.parent = 1;
             return record(entry, 2);
         },
         Reason::kWalkStopped, false},
        {"a record sealed for another place", [&] { return record(file("moved", 0), 3); }, Reason::kWalkStopped, false},
    };
    const fs::path container = root / "h.lock";
    // The output folder sits inside x, so listing x catches anything written beside the output
    // folder as well as inside it.
    const fs::path out = root / "x" / "out";
    Service service;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = sound;
        Append(bytes, c.tail());
        WriteBytes(container, bytes);
        fs::remove_all(root / "x");
        // -U passes the hand-made user key as hex, where -u passed the machine's own key.
        EXPECT_EQ(service.Run(DecryptJob(u"-U" + hex + u" -ao1 -edo0 -sv", container, out)), kFormatError);
        // Only the output folder and ok.txt may exist. ok.txt's expected value is copied from the
        // listing itself, so this line checks only what exists, and the next line checks its
        // bytes.
        EXPECT_EQ(Listing(root / "x"), (std::map<std::string, std::string>{
                                           {"out", "d"}, {"out/ok.txt", Listing(root / "x").at("out/ok.txt")}}));
        EXPECT_EQ(ReadBytes(out / "ok.txt"), okBytes);
        const container::UnrestoredEntries unrestored = service.Raw().LastUnrestored();
        ASSERT_FALSE(unrestored.empty());
        EXPECT_EQ(unrestored.back().reason, c.stop);
        // A second entry means the hostile file itself was named as not restored, in addition to
        // the walk's entry.
        EXPECT_EQ(unrestored.size(), c.fileListed ? 2u : 1u);
    }
}

// What list, test and info read: the header without a key, the index with
// one, and every chunk when testing, which names the entry a change is in.
TEST(V3Engine, InventoryReadsTheHeaderWithoutAKeyAndTestsEveryChunk)
{
    TempFolder root("v3");
    fs::create_directories(root / "d");
    WriteBytes(root / "d" / "small", Noise(100, 1));
    WriteBytes(root / "d" / "large", Noise(3 * kChunkLength, 2));
    const fs::path container = root / "c.lock";
    Service service;
    // Compressed, with a non-ASCII comment, so the header-only inventory must report both.
    ASSERT_EQ(service.Run(EncryptJob(u"-p\"pw\" -ecomp -c\"メモ\"", container, {root / "d"})), kOk);

    jobservice::ContainerInventory info;
    // kRecords with no password reads the header alone and still returns 1, giving the format
    // version, comment, cost and key records.
    ASSERT_EQ(Library::TakeInventory(service.Raw(), container.u16string(), u"", {},
                                     jobservice::InventoryDepth::kRecords, info),
              1);
    EXPECT_EQ(info.formatVersion, 3u);
    EXPECT_EQ(info.comment, u"メモ");
    EXPECT_EQ(info.kdfMemoryKiB, kWriterMinimumCost.memoryKiB);
    EXPECT_EQ(info.kdfPasses, kWriterMinimumCost.passes);
    EXPECT_TRUE(info.passwordKey);
    EXPECT_EQ(info.userKeyRecords, 0u);

    jobservice::ContainerInventory listed;
    // kTest with the right password reads the index and every chunk. The entries are the folder d
    // and its two files.
    ASSERT_EQ(Library::TakeInventory(service.Raw(), container.u16string(), u"pw", {}, jobservice::InventoryDepth::kTest,
                                     listed),
              1);
    ASSERT_EQ(listed.entries.size(), 3u);
    EXPECT_EQ(listed.PathOf(0), u"d");
    EXPECT_TRUE(listed.entries[0].folder);
    std::map<std::u16string, uint64_t> sizes;
    // Gathers sizes by path, so the check does not depend on the order the two files have in the
    // index.
    for (size_t i = 0; i < listed.entries.size(); ++i) sizes[listed.PathOf(i)] = listed.entries[i].size;
    EXPECT_EQ(sizes[u"d/small"], 100u);
    EXPECT_EQ(sizes[u"d/large"], 3 * kChunkLength);
    EXPECT_EQ(listed.compressed, true);

    jobservice::ContainerInventory wrong;
    // A wrong password makes the inventory return 0 and leaves kCodeWrongPassword as the last
    // result.
    EXPECT_EQ(Library::TakeInventory(service.Raw(), container.u16string(), u"pW", {}, jobservice::InventoryDepth::kTest,
                                     wrong),
              0);
    EXPECT_EQ(service.Raw().LastResult(), (ResultPair{jobservice::kResultLibrary, jobservice::kCodeWrongPassword}));

    Bytes bytes = ReadBytes(container);
    // Inside the first file's first chunk, after the folder's record and the file's.
    IndexEntry folder, first;
    folder.folder = true;
    folder.name = "d";
    // A record's length depends on its name, so the first file's name is copied from the listing
    // with the "d/" prefix dropped. Narrowing each char16_t works here because both names are
    // ASCII.
    for (const char16_t c : listed.PathOf(1).substr(2)) first.name += static_cast<char>(c);
    // Five bytes into the first file's first sealed chunk, past the folder's record and the file's
    // record.
    bytes[HeaderLength(bytes) + RecordLength(folder) + RecordLength(first) + 5] ^= 1;
    WriteBytes(container, bytes);
    jobservice::ContainerInventory tested;
    EXPECT_EQ(Library::TakeInventory(service.Raw(), container.u16string(), u"pw", {}, jobservice::InventoryDepth::kTest,
                                     tested),
              0);
    EXPECT_EQ(service.Raw().LastResult(), kFormatError);
    // Testing names exactly the file whose chunk changed, by its full path.
    EXPECT_EQ(tested.damagedEntries, std::vector<std::u16string>{listed.PathOf(1)});
    // Listing reads only the index: it does not see a changed chunk.
    jobservice::ContainerInventory relisted;
    // Returns 1 even though the chunk is damaged.
    EXPECT_EQ(Library::TakeInventory(service.Raw(), container.u16string(), u"pw", {},
                                     jobservice::InventoryDepth::kEntries, relisted),
              1);
}

// What `test` runs: every byte of a small container changed in turn is
// found, and a change in the header is never taken for a wrong key.
TEST(V3Engine, TestingFindsEverySingleByteChange)
{
    TempFolder root("v3");
    fs::create_directories(root / "d" / "e");
    WriteBytes(root / "d" / "x", Noise(300, 1));
    WriteBytes(root / "d" / "e" / "empty", {});
    const fs::path container = root / "c.lock";
    Service service;
    // Encrypts with the machine key and a one-letter comment, so the header holds key records and
    // a comment to change.
    ASSERT_EQ(service.Run(EncryptJob(u"-u" + MachineKeyHex() + u" -c\"c\"", container, {root / "d"})), kOk);
    const Bytes sound = ReadBytes(container);
    const size_t headerLength = HeaderLength(sound);
    // Writes the bytes, then tests them with only the machine key and an empty password, returning
    // TakeInventory's 1 or 0.
    const auto test = [&](const Bytes& bytes) {
        WriteBytes(container, bytes);
        jobservice::ContainerInventory inventory;
        return Library::TakeInventory(service.Raw(), container.u16string(), u"",
                                      container::ReadingKeys{.machineKey = true, .userKeys = {}},
                                      jobservice::InventoryDepth::kTest, inventory);
    };
    // The unchanged container must pass first, so each failure below comes from its one changed
    // byte.
    ASSERT_EQ(test(sound), 1);
    size_t unnoticed = 0;
    // Flips bit 0x04 of every byte in turn, each in a fresh copy, which runs one full test per
    // byte of the container.
    for (size_t i = 0; i < sound.size(); ++i) {
        Bytes changed = sound;
        changed[i] ^= 0x04;
        if (test(changed) != 0) {
            ++unnoticed;
            ADD_FAILURE() << "byte " << i << " of " << sound.size();
        } else if (i < headerLength) {
            EXPECT_NE(service.Raw().LastResult().code, jobservice::kCodeWrongPassword) << i;
        }
    }
    EXPECT_EQ(unnoticed, 0u);
}

// The calls a program makes before a job: detection, the comment, the password.
TEST(V3Engine, InspectionCallsReadTheHeaderOnly)
{
    TempFolder root("v3");
    WriteBytes(root / "f", Noise(10, 1));
    const fs::path withPassword = root / "p.lock";
    const fs::path keyOnly = root / "k.lock";
    Service service;
    JobService& raw = service.Raw();
    ASSERT_EQ(service.Run(EncryptJob(u"-p\"pw\" -c\"メモ\"", withPassword, {root / "f"})), kOk);
    ASSERT_EQ(service.Run(EncryptJob(u"-u" + MachineKeyHex(), keyOnly, {root / "f"})), kOk);
    const auto library = [](jobservice::LibraryCode code) { return ResultPair{jobservice::kResultLibrary, code}; };

    // CheckContainer reads only enough to recognise the format and returns 1 for a container of
    // this format.
    EXPECT_EQ(raw.CheckContainer(withPassword.u16string()), 1);
    WriteBytes(root / "other", Bytes(100, 'x'));
    EXPECT_EQ(raw.CheckContainer((root / "other").u16string()), 0);
    // 100 bytes of 'x' give 0 with kCodeNotContainer, the code that lets another reader try the
    // file.
    EXPECT_EQ(raw.LastResult(), library(jobservice::kCodeNotContainer));  // another format may read it
    Bytes newer = ReadBytes(withPassword);
    // Raising the version byte at offset 8 makes detection fail with kCodeNewerVersion, not
    // kCodeNotContainer.
    newer[8] = kFormatVersion + 1;
    WriteBytes(root / "newer", newer);
    EXPECT_EQ(raw.CheckContainer((root / "newer").u16string()), 0);
    EXPECT_EQ(raw.LastResult(), library(jobservice::kCodeNewerVersion));

    jobservice::ContainerHandle container = raw.OpenContainer(withPassword.u16string());
    ASSERT_TRUE(container);
    EXPECT_EQ(Library::CheckKeyRecord(raw, *container), 1);
    char16_t comment[16] = {};
    // Receives the comment in a buffer of char16_t, which was zeroed so the copied comment ends in
    // a zero.
    EXPECT_GT(Library::GetComment(raw, *container, comment, sizeof comment), 0);
    EXPECT_EQ(std::u16string(comment), u"メモ");
    EXPECT_EQ(Library::HasPasswordKey(raw, *container), 1);
    EXPECT_EQ(Library::VerifyPassword(raw, *container, u"pw"), 1);
    EXPECT_EQ(Library::VerifyPassword(raw, *container, u"pW"), 0);
    // A failed verify sets the last result to kCodeWrongPassword on the service, just as a job
    // does.
    EXPECT_EQ(raw.LastResult(), library(jobservice::kCodeWrongPassword));

    jobservice::ContainerHandle keyed = raw.OpenContainer(keyOnly.u16string());
    ASSERT_TRUE(keyed);
    // A container written with only the machine key has no password record, so a password cannot
    // even be tried and kCodeNoPasswordRecord is the result.
    EXPECT_EQ(Library::HasPasswordKey(raw, *keyed), 0);
    EXPECT_EQ(Library::VerifyPassword(raw, *keyed, u"pw"), 0);
    EXPECT_EQ(raw.LastResult(), library(jobservice::kCodeNoPasswordRecord));

    Bytes costly = ReadBytes(withPassword);
    // Raises the memory cost past the reader's ceiling and rechecksums the header. The handle
    // still opens, and the refusal comes from the key-record check and from the password verify,
    // both with kCodeCostTooHigh.
    PutLittleEndian(costly, 13, kReaderMaximumCost.memoryKiB + 1, 4);
    Rechecksum(costly);
    WriteBytes(root / "costly", costly);
    jobservice::ContainerHandle refused = raw.OpenContainer((root / "costly").u16string());
    ASSERT_TRUE(refused);
    EXPECT_EQ(Library::CheckKeyRecord(raw, *refused), 0);
    EXPECT_EQ(raw.LastResult(), library(jobservice::kCodeCostTooHigh));
    EXPECT_EQ(Library::VerifyPassword(raw, *refused, u"pw"), 0);
    EXPECT_EQ(raw.LastResult(), library(jobservice::kCodeCostTooHigh));
}

// A decryption checks the password before its job starts; the job then uses
// the key the check derived, but only for the same password and container.
TEST(V3Engine, AJobAfterAPasswordCheckDerivesTheKeyOnlyOnce)
{
    TempFolder root("v3");
    WriteBytes(root / "f", Noise(10, 1));
    const fs::path container = root / "c.lock";
    const fs::path other = root / "other.lock";  // the same password, another salt
    Service service;
    ASSERT_EQ(service.Run(EncryptJob(u"-p\"pw\"", container, {root / "f"})), kOk);
    ASSERT_EQ(service.Run(EncryptJob(u"-p\"pw\"", other, {root / "f"})), kOk);
    struct Case {
        const char* what;
        const fs::path* checked;  // null: no check before the job
        const char16_t* checkedPassword;
        const char16_t* jobPassword;
        ResultPair result;
        uint64_t derivations;
    } cases[] = {
        {"checked, then the job", &container, u"pw", u"pw", kOk, 1},
        {"the job alone (nothing left kept)", nullptr, u"", u"pw", kOk, 1},
        {"checked, then a job with another password", &container, u"pw", u"pW", kUnknown, 2},  // as a job says it
        {"checked with a wrong one, then the right one", &container, u"pW", u"pw", kOk, 2},
        {"another container checked", &other, u"pw", u"pw", kOk, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The derivation counter is process-wide, so each case measures only the derivations it
        // adds.
        const uint64_t before = PasswordWrapKeysDerived();
        if (c.checked) {
            jobservice::ContainerHandle handle = service.Raw().OpenContainer(c.checked->u16string());
            ASSERT_TRUE(handle);
            // The result is ignored, because one case checks a wrong password on purpose. Only the
            // key that the check derived matters here.
            Library::VerifyPassword(service.Raw(), *handle, c.checkedPassword);
            // The handle is closed before the job. The first case's count of 1 shows that the
            // derived key outlives the handle.
            service.Raw().CloseContainer(std::move(handle));
        }
        const fs::path out = root / "out";
        fs::remove_all(out);
        const std::u16string options = std::u16string(u"-p\"") + c.jobPassword + u"\" -ao1 -edo0";
        // A job with another password ends with kUnknown, the code a job gives for it, after
        // deriving its own key.
        EXPECT_EQ(service.Run(DecryptJob(options, container, out)), c.result) << service.ErrorText();
        EXPECT_EQ(PasswordWrapKeysDerived() - before, c.derivations);
        // The file appears exactly when the job succeeded.
        EXPECT_EQ(fs::exists(out / "f"), c.result == kOk);
    }
}

TEST(V3Engine, TwoInputsOfOneNameAreRefusedBeforeWriting)
{
    TempFolder root("v3");
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    WriteBytes(root / "a" / "x", {1});
    WriteBytes(root / "b" / "x", {2});
    const fs::path container = root / "c.lock";
    Service service;
    // Two inputs with the same leaf name x would collide in the container, so the job fails with
    // system error 183 and no container file is created.
    EXPECT_EQ(service.Run(EncryptJob(u"-p\"pw\"", container, {root / "a" / "x", root / "b" / "x"})), SystemError(183));
    EXPECT_FALSE(fs::exists(container));
}

// The index holds UTF-8 names only: a file or folder named otherwise on disk
// is left out, a folder with what it holds, and named; the rest is stored.
TEST(V3Engine, ANameThatIsNotUtf8IsLeftOutWithAWarning)
{
    TempFolder root("v3");
    const fs::path src = root / "src";
    // Byte 0xff is not valid UTF-8, so this folder, the folder inside it and its file are all left
    // out together.
    fs::create_directories(src / "bad\xff-folder" / "inner");
    WriteBytes(src / "bad\xff-folder" / "inner" / "x", {1});
    WriteBytes(src / "bad\xfe-file", {2});
    WriteBytes(src / "good", {3, 4});
    const fs::path container = root / "c.lock";
    Service service;
    // The job still succeeds. Names that are not UTF-8 produce warnings, not a failure.
    ASSERT_EQ(service.Run(EncryptJob(u"-p\"pw\"", container, {src})), kOk) << service.ErrorText();
    const container::JobWarnings warnings = service.Raw().LastWarnings();
    // Two warnings: one for the bad folder, which covers everything inside it, and one for the bad
    // file.
    ASSERT_EQ(warnings.size(), 2u);
    for (const container::JobWarning& warning : warnings)
        EXPECT_EQ(warning.reason, container::WarningReason::kNameNotUtf8);
    const fs::path out = root / "out";
    ASSERT_EQ(service.Run(DecryptJob(kDecryptOptions, container, out)), kOk) << service.ErrorText();
    std::vector<std::string> restored;
    for (const auto& item : fs::recursive_directory_iterator(out))
        restored.push_back(fs::relative(item.path(), out).string());
    // Sorted, because the recursive iterator has no fixed order. Only src and src/good may be
    // restored.
    std::sort(restored.begin(), restored.end());
    EXPECT_EQ(restored, (std::vector<std::string>{"src", "src/good"}));
}

}  // namespace
}  // namespace qxv::engine_v3
