#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "container/folder_names.h"
#include "crypto/secret.h"
#include "crypto/sodium.h"

// Byte layout of a third-format container; docs/format-3.md describes it for
// someone writing a reader of their own. Everything is little-endian. Every
// problem found while reading is thrown as a FormatError saying which kind it
// is, before anything larger than the header is allocated.
namespace qxv::engine_v3 {

using Bytes = std::vector<uint8_t>;
using KeyView = crypto::sodium::KeyView;

// What went wrong, as far as a user needs to tell cases apart.
enum class Problem {
    kNotThisFormat,         // no magic: some other file
    kNewerVersion,          // a version byte this reader does not know: made by a newer program
    kKdfCostTooHigh,        // the header asks for more memory or passes than a reader grants
    kKdfCostTooLow,         // less than any writer uses: an edited header made guessing cheap
    kDamaged,               // the header checksum, or the frame around the data, does not hold
    kNoKeyOpens,            // the header is sound but no wrap opens under the keys given
    kAuthenticationFailed,  // unlocked, but a chunk, the index or the trailer was changed
};

class FormatError : public std::runtime_error {
public:
    explicit FormatError(Problem problem);
    Problem problem;
};

// --- Constants --------------------------------------------------------------

inline constexpr std::array<uint8_t, 8> kMagic = {0x89, 'Q', 'X', 'V', 'L', 'O', 'C', 'K'};
inline constexpr std::array<uint8_t, 8> kEndMagic = {'Q', 'X', 'V', 'L', 'O', 'C', 'K', 0x89};
// Version 1 holds fixed 73-byte wraps of two kinds; version 2 holds slots,
// each with its kind and length, so a new kind of key is a new slot kind.
inline constexpr uint8_t kFirstVersion = 1;
inline constexpr uint8_t kSlotVersion = 2;
// The newest version this reader knows, and the one writers write.
inline constexpr uint8_t kFormatVersion = kSlotVersion;
// The number the job service and the inventory know this format by, beside 1 (legacy) and 2 (current).
inline constexpr uint32_t kIdentityContainerVersion = 3;

inline constexpr size_t kSaltLength = crypto::sodium::kSaltLength;
inline constexpr size_t kKeyLength = crypto::sodium::kAeadKeyLength;
inline constexpr size_t kNonceLength = crypto::sodium::kAeadNonceLength;
inline constexpr size_t kTagLength = crypto::sodium::kAeadTagLength;
inline constexpr size_t kChecksumLength = 32;
inline constexpr size_t kNoncePrefixLength = 15;  // + 8 counter bytes + 1 last-chunk byte

// The fixed fields before the comment, and the header's bounds.
inline constexpr size_t kHeaderFixedLength = 8 + 1 + 4 + 4 + 4 + kSaltLength + 4;  // 41
inline constexpr size_t kWrapLength = 1 + kNonceLength + kKeyLength + kTagLength;  // 73
inline constexpr uint32_t kMaxCommentLength = 64 * 1024;
inline constexpr size_t kMaxWraps = 16;
inline constexpr size_t kMinHeaderLength = kHeaderFixedLength + 1 + kWrapLength + kChecksumLength;
inline constexpr size_t kMaxHeaderLength =
    kHeaderFixedLength + kMaxCommentLength + 1 + kMaxWraps * kWrapLength + kChecksumLength;
// A slot: kind u8, body length u16, body. Bodies of kinds to come may be
// longer than today's, up to this.
inline constexpr size_t kSlotFrameLength = 1 + 2;
inline constexpr size_t kMaxSlotBodyLength = 1024;
inline constexpr size_t kMinSlotHeaderLength = kHeaderFixedLength + 1 + kSlotFrameLength + kChecksumLength;
inline constexpr size_t kMaxSlotHeaderLength =
    kHeaderFixedLength + kMaxCommentLength + 1 + kMaxWraps * (kSlotFrameLength + kMaxSlotBodyLength) + kChecksumLength;
// The length of a version-1 header with this comment and this many wraps.
constexpr size_t HeaderLengthFor(size_t commentLength, size_t wrapCount)
{
    return kHeaderFixedLength + commentLength + 1 + wrapCount * kWrapLength + kChecksumLength;
}

inline constexpr size_t kChunkLength = 64 * 1024;
inline constexpr size_t kSealedChunkLength = kChunkLength + kTagLength;
inline constexpr size_t kTrailerLength = kNonceLength + 16 + kTagLength + kEndMagic.size();  // 64
inline constexpr size_t kIndexOverhead = kNonceLength + kTagLength;
inline constexpr uint64_t kMaxIndexLength = uint64_t{256} << 20;  // plaintext; ~1 million long names
inline constexpr uint32_t kMaxNameLength = 4096;                  // bytes of UTF-8
// Far beyond a real file; keeps every sum of lengths and chunk counts in 64 bits.
inline constexpr uint64_t kMaxStreamLength = uint64_t{1} << 56;

// --- Password key -------------------------------------------------------------

// Argon2id's memory in KiB and its passes, as the header stores them.
struct KdfCost {
    uint32_t memoryKiB = 0;
    uint32_t passes = 0;
    friend bool operator==(const KdfCost&, const KdfCost&) = default;
};
// What a writer may choose, and what it chooses unless told.
inline constexpr KdfCost kWriterMinimumCost{64 * 1024, 1};
inline constexpr KdfCost kWriterMaximumCost{1024 * 1024, 16};
inline constexpr KdfCost kDefaultCost{256 * 1024, 3};
// What a reader computes at most: above it, a header could make a reader
// allocate any amount of memory or spin for hours.
inline constexpr KdfCost kReaderMaximumCost{4 * 1024 * 1024, 16};

bool IsWritableCost(const KdfCost& cost);
// Throws kKdfCostTooHigh or kKdfCostTooLow; called on every header read,
// before any key is derived.
void CheckReadableCost(const KdfCost& cost);

// The key that seals the password's wrap: Argon2id over the UTF-8 password.
crypto::SecretBytes PasswordWrapKey(std::span<const uint8_t> passwordUtf8, std::span<const uint8_t, kSaltLength> salt,
                                    const KdfCost& cost);
// How many password keys this process has derived: tests see that a job derives one once.
uint64_t PasswordWrapKeysDerived();
// The key that seals a user or machine key's wrap: BLAKE2b of the key under
// the salt, so one key wraps differently in every container.
crypto::SecretBytes KeyWrapKey(KeyView userKey, std::span<const uint8_t, kSaltLength> salt);

// --- Header -------------------------------------------------------------------

// Version 1 knows the first two; version 2 all of them. A version-2 reader
// keeps a slot of a kind it does not know and never opens it.
enum class WrapKind : uint8_t {
    kPassword = 1,
    kKey = 2,  // a user or machine key
    kKeyFile = 3,
    kPasswordAndKeyFile = 4,
    kRecipient = 5,
    kRecoveryKey = 6,
};
bool IsKnownKind(uint8_t kind);
// The bytes of a slot's body before its nonce: a recipient's public key and
// the ephemeral public key; nothing for the other kinds.
size_t PublicPartLength(WrapKind kind);
inline constexpr size_t kRecipientPublicPartLength = 32 + 32;

struct KeyWrap {
    WrapKind kind = WrapKind::kPassword;
    bool known = true;  // false: a newer program's kind; publicPart then holds its whole body
    Bytes publicPart;   // bound into the seal's associated data with the rest of the slot
    std::array<uint8_t, kNonceLength> nonce{};
    std::array<uint8_t, kKeyLength + kTagLength> sealedKey{};
};

struct Header {
    uint8_t version = kFormatVersion;
    KdfCost cost;
    std::array<uint8_t, kSaltLength> salt{};
    std::string comment;  // UTF-8, readable without a key
    std::vector<KeyWrap> wraps;
    Bytes bytes;  // the header as stored, checksum included
    std::array<uint8_t, kChecksumLength> checksum{};

