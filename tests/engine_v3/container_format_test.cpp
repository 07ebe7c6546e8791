/*
 * Tests the third container format by calling its functions directly on in-memory images. It
 * covers headers (magic, version, KDF cost, comment, key wraps, checksum), unwrapping the data key
 * by user key or password, whole images written with WriteContainerImage and read back through
 * OpenContainerImage and ReadStoredFile, chunked sealed streams, and the entry sequence and index
 * rules. Helpers build a header with one user-key wrap under a fixed salt, a fresh random data key
 * per test, repeatable content, and file and folder items. Most tests edit the bytes or index
 * entries of a sound image and expect a FormatError whose Problem, read out by ProblemOf, names
 * the kind of edit. Header edits that need no key get a matching checksum from Rechecksum.
 */
#include "engine_v3/container_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qxv::engine_v3 {
namespace {

using crypto::SecretBytes;

// Most cases open through a user key: Argon2id at the writer's floor costs a
// tenth of a second a time, and the byte tables open thousands of containers.
const std::vector<uint8_t> kUserKey(32, 0x5A);
// This is the writer's lowest accepted cost, so password wraps built here are as cheap as
// MakeHeader allows.
constexpr KdfCost kCheapCost = kWriterMinimumCost;

// Builds a fixed salt, bytes 0xC0 upward, shared by every header these helpers make; tests that
// need another salt flip one bit of it.
std::array<uint8_t, kSaltLength> Salt()
{
    std::array<uint8_t, kSaltLength> salt{};
    for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(0xC0 + i);
    return salt;
}

// Returns a fresh random key on each call, so no expectation may rest on its value, only on
// comparison with the key returned.
SecretBytes DataKey()
{
    SecretBytes key(kKeyLength);
    crypto::sodium::RandomBytes(std::span(key.data(), key.size()));
    return key;
}

// Builds a header with a single kKey wrap made from kUserKey and the fixed salt, at the cheap
// cost. Version and comment can be set to build older or differently commented headers.
Header KeyHeader(const SecretBytes& dataKey, std::string_view comment = "reminder: the blue one",
                 uint8_t version = kFormatVersion)
{
    const auto salt = Salt();
    std::vector<NewWrap> wraps;
    wraps.push_back({WrapKind::kKey, KeyWrapKey(kUserKey, salt)});
    return MakeHeader(kCheapCost, salt, comment, wraps, dataKey.View(), version);
}

// Holds kUserKey alone with no password, which is enough to open any container built on KeyHeader.
ContainerKeys UserKeyOnly()
{
    ContainerKeys keys;
    keys.userKeys.emplace_back(kUserKey);
    return keys;
}

// Runs a linear congruential generator and keeps the top byte of each state. The same length and
// seed always give the same bytes, so expected contents need not be stored.
Bytes Content(size_t length, uint8_t seed)
{
    Bytes bytes(length);
    uint32_t state = seed * 2654435761u + 7;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// Builds a file item with mode 0640 and fixed times. parent is the 1-based position of its folder
// among the items, or 0 for the top level.
ContainerItem File(std::string name, Bytes content, uint32_t parent = 0)
{
    ContainerItem item;
    item.entry.name = std::move(name);
    item.entry.parent = parent;
    item.entry.mode = 0640;
    item.entry.lastWrite = {1'700'000'000, 123'456'789};
    item.entry.lastAccess = {-5, 999'999'999};  // before 1970, to the nanosecond
    item.content = std::move(content);
    return item;
}

// Builds a folder item with mode 0755 and no content or times; parent works as it does for File.
ContainerItem Folder(std::string name, uint32_t parent = 0)
{
    ContainerItem item;
    item.entry.folder = true;
    item.entry.name = std::move(name);
    item.entry.parent = parent;
    item.entry.mode = 0755;
    return item;
}

// Runs the action and returns the Problem of the FormatError it throws. When it throws nothing,
// the test is marked failed and kNotThisFormat is returned; any other exception passes through.
Problem ProblemOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FormatError& error) {
        return error.problem;
    }
    ADD_FAILURE() << "no FormatError";
    return Problem::kNotThisFormat;
}

// Opens the container and every stored file in it.
void ReadEverything(std::span<const uint8_t> image, const ContainerKeys& keys)
{
    // Folders have no stream, and every file is read in full, so damage in any stream surfaces
    // here as a FormatError.
    const OpenedContainer opened = OpenContainerImage(image, keys);
    for (size_t i = 0; i < opened.entries.size(); ++i)
        if (!opened.entries[i].folder) ReadStoredFile(image, opened, i);
}

// The header again with its checksum made to match, as anyone can.
void Rechecksum(Bytes& header)
{
    std::array<uint8_t, kChecksumLength> digest{};
    // The digest covers every header byte before the checksum field and is written over that
    // field, the last kChecksumLength bytes.
    crypto::sodium::GenericHash(digest, std::span(header).first(header.size() - kChecksumLength));
    std::copy(digest.begin(), digest.end(), header.end() - kChecksumLength);
}

// Writes value little-endian, so 0x01020304 becomes 04 03 02 01 at offset.
void PutU32At(Bytes& bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// These are the offsets of the header's total length, its KDF memory in KiB and its passes, each a
// little-endian 32-bit field. The comment's bytes begin at the end of the fixed part, with its
// length in the four bytes before them.
constexpr size_t kLengthOffset = 9;
constexpr size_t kMemoryOffset = 13;
constexpr size_t kPassesOffset = 17;
constexpr size_t kCommentOffset = kHeaderFixedLength;

TEST(V3Header, RoundTripsAndOpensOnlyUnderItsKeys)
{
    const SecretBytes dataKey = DataKey();
    const auto salt = Salt();
    const std::vector<uint8_t> otherKey(32, 0x11);
    std::vector<NewWrap> wraps;
    // Makes two key wraps, the first for a key only this test holds; both must open.
    wraps.push_back({WrapKind::kKey, KeyWrapKey(otherKey, salt)});
    wraps.push_back({WrapKind::kKey, KeyWrapKey(kUserKey, salt)});
    const Header made = MakeHeader({65536, 2}, salt, "コメント", wraps, dataKey.View());

    // Decoding must give back every field and the same bytes.
    const Header read = DecodeHeader(made.bytes);
    EXPECT_EQ(read.cost, (KdfCost{65536, 2}));
    EXPECT_EQ(read.salt, salt);
    EXPECT_EQ(read.comment, "コメント");
    EXPECT_EQ(read.wraps.size(), 2u);
    EXPECT_EQ(read.bytes, made.bytes);
    EXPECT_EQ(HeaderLength(made.bytes), made.bytes.size());
    // IsThirdFormatHeader needs the whole magic: a header one byte short, or with one byte
    // changed, is not the format.
    EXPECT_TRUE(IsThirdFormatHeader(std::span(made.bytes).first(kMagic.size())));
    EXPECT_FALSE(IsThirdFormatHeader(std::span(made.bytes).first(kMagic.size() - 1)));
    Bytes otherMagic = made.bytes;
    otherMagic[0] = 'Q';
    EXPECT_FALSE(IsThirdFormatHeader(otherMagic));

    // Each wrapped key must open the one data key.
    for (const auto& key : {kUserKey, otherKey}) {
        const auto opened = UnwrapDataKey(read, WrapKind::kKey, KeyWrapKey(key, salt).View());
        ASSERT_TRUE(opened);
        EXPECT_TRUE(*opened == dataKey.View());
    }
    EXPECT_FALSE(UnwrapDataKey(read, WrapKind::kKey, KeyWrapKey(std::vector<uint8_t>(32), salt).View()));
    // A key wrap never opens as a password wrap, whatever key is tried.
    EXPECT_FALSE(UnwrapDataKey(read, WrapKind::kPassword, KeyWrapKey(kUserKey, salt).View()));
    // Another salt, another wrap key: the same user key wraps differently in every container.
    auto otherSalt = salt;
    otherSalt[0] ^= 1;
    EXPECT_FALSE(UnwrapDataKey(read, WrapKind::kKey, KeyWrapKey(kUserKey, otherSalt).View()));
}

TEST(V3Header, PasswordOpensAndAWrongOneIsNotDamage)
{
    const SecretBytes dataKey = DataKey();
    const auto salt = Salt();
    const std::string password = "correct horse ☃";
    std::vector<NewWrap> wraps;
    // The password wrap key is derived from the password's UTF-8 bytes, the salt and the cheap
    // cost, and MakeHeader is given that same cost.
    wraps.push_back(
        {WrapKind::kPassword,
         PasswordWrapKey({reinterpret_cast<const uint8_t*>(password.data()), password.size()}, salt, kCheapCost)});
    const Header header = MakeHeader(kCheapCost, salt, "", wraps, dataKey.View());
    const Bytes image = WriteContainerImage(header, dataKey.View(), {File("a", Content(10, 1))});

    ContainerKeys keys;
    keys.passwordUtf8 = password;
    const OpenedContainer opened = OpenContainerImage(image, keys);
    EXPECT_TRUE(opened.dataKey == dataKey.View());
    // With one character changed, the password is refused as kNoKeyOpens, the same as no key at
    // all and never as damage.
    keys.passwordUtf8 = "correct horse ☂";
    EXPECT_EQ(ProblemOf([&] { OpenContainerImage(image, keys); }), Problem::kNoKeyOpens);
    EXPECT_EQ(ProblemOf([&] { OpenContainerImage(image, {}); }), Problem::kNoKeyOpens);
}

TEST(V3Header, WriterRefusesWhatNoReaderShouldTake)
{
    const SecretBytes dataKey = DataKey();
    const auto salt = Salt();
    std::vector<NewWrap> wraps;
    wraps.push_back({WrapKind::kKey, KeyWrapKey(kUserKey, salt)});
    // Each cost lies just past an edge: 65535 KiB is one KiB under 64 MiB, the next is one KiB
    // over 1 GiB, then no passes, then 17 passes.
    for (const KdfCost cost : {KdfCost{65535, 3}, KdfCost{1024 * 1024 + 1, 3}, KdfCost{65536, 0}, KdfCost{65536, 17}})
        EXPECT_THROW(MakeHeader(cost, salt, "", wraps, dataKey.View()), std::invalid_argument);
    // A lone 0xFF byte is not UTF-8, a comment one byte over kMaxCommentLength is too long, and a
    // header with no wrap is refused too.
    EXPECT_THROW(MakeHeader(kCheapCost, salt, "\xff", wraps, dataKey.View()), std::invalid_argument);
    EXPECT_THROW(MakeHeader(kCheapCost, salt, std::string(kMaxCommentLength + 1, 'c'), wraps, dataKey.View()),
                 std::invalid_argument);
    EXPECT_THROW(MakeHeader(kCheapCost, salt, "", {}, dataKey.View()), std::invalid_argument);
    // The default cost must itself be writable.
    EXPECT_TRUE(IsWritableCost(kDefaultCost));
}

// Each case edits a sound first-version header. Edits anyone could make
// recompute the checksum; those that do not stand for damage.
TEST(V3Header, HostileHeadersAreRefusedWithTheirOwnError)
{
    const SecretBytes dataKey = DataKey();
    // Builds a first-version image; its comment "abc" sets where the wraps start.
    const Bytes sound =
        WriteContainerImage(KeyHeader(dataKey, "abc", kFirstVersion), dataKey.View(), {File("f", Content(5, 2))});
    const size_t headerLength = HeaderLength(sound);
    // Steps past the comment's three bytes and the one-byte wrap count, so h[wrapOffset - 1] is
    // the count and h[wrapOffset] the first wrap's kind.
    const size_t wrapOffset = kCommentOffset + 3 + 1;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        bool rechecksum;
        Problem expected;
    };
    // The version is judged even when the checksum is broken, but the cost only once the checksum
    // matches. A header that passes every check yet was edited unlocks and is then refused by the
    // trailer's authentication. A raised pass count, or a key wrap relabelled as a password wrap,
    // leaves a readable header that no key given here opens.
    const Case cases[] = {
        {"other magic", [](Bytes& h) { h[1] = 'q'; }, true, Problem::kNotThisFormat},
        {"newer version, checksum broken too", [](Bytes& h) { h[8] = kFormatVersion + 1; }, false,
         Problem::kNewerVersion},
        {"memory above the ceiling", [](Bytes& h) { PutU32At(h, kMemoryOffset, kReaderMaximumCost.memoryKiB + 1); },
         true, Problem::kKdfCostTooHigh},
        {"4 TiB of memory", [](Bytes& h) { PutU32At(h, kMemoryOffset, 0xFFFFFFFF); }, true, Problem::kKdfCostTooHigh},
        {"passes above the ceiling", [](Bytes& h) { PutU32At(h, kPassesOffset, kReaderMaximumCost.passes + 1); }, true,
         Problem::kKdfCostTooHigh},
        {"memory below the floor", [](Bytes& h) { PutU32At(h, kMemoryOffset, kWriterMinimumCost.memoryKiB - 1); }, true,
         Problem::kKdfCostTooLow},
        {"no passes", [](Bytes& h) { PutU32At(h, kPassesOffset, 0); }, true, Problem::kKdfCostTooLow},
        {"cost edited, checksum not", [](Bytes& h) { PutU32At(h, kMemoryOffset, 8); }, false, Problem::kDamaged},
        {"comment edited, checksum not", [](Bytes& h) { h[kCommentOffset] = 'x'; }, false, Problem::kDamaged},
        {"comment edited with its checksum: unlocks, then the trailer holds it",
         [](Bytes& h) { h[kCommentOffset] = 'x'; }, true, Problem::kAuthenticationFailed},
        {"wrap count past the wraps", [&](Bytes& h) { h[wrapOffset - 1] = 2; }, true, Problem::kDamaged},
        {"cost raised with its checksum: another key", [](Bytes& h) { PutU32At(h, kPassesOffset, 2); }, true,
         Problem::kNoKeyOpens},
        {"header length short", [&](Bytes& h) { PutU32At(h, kLengthOffset, static_cast<uint32_t>(headerLength - 1)); },
         true, Problem::kDamaged},
        {"header length long", [&](Bytes& h) { PutU32At(h, kLengthOffset, static_cast<uint32_t>(headerLength + 1)); },
         true, Problem::kDamaged},
        {"header length past any header", [](Bytes& h) { PutU32At(h, kLengthOffset, 0x7FFFFFFF); }, true,
         Problem::kDamaged},
        {"comment length past the wraps", [](Bytes& h) { PutU32At(h, kCommentOffset - 4, 40); }, true,
         Problem::kDamaged},
        {"comment not UTF-8", [](Bytes& h) { h[kCommentOffset] = 0xC0; }, true, Problem::kDamaged},
        {"no wraps", [&](Bytes& h) { h[wrapOffset - 1] = 0; }, true, Problem::kDamaged},
        {"unknown wrap kind", [&](Bytes& h) { h[wrapOffset] = 9; }, true, Problem::kDamaged},
        {"wrap kind changed", [&](Bytes& h) { h[wrapOffset] = static_cast<uint8_t>(WrapKind::kPassword); }, true,
         Problem::kNoKeyOpens},
    };
    // Each case edits a copy of the header only and writes it back, at the same length, over a
    // fresh copy of the image.
    for (const Case& c : cases) {
        Bytes image = sound;
        Bytes header(image.begin(), image.begin() + static_cast<ptrdiff_t>(headerLength));
        c.edit(header);
        // Without a matching checksum the edit counts as damage; recomputing it turns the edit
        // into one that needs no key.
        if (c.rechecksum) Rechecksum(header);
        std::copy(header.begin(), header.end(), image.begin());
        EXPECT_EQ(ProblemOf([&] { ReadEverything(image, UserKeyOnly()); }), c.expected) << c.what;
    }
    // A header one byte short cannot decode, and HeaderLength needs the whole fixed part before it
    // can read the length at all.
    EXPECT_EQ(ProblemOf([&] { DecodeHeader(std::span(sound).first(headerLength - 1)); }), Problem::kDamaged);
    EXPECT_EQ(ProblemOf([&] { HeaderLength(std::span(sound).first(kHeaderFixedLength - 1)); }), Problem::kDamaged);
}

// Anyone can drop a wrap (say, the password's, to leave only a key they
// hold) and fix the lengths and the checksum: the container still unlocks
// with the key left, and then says it was changed.
TEST(V3Header, AWrapDroppedIsSeenOnceUnlocked)
{
    const SecretBytes dataKey = DataKey();
    const auto salt = Salt();
    std::vector<NewWrap> wraps;
    wraps.push_back({WrapKind::kKey, KeyWrapKey(kUserKey, salt)});
    // The second wrap belongs to a key that is never used to read, and it is the one dropped
    // below.
    wraps.push_back({WrapKind::kKey, KeyWrapKey(std::vector<uint8_t>(32, 0x11), salt)});
    const Header header = MakeHeader(kCheapCost, salt, "", wraps, dataKey.View(), kFirstVersion);
    const Bytes image = WriteContainerImage(header, dataKey.View(), {File("f", Content(5, 2))});
    ASSERT_NO_THROW(ReadEverything(image, UserKeyOnly()));

    Bytes edited = image;
    // This is the start of the second wrap for an empty comment: the fixed part, the one-byte wrap
    // count, then the first wrap.
    const size_t secondWrap = kHeaderFixedLength + 1 + kWrapLength;
    edited.erase(edited.begin() + static_cast<ptrdiff_t>(secondWrap),
                 edited.begin() + static_cast<ptrdiff_t>(secondWrap + kWrapLength));
    // The wrap count drops to 1 and the header length field by one wrap, and then the checksum is
    // recomputed over the shorter header.
    edited[kHeaderFixedLength] = 1;
    PutU32At(edited, kLengthOffset, static_cast<uint32_t>(header.Length() - kWrapLength));
    Bytes headerBytes(edited.begin(), edited.begin() + static_cast<ptrdiff_t>(header.Length() - kWrapLength));
    Rechecksum(headerBytes);
    std::copy(headerBytes.begin(), headerBytes.end(), edited.begin());
    // The shortened header is well formed; reading fails at authentication after kUserKey has
    // unlocked it.
    EXPECT_NO_THROW(DecodeHeader(edited));
    EXPECT_EQ(ProblemOf([&] { ReadEverything(edited, UserKeyOnly()); }), Problem::kAuthenticationFailed);
}

TEST(V3Header, CostIsJudgedBeforeAnyKeyIsDerived)
{
    // A password wrap under a cost no machine could pay: refused at once, nothing allocated.
    const auto salt = Salt();
    const std::vector<uint8_t> password = {'p'};
    // 0xFFFFFFFF KiB, about 4 TiB, or that many passes over 64 MiB, is refused as too high; 8 KiB
    // with one pass is refused as too low.
    EXPECT_EQ(ProblemOf([&] { PasswordWrapKey(password, salt, {0xFFFFFFFF, 3}); }), Problem::kKdfCostTooHigh);
    EXPECT_EQ(ProblemOf([&] { PasswordWrapKey(password, salt, {65536, 0xFFFFFFFF}); }), Problem::kKdfCostTooHigh);
    EXPECT_EQ(ProblemOf([&] { PasswordWrapKey(password, salt, {8, 1}); }), Problem::kKdfCostTooLow);
}

TEST(V3Container, EveryKindOfEntryRoundTrips)
{
    const SecretBytes dataKey = DataKey();
    std::vector<ContainerItem> items;
    // Positions count from 1, so parent 1 is "フォルダ" and parent 4 is "empty folder"; the files sit
    // at the top, in a folder and in a nested folder.
    items.push_back(Folder("フォルダ"));
    items.push_back(File("empty", {}, 1));
    items.push_back(File("one", Content(1, 3), 1));
    items.push_back(Folder("empty folder", 1));
    // File lengths of 0, 1, one chunk, one chunk plus one byte and past two chunks end a stream
    // inside, exactly at and just past a chunk.
    items.push_back(File("one chunk exactly", Content(kChunkLength, 4)));
    items.push_back(File("one chunk and a byte", Content(kChunkLength + 1, 5)));
    items.push_back(File("three chunks", Content(2 * kChunkLength + 100, 6), 4));
    items.push_back(File("name with \\ and 😀", Content(7, 7)));
    const Bytes image = WriteContainerImage(KeyHeader(dataKey), dataKey.View(), items);

    const OpenedContainer opened = OpenContainerImage(image, UserKeyOnly());
    EXPECT_EQ(opened.header.comment, "reminder: the blue one");
    ASSERT_EQ(opened.entries.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const IndexEntry& entry = opened.entries[i];
        EXPECT_EQ(entry.name, items[i].entry.name);
        EXPECT_EQ(entry.parent, items[i].entry.parent);
        EXPECT_EQ(entry.folder, items[i].entry.folder);
        EXPECT_EQ(entry.mode, items[i].entry.mode);
        // Times compare in full, including lastAccess's negative seconds and its nanoseconds.
        EXPECT_EQ(entry.lastWrite, items[i].entry.lastWrite);
        EXPECT_EQ(entry.lastAccess, items[i].entry.lastAccess);
        if (entry.folder) continue;
        EXPECT_EQ(entry.size, items[i].content.size());
        EXPECT_EQ(ReadStoredFile(image, opened, i), items[i].content) << entry.name;
    }
    // An empty file is one sealed empty chunk: its end is authenticated too.
    EXPECT_EQ(opened.entries[1].dataOffset + SealedLength(0) + RecordLength(opened.entries[2]),
              opened.entries[2].dataOffset);
    EXPECT_EQ(SealedLength(0), kTagLength);
    EXPECT_EQ(SealedLength(kChunkLength), kSealedChunkLength);
    // One byte past a chunk costs a second sealed chunk: that byte and its own tag.
    EXPECT_EQ(SealedLength(kChunkLength + 1), kSealedChunkLength + 1 + kTagLength);
}

// One file's stream, chunk by chunk, against everything a holder of the
// sealed bytes can do to it without the key.
TEST(V3Stream, ChunksCannotBeCutSwappedRepeatedDroppedOrMoved)
{
    const SecretBytes key = DataKey();
    // The stream belongs to entry 3 with a three-byte nonce prefix; the last cases show it is
    // bound to both.
    const StreamId id{3, {1, 2, 3}};
    const Bytes plain = Content(3 * kChunkLength + 10, 9);  // four chunks, the last short
    const Bytes sealed = SealStream(plain, id, key.View());
    ASSERT_EQ(OpenStream(sealed, plain.size(), id, key.View()), plain);
    // Returns the i-th sealed chunk; the last one is shorter.
    const auto chunk = [&](size_t i) {
        const size_t start = i * kSealedChunkLength;
        return Bytes(sealed.begin() + static_cast<ptrdiff_t>(start),
                     sealed.begin() + static_cast<ptrdiff_t>(std::min(sealed.size(), start + kSealedChunkLength)));
    };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const auto fails = [&](const Bytes& stream, uint64_t length, const StreamId& as) {
        return ProblemOf([&] { OpenStream(stream, length, as, key.View()); });
    };
    // Cut at every chunk boundary, the length told to match: no chunk but the real last one says "last".
    for (size_t kept = 1; kept < 4; ++kept)
        EXPECT_EQ(fails(Bytes(sealed.begin(), sealed.begin() + static_cast<ptrdiff_t>(kept * kSealedChunkLength)),
                        kept * kChunkLength, id),
                  Problem::kAuthenticationFailed)
            << kept;
    // A swapped chunk, a repeated chunk, a middle chunk dropped with the length adjusted, and the
    // last chunk dropped must each fail authentication.
    EXPECT_EQ(fails(join({chunk(1), chunk(0), chunk(2), chunk(3)}), plain.size(), id), Problem::kAuthenticationFailed);
    EXPECT_EQ(fails(join({chunk(0), chunk(0), chunk(2), chunk(3)}), plain.size(), id), Problem::kAuthenticationFailed);
    EXPECT_EQ(fails(join({chunk(0), chunk(2), chunk(3)}), 2 * kChunkLength + 10, id), Problem::kAuthenticationFailed);
    EXPECT_EQ(fails(join({chunk(0), chunk(1), chunk(2)}), 3 * kChunkLength, id), Problem::kAuthenticationFailed);
    // Another entry, or another file's nonce prefix: the stream belongs to one entry only.
    EXPECT_EQ(fails(sealed, plain.size(), {4, id.prefix}), Problem::kAuthenticationFailed);
    EXPECT_EQ(fails(sealed, plain.size(), {3, {1, 2, 4}}), Problem::kAuthenticationFailed);
    // A length that does not match the sealed bytes is damage, found before anything is opened.
    EXPECT_EQ(fails(sealed, plain.size() + 1, id), Problem::kDamaged);
}

// The index below is sealed with the key, as a holder of the key (or a
// faulty writer) could make it: its own rules must still hold.
// A walk keeps each name as a few bits of a hash; a name whose bits another
// shares is looked for among the entries before it, so that the check is
// exact whatever the hash: the same table under the keyed hash and under one
// that gives every name the same bits.
TEST(V3EntrySequence, ANameOnceInItsFolderIsToldFromOneThatSharesItsHash)
{
    for (const bool sameBits : {false, true}) {
        SCOPED_TRACE(sameBits ? "every name the same bits" : "keyed hash");
        // A hash that gives every name 7 sends each name into the search of earlier entries, so
        // both runs must give the same answers.
        EntrySequence sequence =
            sameBits ? EntrySequence([](uint32_t, std::string_view) { return uint64_t{7}; }) : EntrySequence();
        IndexTable before;
        // Offers one entry to the sequence, and a refusal must be kDamaged. Only accepted entries
        // join the table, which keeps positions counted as in the trailing comments.
        const auto taken = [&](bool folder, uint32_t parent, const char* name) {
            IndexEntry entry;
            entry.folder = folder;
            entry.parent = parent;
            entry.name = name;
            try {
                sequence.Add(entry, before);
            } catch (const FormatError& error) {
                EXPECT_EQ(error.problem, Problem::kDamaged);
                return false;
            }
            before.Add(entry);
            return true;
        };
        EXPECT_TRUE(taken(true, 0, "d"));   // 1
        EXPECT_TRUE(taken(false, 0, "a"));  // 2
        EXPECT_TRUE(taken(false, 0, "b"));
        EXPECT_TRUE(taken(false, 1, "a")) << "the same name in another folder";
        EXPECT_TRUE(taken(true, 1, "e"));  // 5
        EXPECT_FALSE(taken(false, 0, "b")) << "twice at the top";
        EXPECT_FALSE(taken(true, 1, "a")) << "twice in a folder, as a folder";
        // Entry 2 is the file "a", so it cannot be a parent.
        EXPECT_FALSE(taken(false, 2, "x")) << "a parent that is a file";
        // Only five entries have been accepted, so 6 names no entry yet.
        EXPECT_FALSE(taken(false, 6, "x")) << "a parent not yet seen";
        // A name used elsewhere is free in folder 5.
        EXPECT_TRUE(taken(false, 5, "a"));
        // Six entries are accepted, and the refused ones left nothing behind.
        EXPECT_EQ(before.Size(), 6u);
    }
}

TEST(V3Index, LiesAndUnsafeNamesAreRefused)
{
    // Builds a sound index: folder "dir"; "a" stored in it, 100 bytes at offset 1000; "b" at the
    // top, 5000 bytes deflated to a 70-byte stream right after a's sealed stream; and folder "sub"
    // in "dir".
    std::vector<IndexEntry> sound(4);
    sound[0].folder = true;
    sound[0].name = "dir";
    sound[1].name = "a";
    sound[1].parent = 1;
    sound[1].size = sound[1].streamLength = 100;
    sound[1].dataOffset = 1000;
    sound[2].name = "b";
    sound[2].size = 5000;
    sound[2].compression = Compression::kDeflate;
    sound[2].streamLength = 70;
    sound[2].dataOffset = 1000 + SealedLength(100);
    sound[3].folder = true;
    sound[3].name = "sub";
    sound[3].parent = 1;
    // The index must describe this data region exactly, from 1000 to the end of b's sealed stream.
    const uint64_t dataEnd = sound[2].dataOffset + SealedLength(70);
    // Encoding then decoding the sound index must give it back unchanged before any edit is tried.
    ASSERT_EQ(DecodeIndex(EncodeIndex(sound), kFirstVersion, 1000, dataEnd), sound);

    struct Case {
        const char* what;
        std::function<void(std::vector<IndexEntry>&)> edit;
    };
    // Each edit breaks one rule. The edits cover unsafe or repeated names, parents that are not an
    // earlier folder, a stored file whose size differs from its stream, streams that leave a gap,
    // overlap, run out of order or past the data, out-of-range times or modes, an unknown
    // compression, and a stream length near the top of uint64.
    const Case cases[] = {
        {"traversal ..", [](auto& e) { e[1].name = ".."; }},
        {"dot", [](auto& e) { e[1].name = "."; }},
        {"empty name", [](auto& e) { e[1].name = ""; }},
        {"slash", [](auto& e) { e[1].name = "x/../../etc"; }},
        {"absolute", [](auto& e) { e[1].name = "/etc"; }},
        {"NUL", [](auto& e) { e[1].name = std::string("a\0b", 3); }},
        {"not UTF-8", [](auto& e) { e[1].name = "\xc3\x28"; }},
        {"duplicate in one folder", [](auto& e) { e[3].name = "a"; }},
        {"parent ahead", [](auto& e) { e[1].parent = 4; }},
        {"parent itself", [](auto& e) { e[0].parent = 1; }},
        {"parent a file", [](auto& e) { e[3].parent = 2; }},
        {"parent past the end", [](auto& e) { e[3].parent = 99; }},
        {"size lies (stored)", [](auto& e) { e[1].size = 101; }},
        {"stream length lies", [](auto& e) { e[1].size = e[1].streamLength = 99; }},
        {"offset lies", [](auto& e) { e[1].dataOffset += 1; }},
        {"streams overlap", [](auto& e) { e[2].dataOffset = e[1].dataOffset; }},
        {"streams out of order", [](auto& e) { std::swap(e[1].dataOffset, e[2].dataOffset); }},
        {"stream past the data", [](auto& e) { e[2].streamLength += 1; }},
        {"nanoseconds of a second or more", [](auto& e) { e[1].lastWrite.nanoseconds = 1'000'000'000; }},
        {"mode beyond permission bits", [](auto& e) { e[1].mode = 010000; }},
        {"unknown compression", [](auto& e) { e[2].compression = static_cast<Compression>(2); }},
        {"huge stream", [](auto& e) { e[2].streamLength = ~uint64_t{0} - 100; }},
    };
    // Each edited index is encoded and decoded with the same bounds and must be refused as
    // kDamaged.
    for (const Case& c : cases) {
        auto entries = sound;
        c.edit(entries);
        EXPECT_EQ(ProblemOf([&] { DecodeIndex(EncodeIndex(entries), kFirstVersion, 1000, dataEnd); }),
                  Problem::kDamaged)
            << c.what;
    }

    // Framing: a gap after the last stream, trailing bytes, entry counts beyond the bytes, cuts anywhere.
    const Bytes encoded = EncodeIndex(sound);
    // A data region one byte longer than the streams reach leaves a gap after the last stream.
    EXPECT_EQ(ProblemOf([&] { DecodeIndex(encoded, kFirstVersion, 1000, dataEnd + 1); }), Problem::kDamaged);
    Bytes trailing = encoded;
    trailing.push_back(0);
    EXPECT_EQ(ProblemOf([&] { DecodeIndex(trailing, kFirstVersion, 1000, dataEnd); }), Problem::kDamaged);
    Bytes counted = encoded;
    // The entry count sits in the first four bytes, and 0xFFFFFFFF entries cannot fit in the bytes
    // that follow.
    PutU32At(counted, 0, 0xFFFFFFFF);
    EXPECT_EQ(ProblemOf([&] { DecodeIndex(counted, kFirstVersion, 1000, dataEnd); }), Problem::kDamaged);
    // Tries every proper prefix, the empty one included.
    for (size_t cut = 0; cut < encoded.size(); ++cut)
        EXPECT_EQ(ProblemOf([&] { DecodeIndex(std::span(encoded).first(cut), kFirstVersion, 1000, dataEnd); }),
                  Problem::kDamaged)
            << cut;
    Bytes unknownKind = encoded;
    // Byte 4 is the first byte after the count, and 3 is a value it may not hold.
    unknownKind[4] = 3;
    EXPECT_EQ(ProblemOf([&] { DecodeIndex(unknownKind, kFirstVersion, 1000, dataEnd); }), Problem::kDamaged);
}

// A writer encodes its index an entry at a time, in room it sized ahead, and
// seals it where it lies: the same index as EncodeIndex's, sealed as SealIndex seals it.
TEST(V3Index, EncodedAnEntryAtATimeAndSealedInPlaceItOpensAsAWholeOne)
{
    std::vector<IndexEntry> entries(3);
    entries[0].folder = true;
    entries[0].name = "dir";
    entries[1].name = "\xE5\x90\x8D\xE5\x89\x8D";  // six bytes of UTF-8
    entries[1].parent = 1;
    entries[1].size = entries[1].streamLength = 100;
    entries[1].dataOffset = 1000;
    entries[2].name = "b";
    const SecretBytes key = DataKey();
    const Header header = KeyHeader(key);
    IndexEncoder encoder;
    size_t entryBytes = 0;
    // EntryLength takes the name's length in bytes, so the UTF-8 name counts its six bytes.
    for (const IndexEntry& entry : entries) entryBytes += IndexEncoder::EntryLength(entry.folder, entry.name.size());
    // Room for the entries is reserved ahead, as a writer sizing its index would do.
    encoder.Reserve(entryBytes);
    for (const IndexEntry& entry : entries) encoder.Add(entry);
    // Seal consumes the encoder and seals the encoded bytes where they lie.
    const Bytes sealed = std::move(encoder).Seal(header, key.View());
    const Bytes whole = EncodeIndex(entries);
    // The whole index is the entries after a 4-byte count.
    EXPECT_EQ(whole.size(), 4 + entryBytes);
    EXPECT_EQ(sealed.size(), SealIndex(whole, header, key.View()).size());
    // Opening the in-place seal must give exactly EncodeIndex's bytes, with the sealed sizes
    // equal.
    EXPECT_EQ(OpenIndex(sealed, header, key.View()), whole);
}

// Rewrites the index of an image under its key, keeping data and header.
Bytes WithIndex(const Bytes& image, const Header& header, const SecretBytes& key,
                const std::function<void(std::vector<IndexEntry>&)>& edit)
{
    // Opening needs kUserKey, so the image must have been built on KeyHeader.
    OpenedContainer opened = OpenContainerImage(image, UserKeyOnly());
    edit(opened.entries);
    // The new index goes where the last file's sealed stream ends; with no files it follows the
    // header.
    uint64_t indexOffset = header.Length();  // where the last stream ends
    // Entries are walked in order and each file overwrites the offset, so the last file in the
    // index decides it.
    for (const IndexEntry& e : opened.entries)
        if (!e.folder) indexOffset = e.dataOffset + SealedLength(e.streamLength);
    Bytes out(image.begin(), image.begin() + static_cast<ptrdiff_t>(indexOffset));
    const Bytes index = SealIndex(EncodeIndex(opened.entries), header, key.View());
    out.insert(out.end(), index.begin(), index.end());
    // The trailer names the new index's offset and length and is sealed under the same header and
    // key.
    const Bytes trailer = SealTrailer({indexOffset, index.size()}, header, key.View());
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

// Without records the chunks catch an index that lies; with them, the
// records catch it first, a swap of names alone included.
TEST(V3Container, AnIndexThatFitsTheLayoutButLiesIsCaughtByTheChunksOrTheRecords)
{
    const SecretBytes key = DataKey();
    for (const uint8_t version : {kFirstVersion, kSlotVersion}) {
        SCOPED_TRACE(int{version});
        // Records whether this version writes a record before each file's data. Records change
        // both the layout each lie must keep and which lies are caught.
        const bool records = HasEntryRecords(version);
        const Header header = KeyHeader(key, "reminder: the blue one", version);
        const Bytes image = WriteContainerImage(
            header, key.View(), {File("a", Content(100, 1)), File("b", Content(200, 2)), File("c", Content(200, 3))});
        // Rewriting the index with no edit must still read, so each failure below comes from its
        // lie.
        ASSERT_NO_THROW(ReadEverything(WithIndex(image, header, key, [](auto&) {}), UserKeyOnly()));
        // Each lie keeps offsets and lengths consistent with the layout: sizes swapped with b
        // moved to fit, b's and c's entries traded with offsets still ascending, nonce prefixes
        // traded, and names traded.
        const std::pair<const char*, std::function<void(std::vector<IndexEntry>&)>> lies[] = {
            {"sizes swapped",
             [&](auto& e) {
                 std::swap(e[0].size, e[1].size);
                 std::swap(e[0].streamLength, e[1].streamLength);
                 // Entry a now claims 200 bytes, so b's offset moves to after a 200-byte sealed
                 // stream and, when the version has records, b's own record.
                 e[1].dataOffset =
                     e[0].dataOffset + SealedLength(e[0].streamLength) + (records ? RecordLength(e[1]) : 0);
             }},
            {"files swapped (same size)",
             [](auto& e) {
                 // Offsets are swapped first, then whole entries: entry 1 becomes c at b's offset
                 // and entry 2 becomes b at c's, both 200 bytes.
                 std::swap(e[1].dataOffset, e[2].dataOffset);
                 std::swap(e[1], e[2]);
             }},
            {"prefixes swapped", [](auto& e) { std::swap(e[1].prefix, e[2].prefix); }},
            {"names swapped only", [](auto& e) { std::swap(e[1].name, e[2].name); }},
        };
        for (const auto& [what, lie] : lies) {
            const Bytes lying = WithIndex(image, header, key, lie);
            // Without records nothing but the index names a file: the data still belong to their entries.
            if (!records && std::string_view(what).starts_with("names")) {
                EXPECT_NO_THROW(ReadEverything(lying, UserKeyOnly())) << what;
                continue;
            }
            EXPECT_EQ(ProblemOf([&] { ReadEverything(lying, UserKeyOnly()); }), Problem::kAuthenticationFailed) << what;
        }
    }
}

TEST(V3Container, CutsAndAppendedBytesAreRefused)
{
    const SecretBytes key = DataKey();
    const Header header = KeyHeader(key);
    // File a spans three chunks, the last one 3 bytes, and b is exactly one chunk.
    const Bytes image = WriteContainerImage(
        header, key.View(), {File("a", Content(2 * kChunkLength + 3, 1)), File("b", Content(kChunkLength, 2))});
    const OpenedContainer opened = OpenContainerImage(image, UserKeyOnly());
    // Every chunk boundary of both files, inside the index, inside the trailer, and one byte short.
    std::vector<size_t> cuts;
    // For each file this takes every chunk boundary from its first byte to the end of its sealed
    // stream; the last value pushed is where b's stream ends and the index begins.
    for (const IndexEntry& e : opened.entries)
        for (uint64_t c = 0; c <= ChunkCount(e.streamLength); ++c)
            cuts.push_back(e.dataOffset + std::min(c * kSealedChunkLength, SealedLength(e.streamLength)));
    const size_t indexOffset = cuts.back();
    // Adds cuts ten bytes into the index, at the trailer's start, inside the trailer, and one byte
    // short of the end.
    cuts.push_back(indexOffset + 10);
    cuts.push_back(image.size() - kTrailerLength);
    cuts.push_back(image.size() - 20);
    cuts.push_back(image.size() - 1);
    for (size_t cut : cuts) {
        const Problem problem = ProblemOf([&] { ReadEverything(std::span(image).first(cut), UserKeyOnly()); });
        // Every cut lies past the intact header, so it must be damage or an authentication failure
        // and never a wrong key.
        EXPECT_TRUE(problem == Problem::kDamaged || problem == Problem::kAuthenticationFailed) << cut;
        EXPECT_NE(problem, Problem::kNoKeyOpens) << cut;
    }
    // A cut inside the header is plain damage.
    EXPECT_EQ(ProblemOf([&] { ReadEverything(std::span(image).first(header.Length() - 1), UserKeyOnly()); }),
              Problem::kDamaged);

    Bytes appended = image;
    appended.push_back(0);
    EXPECT_EQ(ProblemOf([&] { ReadEverything(appended, UserKeyOnly()); }), Problem::kDamaged);
    // Bytes appended and the trailer copied after them: it opens, but no longer follows the index.
    Bytes copied = image;
    copied.insert(copied.end(), 100, 0);
    copied.insert(copied.end(), image.end() - kTrailerLength, image.end());
    EXPECT_EQ(ProblemOf([&] { ReadEverything(copied, UserKeyOnly()); }), Problem::kDamaged);
    // A trailer or an index from another container of the same key does not open here.
    const Header otherHeader = KeyHeader(key, "another comment");
    const Bytes other = WriteContainerImage(
        otherHeader, key.View(), {File("a", Content(2 * kChunkLength + 3, 1)), File("b", Content(kChunkLength, 2))});
    // Joins this image's header to another container's body made with the same key but another
    // comment; that body's index and trailer fail authentication here.
    Bytes grafted(image.begin(), image.begin() + static_cast<ptrdiff_t>(header.Length()));
    grafted.insert(grafted.end(), other.begin() + static_cast<ptrdiff_t>(otherHeader.Length()), other.end());
    EXPECT_EQ(ProblemOf([&] { ReadEverything(grafted, UserKeyOnly()); }), Problem::kAuthenticationFailed);
}

// Runs the test once for the first version and once for the slot version.
class V3ContainerVersions : public testing::TestWithParam<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(EachVersion, V3ContainerVersions, testing::Values(kFirstVersion, kSlotVersion));

TEST_P(V3ContainerVersions, EverySingleByteChangeIsFoundAndHeaderChangesAreNeverAWrongKey)
{
    const SecretBytes key = DataKey();
    const Header header = KeyHeader(key, "c", GetParam());
    // The image holds a folder, a 40-byte file in it and an empty file, small enough to try two
    // flips on each byte.
    const Bytes image = WriteContainerImage(header, key.View(),
                                            {Folder("d"), File("x", Content(40, 1), 1), File("e", Content(0, 2), 1)});
    ASSERT_NO_THROW(ReadEverything(image, UserKeyOnly()));
    size_t unnoticed = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        // Flips the lowest and then the highest bit of each byte, one at a time on a fresh copy.
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
            Bytes changed = image;
            changed[i] ^= flip;
            try {
                ReadEverything(changed, UserKeyOnly());
                // Reaching this point means the flip was read without complaint, and the count is
                // reported at the end.
                ++unnoticed;
                ADD_FAILURE() << "byte " << i << " ^ " << int(flip) << " unnoticed";
            } catch (const FormatError& error) {
                // A flip in the header may raise any problem but a wrong key, so damage cannot
                // pass for a key that does not fit.
                if (i < header.Length()) {
                    EXPECT_NE(error.problem, Problem::kNoKeyOpens) << i;
                }
            }
        }
    }
    EXPECT_EQ(unnoticed, 0u) << "of " << image.size() << " bytes";
}

}  // namespace
}  // namespace qxv::engine_v3