    size_t Length() const { return bytes.size(); }
};

struct NewWrap {
    WrapKind kind;
    crypto::SecretBytes wrapKey;  // PasswordWrapKey, KeyWrapKey, or one of key_slots.h
    Bytes publicPart = {};        // PublicPartLength(kind) bytes
};

// At most kMaxCommentLength bytes of UTF-8.
bool IsWritableComment(std::string_view comment);

// Seals dataKey once under each wrap key. std::invalid_argument for no wrap,
// more than kMaxWraps, a comment too long or not UTF-8, a cost a writer may
// not use, a public part of the wrong length, or a kind version 1 cannot hold.
// Version 1 is written only to test its reader.
Header MakeHeader(const KdfCost& cost, std::span<const uint8_t, kSaltLength> salt, std::string_view comment,
                  std::span<const NewWrap> wraps, KeyView dataKey, uint8_t version = kFormatVersion);
// A version-2 header like this one (cost, salt, comment), holding the kept
// slots as they stand and the added ones sealed now. std::invalid_argument
// for no slot at all, more than kMaxWraps, or a first-version header, whose
// wraps a second-version header cannot hold.
Header RemakeHeader(const Header& header, std::span<const KeyWrap> kept, std::span<const NewWrap> added,
                    KeyView dataKey);
// The length of the header MakeHeader makes from these.
size_t HeaderLengthOf(std::string_view comment, std::span<const NewWrap> wraps, uint8_t version = kFormatVersion);

// Whether a file starting with these bytes is one of this format, of any
// version: what detection reads. Needs kMagic.size() bytes.
bool IsThirdFormatHeader(std::span<const uint8_t> start);

// From the first kHeaderFixedLength bytes (fewer when the file ends sooner):
// the whole header's length. Throws kNotThisFormat without the magic, then
// kNewerVersion for another version byte, then kDamaged (also for a file cut
// inside the fixed fields).
size_t HeaderLength(std::span<const uint8_t> start);
// The whole header; throws as HeaderLength does, kDamaged when its checksum
// or any field is wrong, then the cost errors.
Header DecodeHeader(std::span<const uint8_t> bytes);

// The data key from the first wrap of that kind that opens; nullopt when none does.
std::optional<crypto::SecretBytes> UnwrapDataKey(const Header& header, WrapKind kind, KeyView wrapKey);
// The data key from this one wrap, or nullopt.
std::optional<crypto::SecretBytes> OpenWrap(const Header& header, const KeyWrap& wrap, KeyView wrapKey);

// --- Data: each file a STREAM of chunks ---------------------------------------

using NoncePrefix = std::array<uint8_t, kNoncePrefixLength>;

// One file's stream: its entry's number in the index binds every chunk to it.
struct StreamId {
    uint64_t entry = 0;
    NoncePrefix prefix{};
};

// An empty stream is one empty chunk, so that its end is authenticated too.
uint64_t ChunkCount(uint64_t streamLength);
uint64_t SealedLength(uint64_t streamLength);
// The plaintext length of chunk `counter` of a stream.
size_t ChunkPlainLength(uint64_t streamLength, uint64_t counter);

// sealed is plain.size() + kTagLength long and may start where plain starts.
void SealChunk(std::span<uint8_t> sealed, std::span<const uint8_t> plain, const StreamId& id, uint64_t counter,
               bool last, KeyView dataKey);
// False when the chunk is not that chunk of that stream; plain is then zeroed.
[[nodiscard]] bool OpenChunk(std::span<uint8_t> plain, std::span<const uint8_t> sealed, const StreamId& id,
                             uint64_t counter, bool last, KeyView dataKey);
// The same, opened where it lies: text holds the sealed chunk less its tag and
// receives its plaintext. False, with text left unproven, when the tag does not match.
[[nodiscard]] bool OpenChunkInPlace(std::span<uint8_t> text, std::span<const uint8_t, kTagLength> tag,
                                    const StreamId& id, uint64_t counter, bool last, KeyView dataKey);

// A whole stream at once (tests, small files).
Bytes SealStream(std::span<const uint8_t> plain, const StreamId& id, KeyView dataKey);
// Throws kAuthenticationFailed.
Bytes OpenStream(std::span<const uint8_t> sealed, uint64_t streamLength, const StreamId& id, KeyView dataKey);

// --- Index and trailer ----------------------------------------------------------

struct Timestamp {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

enum class Compression : uint8_t { kStored = 0, kDeflate = 1 };

struct IndexEntry {
    bool folder = false;
    uint32_t parent = 0;  // 0: top level; else the number of an earlier folder entry
    std::string name;     // UTF-8, the item's own name
    uint32_t mode = 0;    // permission bits, at most 07777
    Timestamp creation, lastAccess, lastWrite;
    // Files only.
    uint64_t size = 0;  // bytes of the file
    Compression compression = Compression::kStored;
    uint64_t streamLength = 0;  // bytes sealed: size when stored
    uint64_t dataOffset = 0;    // where its sealed stream starts in the container
    NoncePrefix prefix{};
    friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};
// Entries are numbered from 1 in index order; the number is the stream's entry.
inline StreamId StreamOf(const IndexEntry& entry, uint64_t number) { return {number, entry.prefix}; }

Bytes EncodeIndex(std::span<const IndexEntry> entries);
// The same bytes an entry at a time, as a writer learns each entry's stream:
// only the encoded index is kept, not the entries, and it is sealed where it
// lies, as SealIndex seals it.
class IndexEncoder {
public:
    IndexEncoder();
    // Bytes an entry takes, for room made ahead.
    static size_t EntryLength(bool folder, size_t nameLength);
    // Room for entries of this many bytes in all, so that adding them moves nothing.
    void Reserve(size_t entryBytes);
    void Add(const IndexEntry& entry);
    // A file's entry from the plain bytes of its record (as SealRecordInto
    // copies them out) and where its data start: the bytes Add makes of it.
    void AddFile(std::span<const uint8_t> recordPlain, uint64_t dataOffset);
    Bytes Finish() &&;
    // nonce || sealed index, as SealIndex gives for Finish's bytes.
    Bytes Seal(const Header& header, KeyView dataKey) &&;

private:
    void PutCount();

    Bytes out_;  // room for the nonce, the count, the entries
    uint32_t count_ = 0;
};
// Whether the streams of a header of this version each follow a sealed
// record of their entry, and every folder has one of its own.
inline bool HasEntryRecords(uint8_t version) { return version >= kSlotVersion; }
// Every rule a reader relies on, or kDamaged: whole entries and nothing
// after them, known kinds and compressions, names that are well-formed UTF-8
// and not "", ".", ".." or holding '/' or NUL, no name twice in one folder,
// parents that are earlier folders, nanoseconds under a second, mode bits
// within 07777, folders without data, stored streams as long as their file,
// and the streams back to back in entry order from dataStart to dataEnd,
// each after its entry's record where the header's version has them.
std::vector<IndexEntry> DecodeIndex(std::span<const uint8_t> plain, uint8_t version, uint64_t dataStart,
                                    uint64_t dataEnd);

// An index kept as it was sealed, each entry decoded when it is used: a
// container of any number of files costs its index's bytes and a place an
// entry, never a decoded entry each.
class IndexTable {
public:
    IndexTable() = default;
    // The index in bytes[start, start + length), judged by every rule
    // DecodeIndex names; throws kDamaged.
    IndexTable(Bytes bytes, size_t start, size_t length, uint8_t version, uint64_t dataStart, uint64_t dataEnd);
    // Entries judged already (a walk's), kept the same way.
    static IndexTable Of(std::span<const IndexEntry> entries);
    // The next such entry.
    void Add(const IndexEntry& entry);

    size_t Size() const { return places_.size(); }
    // Entry index, numbered index + 1.
    IndexEntry Entry(size_t index) const;
    // The same into entry, whose room is used again: a walk over the table allocates nothing.
    void Read(size_t index, IndexEntry& entry) const;
    bool IsFolder(size_t index) const;
    uint32_t ParentOf(size_t index) const;
    std::string_view NameOf(size_t index) const;
    // Whether an entry of that folder has that name: a look at every entry,
    // for the rare name whose hash another's shares.
    bool HoldsName(uint32_t parent, std::string_view name) const;
    // The bytes its entries take in an index, the count before them left out.
    size_t EntryBytes() const { return places_.empty() ? 0 : end_ - places_.front(); }
    // Those bytes: an entry has one encoding, so the same bytes are the same entries.
    std::span<const uint8_t> EncodedEntries() const;

private:
    // Each folder's names once: the entries in order of folder and name,
    // neighbours compared, with nothing kept but that order.
    void RequireNamesOnceInFolders() const;

    // The index as it was opened: a nonce and a tag may lie around its entries.
    Bytes bytes_;
    std::vector<size_t> places_;  // where each entry starts in bytes_
    size_t end_ = 0;              // where the last one ends
};

// --- Entry records: each entry sealed again where its data start ---------------

// u16 plain length, nonce, the entry as the index holds it but its offset,
// sealed under the data key and bound to its number. The index is the
// authority; the records let a reader that lost the index (a container cut
// short, an index or trailer damaged) walk the data from the front.
inline constexpr size_t kRecordOverhead = 2 + kNonceLength + kTagLength;
// What a record's plain length may be: a folder with a one-byte name to a
// file with the longest name.
inline constexpr size_t kMinRecordPlainLength = 1 + 4 + 2 + 1 + 4 + 3 * 12;
inline constexpr size_t kMaxRecordPlainLength =
    1 + 4 + 2 + kMaxNameLength + 4 + 3 * 12 + 8 + 1 + 8 + kNoncePrefixLength;
// The bytes an entry's record takes in the container.
uint64_t RecordLength(const IndexEntry& entry);
Bytes SealRecord(const IndexEntry& entry, uint64_t number, KeyView dataKey);
// The same into room of exactly RecordLength(entry) bytes, under a nonce the
// caller drew at random: nothing is allocated. Given room for them, the
// record's plain bytes are copied out too (RecordLength(entry) less
// kRecordOverhead), from which IndexEncoder::AddFile makes the index's entry.
void SealRecordInto(std::span<uint8_t> room, const IndexEntry& entry, uint64_t number, KeyView dataKey,
                    std::span<const uint8_t, kNonceLength> nonce, std::span<uint8_t> plainCopy = {});
// The same from an entry's bytes as they stand (hostile tables, fuzzing).
Bytes SealRecordBytes(std::span<const uint8_t> plain, uint64_t number, KeyView dataKey);
// The record's plain length from its first two bytes; kDamaged out of bounds.
size_t RecordPlainLength(std::span<const uint8_t, 2> start);
// The entry a whole record holds, its dataOffset 0; kAuthenticationFailed
// when it is not the record of entry `number` under this key, kDamaged when
// the entry breaks a rule DecodeIndex applies to one entry alone.
IndexEntry OpenRecord(std::span<const uint8_t> record, uint64_t number, KeyView dataKey);
// Whether an entry of the index and its record say the same.
// fromRecord is taken by value: a record opened for the check moves in.
bool RecordMatches(const IndexEntry& fromIndex, IndexEntry fromRecord);

// The rules an entry obeys among those before it: a parent that is an
// earlier folder, and a name once in its folder. Throws kDamaged.
class EntrySequence {
public:
    // A hash of a folder's number and a name.
    using NameHash = std::function<uint64_t(uint32_t folder, std::string_view name)>;
    // Keyed at random, so that no container's names can be chosen to share bits.
    EntrySequence();
    explicit EntrySequence(NameHash hash);
    // before holds the entries before it, in order.
    void Add(const IndexEntry& entry, const IndexTable& before);

private:
    NameHash hash_;
    // Each name's bits: a name whose bits were seen is looked for among the entries before.
    container::FolderNames names_;
};

// Walks the entry records from the front, one entry at a time: a file's
// stream follows its record, and is the caller's to read or pass over.
class RecordWalker {
public:
    // Reads bytes from offset: how many it filled, fewer only where the file ends.
    using Read = std::function<size_t(uint64_t offset, std::span<uint8_t> bytes)>;

    RecordWalker(const Header& header, KeyView dataKey);
    // The entry whose record starts at At(), its dataOffset set, judged as
    // DecodeIndex judges an index's (parents, names twice) against walked,
    // which holds the entries this walker gave before, and added to it; At()
    // then lies after its stream. nullopt, At() and walked unchanged, when no
    // whole record of the next entry opens there: the file ends, is cut, is
    // damaged, or its index starts.
    std::optional<IndexEntry> Next(const Read& read, IndexTable& walked);
    uint64_t At() const { return at_; }

private:
    KeyView dataKey_;
    uint64_t at_;
    uint64_t number_ = 1;
    EntrySequence sequence_;
    std::array<uint8_t, kRecordOverhead + kMaxRecordPlainLength> record_{};
};

// What a walk from the front found: the entries whose records opened, in
// order, with dataOffset set. Entries are judged as DecodeIndex judges them
// (parents, names twice).
struct RecordWalk {
    enum class End {
        kEndOfData,  // the file ends where a record would start
        kNoRecord,   // no whole record of the next entry opens there: the index, a cut, or damage
        kStreamCut,  // the last entry is a file whose stream runs past the end of the file
    };
    IndexTable entries;
    End end = End::kEndOfData;
    uint64_t endOffset = 0;  // where the walk stopped
};
// Reads with read(offset, bytes), which fills bytes whole; nothing past
// fileLength is asked for, and nothing is allocated beyond one record.
RecordWalk WalkRecords(const Header& header, KeyView dataKey, uint64_t fileLength,
                       const std::function<void(uint64_t, std::span<uint8_t>)>& read);

// nonce || sealed index, bound to the header by its checksum.
Bytes SealIndex(std::span<const uint8_t> plain, const Header& header, KeyView dataKey);
// Throws kDamaged for a block too short or too long, kAuthenticationFailed.
Bytes OpenIndex(std::span<const uint8_t> block, const Header& header, KeyView dataKey);
// The same opened where it lies, and judged as DecodeIndex judges it: a
// large index is never held twice.
IndexTable OpenIndexTable(Bytes block, const Header& header, KeyView dataKey, uint64_t dataStart, uint64_t dataEnd);
// Whether the sealed index block read(offset, bytes) gives from offset on
// opens to exactly these entries: read, opened and compared a piece at a
// time, so that an index as large as the entries is never held beside them.
bool IndexBlockHolds(const IndexTable& entries, const Header& header, KeyView dataKey, const RecordWalker::Read& read,
                     uint64_t offset);

struct IndexLocation {
    uint64_t offset = 0;  // of the sealed index block
    uint64_t length = 0;  // nonce included
};
Bytes SealTrailer(const IndexLocation& location, const Header& header, KeyView dataKey);
// Throws kDamaged when the end magic is missing (cut, or bytes appended),
// kAuthenticationFailed when the trailer does not open, kDamaged when the
// index does not lie between the header and the trailer, ending at the trailer.
IndexLocation OpenTrailer(std::span<const uint8_t> trailer, const Header& header, KeyView dataKey,
                          uint64_t containerLength);

// --- Whole containers in memory (tests, fuzzing, small tools) --------------------

struct ContainerItem {
    IndexEntry entry;  // dataOffset, streamLength, size and prefix are filled in
    Bytes content;     // the file's bytes; stored unless packed is given
    // A zlib stream sealed in content's place, the entry marked compressed
    // (size stays content's): what a writer of its own may produce.
    std::optional<Bytes> packed = std::nullopt;
};
Bytes WriteContainerImage(const Header& header, KeyView dataKey, std::vector<ContainerItem> items);

// Every key a reader may try; key_slots.h's UnlockWith tries them.
struct ContainerKeys {
    std::optional<std::string> passwordUtf8;  // as typed: normalised for the header's version
    std::vector<crypto::SecretBytes> userKeys;
    // File names as the kernel takes them. With a password, each also
    // opens a slot that needs both.
    std::vector<std::string> keyFiles;
    std::vector<crypto::SecretBytes> identities;  // X25519 secret keys
    std::vector<crypto::SecretBytes> recoveryKeys;
    // Derives a password's wrap key; PasswordWrapKey when empty. A reader
    // takes the key its password check derived a moment before.
    std::function<crypto::SecretBytes(std::span<const uint8_t> password, const Header& header)> passwordWrapKey;
};
struct OpenedContainer {
    Header header;
    crypto::SecretBytes dataKey;
    std::vector<IndexEntry> entries;
};
// Header, key, trailer and index; throws FormatError.
OpenedContainer OpenContainerImage(std::span<const uint8_t> image, const ContainerKeys& keys);
// A stored file's bytes, every chunk verified; throws FormatError.
Bytes ReadStoredFile(std::span<const uint8_t> image, const OpenedContainer& opened, size_t entryIndex);

}  // namespace qxv::engine_v3
