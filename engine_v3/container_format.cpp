#include "engine_v3/container_format.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>

#include "container/output_path_rules.h"
#include "crypto/xchacha20_poly1305.h"
#include "engine_v3/key_slots.h"
#include "platform/text_encoding.h"

namespace qxv::engine_v3 {

namespace sodium = crypto::sodium;
using crypto::SecretBytes;

namespace {

const char* ProblemText(Problem problem)
{
    switch (problem) {
    case Problem::kNotThisFormat: return "not a third-format container";
    case Problem::kNewerVersion: return "made by a newer version";
    case Problem::kKdfCostTooHigh: return "key derivation cost above what a reader grants";
    case Problem::kKdfCostTooLow: return "key derivation cost below what a writer uses";
    case Problem::kDamaged: return "damaged container";
    case Problem::kNoKeyOpens: return "no key opens the container";
    case Problem::kAuthenticationFailed: return "container altered";
    }
    return "container problem";
}

[[noreturn]] void Fail(Problem problem) { throw FormatError(problem); }

void PutU8(Bytes& out, uint8_t value) { out.push_back(value); }
void PutU16(Bytes& out, uint16_t value)
{
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutU32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutU64(Bytes& out, uint64_t value)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutBytes(Bytes& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Reads fields front to back; any read past the end is kDamaged.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    std::span<const uint8_t> Take(size_t length)
    {
        if (length > Remaining()) Fail(Problem::kDamaged);
        const auto taken = bytes_.subspan(position_, length);
        position_ += length;
        return taken;
    }
    uint64_t Unsigned(size_t length)
    {
        const auto bytes = Take(length);
        uint64_t value = 0;
        for (size_t i = 0; i < length; ++i) value |= uint64_t{bytes[i]} << (8 * i);
        return value;
    }
    uint8_t U8() { return static_cast<uint8_t>(Unsigned(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Unsigned(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Unsigned(4)); }
    uint64_t U64() { return Unsigned(8); }
    template <size_t N>
    void Copy(std::array<uint8_t, N>& out)
    {
        const auto bytes = Take(N);
        std::copy(bytes.begin(), bytes.end(), out.begin());
    }
    size_t Remaining() const { return bytes_.size() - position_; }
    size_t Position() const { return position_; }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

std::span<const uint8_t> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

bool IsUtf8(std::string_view text) { return platform::Utf16FromUtf8(text).has_value(); }

std::array<uint8_t, kChecksumLength> Checksum(std::span<const uint8_t> bytes)
{
    std::array<uint8_t, kChecksumLength> digest{};
    sodium::GenericHash(digest, bytes);
    return digest;
}

template <size_t N>
std::array<uint8_t, N> RandomArray()
{
    std::array<uint8_t, N> bytes{};
    sodium::RandomBytes(bytes);
    return bytes;
}

std::span<const uint8_t, kNonceLength> NonceView(std::span<const uint8_t> bytes)
{
    return std::span<const uint8_t, kNonceLength>(bytes.data(), kNonceLength);
}

// Index and trailer are sealed under the data key too; a domain byte keeps
// either from being taken for the other, and the header's checksum binds both
// to this header (its comment, cost, salt and wraps).
enum class Domain : uint8_t { kWrap = 'W', kSlot = 'S', kIndex = 'I', kTrailer = 'T', kRecord = 'R' };

Bytes HeaderBoundData(Domain domain, const Header& header)
{
    Bytes associated;
    associated.reserve(1 + header.checksum.size());  // also keeps GCC's -O3 bounds warning quiet
    PutU8(associated, static_cast<uint8_t>(domain));
    PutBytes(associated, header.checksum);
    return associated;
}

// A wrap is bound to its kind and to the key derivation's inputs, so that
// a key wrap is never taken for a password wrap and a cost edited with its
// checksum opens nothing. The rest of the header (comment, other wraps) is
// bound through its checksum in the index and trailer: a changed comment
// still unlocks, and is then reported as a change, not as a wrong password.
Bytes WrapAssociatedData(const Header& header, const KeyWrap& wrap)
{
    Bytes associated;
    if (header.version >= kSlotVersion) {
        // A slot binds everything it holds but the seal itself: its kind,
        // its length, and its public part (a recipient's keys).
        PutU8(associated, static_cast<uint8_t>(Domain::kSlot));
        PutU8(associated, header.version);
        PutU8(associated, static_cast<uint8_t>(wrap.kind));
        PutU16(associated, static_cast<uint16_t>(wrap.publicPart.size() + kNonceLength + kKeyLength + kTagLength));
        PutU32(associated, header.cost.memoryKiB);
        PutU32(associated, header.cost.passes);
        PutBytes(associated, header.salt);
        PutBytes(associated, wrap.publicPart);
        return associated;
    }
    PutU8(associated, static_cast<uint8_t>(Domain::kWrap));
    PutU8(associated, static_cast<uint8_t>(wrap.kind));
    PutU32(associated, header.cost.memoryKiB);
    PutU32(associated, header.cost.passes);
    PutBytes(associated, header.salt);
    return associated;
}

size_t SlotBodyLength(const KeyWrap& wrap)
{
    return wrap.known ? wrap.publicPart.size() + kNonceLength + kKeyLength + kTagLength : wrap.publicPart.size();
}

std::array<uint8_t, kNonceLength> ChunkNonce(const StreamId& id, uint64_t counter, bool last)
{
    std::array<uint8_t, kNonceLength> nonce{};
    std::copy(id.prefix.begin(), id.prefix.end(), nonce.begin());
    for (size_t i = 0; i < 8; ++i) nonce[kNoncePrefixLength + i] = static_cast<uint8_t>(counter >> (8 * i));
    nonce[kNonceLength - 1] = last ? 1 : 0;
    return nonce;
}

std::array<uint8_t, 8> ChunkAssociatedData(const StreamId& id)
{
    std::array<uint8_t, 8> associated{};
    for (size_t i = 0; i < 8; ++i) associated[i] = static_cast<uint8_t>(id.entry >> (8 * i));
    return associated;
}

Timestamp TakeTimestamp(Cursor& cursor)
{
    Timestamp time;
    time.seconds = static_cast<int64_t>(cursor.U64());
    time.nanoseconds = cursor.U32();
    if (time.nanoseconds >= 1'000'000'000u) Fail(Problem::kDamaged);
    return time;
}

bool IsSafeName(std::string_view name) { return container::IsSafeEntryName(name) && IsUtf8(name); }

constexpr uint8_t kFolderKind = 1;
constexpr uint8_t kFileKind = 2;
constexpr uint32_t kModeBits = 07777;
// kind, parent, name length, mode, three times: the least an entry takes.
constexpr size_t kMinEntryLength = 1 + 4 + 2 + 4 + 3 * 12;

std::atomic<uint64_t> passwordWrapKeysDerived{0};

// Fields written into room made for them ahead: an entry is encoded twice
// for every file (index and record), and a vector grown a byte at a time
// showed in the profile of many small files.
class FieldWriter {
public:
    explicit FieldWriter(uint8_t* at) : at_(at) {}
    void Unsigned(uint64_t value, size_t length)
    {
        for (size_t i = 0; i < length; ++i) *at_++ = static_cast<uint8_t>(value >> (8 * i));
    }
    void Raw(std::span<const uint8_t> bytes)
    {
        if (!bytes.empty()) std::memcpy(at_, bytes.data(), bytes.size());
        at_ += bytes.size();
    }
    void Time(const Timestamp& time)
    {
        Unsigned(static_cast<uint64_t>(time.seconds), 8);
        Unsigned(time.nanoseconds, 4);
    }
    uint8_t* At() const { return at_; }

private:
    uint8_t* at_;
};

size_t EntryLength(const IndexEntry& entry, bool withOffset)
{
    return kMinEntryLength + entry.name.size() + (entry.folder ? 0 : 8 + 1 + 8 + kNoncePrefixLength) +
           (withOffset && !entry.folder ? 8 : 0);
}

// One entry as the index holds it; a record holds the same but the offset,
// which a copy of the data under another header (new slots) moves. Writes
// EntryLength(entry, withOffset) bytes at `at`.
void PutEntry(uint8_t* at, const IndexEntry& entry, bool withOffset)
{
    if (entry.name.size() > kMaxNameLength) throw std::length_error("name too long for the index");
    FieldWriter out(at);
    out.Unsigned(entry.folder ? kFolderKind : kFileKind, 1);
    out.Unsigned(entry.parent, 4);
    out.Unsigned(entry.name.size(), 2);
    out.Raw(AsBytes(entry.name));
    out.Unsigned(entry.mode, 4);
    out.Time(entry.creation);
    out.Time(entry.lastAccess);
    out.Time(entry.lastWrite);
    if (entry.folder) return;
    out.Unsigned(entry.size, 8);
    out.Unsigned(static_cast<uint8_t>(entry.compression), 1);
    out.Unsigned(entry.streamLength, 8);
    if (withOffset) out.Unsigned(entry.dataOffset, 8);
    out.Raw(entry.prefix);
}

// The rules one entry obeys on its own; an entry judged before is not
// judged again, its name above all. Read into entry, whose name's room is
// used again.
void TakeEntry(Cursor& cursor, bool withOffset, IndexEntry& entry, bool judged = false)
{
    const uint8_t kind = cursor.U8();
    if (kind != kFolderKind && kind != kFileKind) Fail(Problem::kDamaged);
    entry.folder = kind == kFolderKind;
    entry.parent = cursor.U32();
    const uint16_t nameLength = cursor.U16();
    if (nameLength > kMaxNameLength) Fail(Problem::kDamaged);
    const auto name = cursor.Take(nameLength);
    entry.name.assign(name.begin(), name.end());
    if (!judged && !IsSafeName(entry.name)) Fail(Problem::kDamaged);
    entry.mode = cursor.U32();
    if ((entry.mode & ~kModeBits) != 0) Fail(Problem::kDamaged);
    entry.creation = TakeTimestamp(cursor);
    entry.lastAccess = TakeTimestamp(cursor);
    entry.lastWrite = TakeTimestamp(cursor);
    if (entry.folder) {
        entry.size = 0;
        entry.compression = Compression::kStored;
        entry.streamLength = 0;
        entry.dataOffset = 0;
        entry.prefix = {};
        return;
    }
    entry.size = cursor.U64();
    const uint8_t compression = cursor.U8();
    if (compression > static_cast<uint8_t>(Compression::kDeflate)) Fail(Problem::kDamaged);
    entry.compression = static_cast<Compression>(compression);
    entry.streamLength = cursor.U64();
    entry.dataOffset = withOffset ? cursor.U64() : 0;
    cursor.Copy(entry.prefix);
    if (entry.size > kMaxStreamLength || entry.streamLength > kMaxStreamLength) Fail(Problem::kDamaged);
    if (entry.compression == Compression::kStored && entry.streamLength != entry.size) Fail(Problem::kDamaged);
}

IndexEntry TakeEntry(Cursor& cursor, bool withOffset)
{
    IndexEntry entry;
    TakeEntry(cursor, withOffset, entry);
    return entry;
}

std::array<uint8_t, 9> RecordAssociatedData(uint64_t number)
{
    std::array<uint8_t, 9> associated{static_cast<uint8_t>(Domain::kRecord)};
    for (size_t i = 0; i < 8; ++i) associated[1 + i] = static_cast<uint8_t>(number >> (8 * i));
    return associated;
}

// One slot of a version-2 header. A known kind's body has exactly its
// length; a kind this reader does not know is kept whole and never opened.
KeyWrap TakeSlot(Cursor& cursor)
{
    KeyWrap wrap;
    const uint8_t kind = cursor.U8();
    const uint16_t bodyLength = cursor.U16();
    if (kind == 0 || bodyLength > kMaxSlotBodyLength) Fail(Problem::kDamaged);
    wrap.kind = static_cast<WrapKind>(kind);
    if (!IsKnownKind(kind)) {
        wrap.known = false;
        const auto body = cursor.Take(bodyLength);
        wrap.publicPart.assign(body.begin(), body.end());
        return wrap;
    }
    const size_t publicLength = PublicPartLength(wrap.kind);
    if (bodyLength != publicLength + kNonceLength + kKeyLength + kTagLength) Fail(Problem::kDamaged);
    const auto publicPart = cursor.Take(publicLength);
    wrap.publicPart.assign(publicPart.begin(), publicPart.end());
    cursor.Copy(wrap.nonce);
    cursor.Copy(wrap.sealedKey);
    return wrap;
}

// The data key sealed under one way in, bound to the header's fields and the slot's own.
KeyWrap SealWrap(const Header& header, const NewWrap& wrap, KeyView dataKey)
{
    KeyWrap sealed;
    sealed.kind = wrap.kind;
    sealed.publicPart = wrap.publicPart;
    sealed.nonce = RandomArray<kNonceLength>();
    sodium::SealXChaCha20Poly1305(sealed.sealedKey, dataKey, WrapAssociatedData(header, sealed), sealed.nonce,
                                  wrap.wrapKey.View());
    return sealed;
}

}  // namespace

bool IsKnownKind(uint8_t kind)
{
    return kind >= static_cast<uint8_t>(WrapKind::kPassword) && kind <= static_cast<uint8_t>(WrapKind::kRecoveryKey);
}

size_t PublicPartLength(WrapKind kind) { return kind == WrapKind::kRecipient ? kRecipientPublicPartLength : 0; }

FormatError::FormatError(Problem problem_) : std::runtime_error(ProblemText(problem_)), problem(problem_) {}

// --- Password key ---------------------------------------------------------------

bool IsWritableCost(const KdfCost& cost)
{
    return cost.memoryKiB >= kWriterMinimumCost.memoryKiB && cost.memoryKiB <= kWriterMaximumCost.memoryKiB &&
           cost.passes >= kWriterMinimumCost.passes && cost.passes <= kWriterMaximumCost.passes;
}

void CheckReadableCost(const KdfCost& cost)
{
    if (cost.memoryKiB > kReaderMaximumCost.memoryKiB || cost.passes > kReaderMaximumCost.passes)
        Fail(Problem::kKdfCostTooHigh);
    if (cost.memoryKiB < kWriterMinimumCost.memoryKiB || cost.passes < kWriterMinimumCost.passes)
        Fail(Problem::kKdfCostTooLow);
}

uint64_t PasswordWrapKeysDerived() { return passwordWrapKeysDerived.load(std::memory_order_relaxed); }

SecretBytes PasswordWrapKey(std::span<const uint8_t> passwordUtf8, std::span<const uint8_t, kSaltLength> salt,
                            const KdfCost& cost)
{
    CheckReadableCost(cost);
    passwordWrapKeysDerived.fetch_add(1, std::memory_order_relaxed);
    return sodium::DeriveArgon2id(passwordUtf8, salt, {uint64_t{cost.memoryKiB} * 1024, cost.passes}, kKeyLength);
}

SecretBytes KeyWrapKey(KeyView userKey, std::span<const uint8_t, kSaltLength> salt)
{
    SecretBytes key(kKeyLength);
    sodium::GenericHash(std::span(key.data(), key.size()), userKey, salt);
    return key;
}

// --- Header -----------------------------------------------------------------------

bool IsWritableComment(std::string_view comment) { return comment.size() <= kMaxCommentLength && IsUtf8(comment); }

size_t HeaderLengthOf(std::string_view comment, std::span<const NewWrap> wraps, uint8_t version)
{
    if (version == kFirstVersion) return HeaderLengthFor(comment.size(), wraps.size());
    size_t length = kHeaderFixedLength + comment.size() + 1 + kChecksumLength;
    for (const NewWrap& wrap : wraps)
        length += kSlotFrameLength + wrap.publicPart.size() + kNonceLength + kKeyLength + kTagLength;
    return length;
}

Header MakeHeader(const KdfCost& cost, std::span<const uint8_t, kSaltLength> salt, std::string_view comment,
                  std::span<const NewWrap> wraps, KeyView dataKey, uint8_t version)
{
    if (version != kFirstVersion && version != kSlotVersion) throw std::invalid_argument("header version");
    if (!IsWritableCost(cost)) throw std::invalid_argument("key derivation cost a writer may not use");
    if (wraps.empty() || wraps.size() > kMaxWraps) throw std::invalid_argument("wrap count");
    if (!IsWritableComment(comment)) throw std::invalid_argument("comment");
    if (dataKey.size() != kKeyLength) throw std::invalid_argument("data key length");
    for (const NewWrap& wrap : wraps) {
        if (!IsKnownKind(static_cast<uint8_t>(wrap.kind)) || wrap.publicPart.size() != PublicPartLength(wrap.kind))
            throw std::invalid_argument("wrap kind or public part");
        if (version == kFirstVersion && wrap.kind != WrapKind::kPassword && wrap.kind != WrapKind::kKey)
            throw std::invalid_argument("a kind the first version cannot hold");
    }

    Header header;
    header.version = version;
    header.cost = cost;
    std::copy(salt.begin(), salt.end(), header.salt.begin());
    header.comment = std::string(comment);
    const size_t length = HeaderLengthOf(comment, wraps, version);

    Bytes& out = header.bytes;
    PutBytes(out, kMagic);
    PutU8(out, version);
    PutU32(out, static_cast<uint32_t>(length));
    PutU32(out, cost.memoryKiB);
    PutU32(out, cost.passes);
    PutBytes(out, salt);
    PutU32(out, static_cast<uint32_t>(comment.size()));
    PutBytes(out, AsBytes(comment));
    PutU8(out, static_cast<uint8_t>(wraps.size()));
    for (const NewWrap& wrap : wraps) {
        KeyWrap sealed = SealWrap(header, wrap, dataKey);
        PutU8(out, static_cast<uint8_t>(sealed.kind));
        if (version >= kSlotVersion) {
            PutU16(out, static_cast<uint16_t>(SlotBodyLength(sealed)));
            PutBytes(out, sealed.publicPart);
        }
        PutBytes(out, sealed.nonce);
        PutBytes(out, sealed.sealedKey);
        header.wraps.push_back(sealed);
    }
    header.checksum = Checksum(out);
    PutBytes(out, header.checksum);
    return header;
}

Header RemakeHeader(const Header& old, std::span<const KeyWrap> kept, std::span<const NewWrap> added, KeyView dataKey)
{
    if (old.version != kSlotVersion) throw std::invalid_argument("only a slot header is remade");
    if (kept.empty() && added.empty()) throw std::invalid_argument("no slot left");
    if (kept.size() + added.size() > kMaxWraps) throw std::invalid_argument("wrap count");
    Header header;
    header.version = kSlotVersion;
    header.cost = old.cost;
    header.salt = old.salt;
    header.comment = old.comment;
    header.wraps.assign(kept.begin(), kept.end());
    for (const NewWrap& wrap : added) {
        if (!IsKnownKind(static_cast<uint8_t>(wrap.kind)) || wrap.publicPart.size() != PublicPartLength(wrap.kind))
            throw std::invalid_argument("wrap kind or public part");
        header.wraps.push_back(SealWrap(header, wrap, dataKey));
    }
    size_t length = kHeaderFixedLength + old.comment.size() + 1 + kChecksumLength;
    for (const KeyWrap& wrap : header.wraps) length += kSlotFrameLength + SlotBodyLength(wrap);
    Bytes& out = header.bytes;
    PutBytes(out, kMagic);
    PutU8(out, kSlotVersion);
    PutU32(out, static_cast<uint32_t>(length));
    PutU32(out, old.cost.memoryKiB);
    PutU32(out, old.cost.passes);
    PutBytes(out, old.salt);
    PutU32(out, static_cast<uint32_t>(old.comment.size()));
    PutBytes(out, AsBytes(old.comment));
    PutU8(out, static_cast<uint8_t>(header.wraps.size()));
    for (const KeyWrap& wrap : header.wraps) {
        PutU8(out, static_cast<uint8_t>(wrap.kind));
        PutU16(out, static_cast<uint16_t>(SlotBodyLength(wrap)));
        PutBytes(out, wrap.publicPart);
        if (!wrap.known) continue;
        PutBytes(out, wrap.nonce);
        PutBytes(out, wrap.sealedKey);
    }
    header.checksum = Checksum(out);
    PutBytes(out, header.checksum);
    return header;
}

bool IsThirdFormatHeader(std::span<const uint8_t> start)
{
    return start.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), start.begin());
}

size_t HeaderLength(std::span<const uint8_t> start)
{
    if (!IsThirdFormatHeader(start)) Fail(Problem::kNotThisFormat);
    // A file that ends inside the fixed fields was cut; from its ninth byte on, its version is judged first.
    if (start.size() == kMagic.size()) Fail(Problem::kDamaged);
    // The version comes before anything else is judged: a newer layout may differ from here on.
    const uint8_t version = start[kMagic.size()];
    if (version != kFirstVersion && version != kSlotVersion) Fail(Problem::kNewerVersion);
    if (start.size() < kHeaderFixedLength) Fail(Problem::kDamaged);
    Cursor cursor(start.subspan(kMagic.size() + 1));
    const uint32_t length = cursor.U32();
    const bool first = version == kFirstVersion;
    if (length < (first ? kMinHeaderLength : kMinSlotHeaderLength) ||
        length > (first ? kMaxHeaderLength : kMaxSlotHeaderLength))
        Fail(Problem::kDamaged);
    return length;
}

Header DecodeHeader(std::span<const uint8_t> bytes)
{
    const size_t length = HeaderLength(bytes);
    if (bytes.size() < length) Fail(Problem::kDamaged);
    bytes = bytes.first(length);
    const auto body = bytes.first(length - kChecksumLength);
    const auto stored = bytes.last(kChecksumLength);
    // Damage is told apart from a wrong key here, before any key is tried.
    if (!std::ranges::equal(Checksum(body), stored)) Fail(Problem::kDamaged);

    Header header;
    header.bytes.assign(bytes.begin(), bytes.end());
    std::copy(stored.begin(), stored.end(), header.checksum.begin());
    Cursor cursor(body);
    cursor.Take(kMagic.size());
    header.version = cursor.U8();
    cursor.Take(4);
    header.cost.memoryKiB = cursor.U32();
    header.cost.passes = cursor.U32();
    cursor.Copy(header.salt);
    const uint32_t commentLength = cursor.U32();
    if (commentLength > kMaxCommentLength) Fail(Problem::kDamaged);
    const auto comment = cursor.Take(commentLength);
    header.comment.assign(comment.begin(), comment.end());
    if (!IsUtf8(header.comment)) Fail(Problem::kDamaged);
    const uint8_t wrapCount = cursor.U8();
    if (wrapCount == 0 || wrapCount > kMaxWraps) Fail(Problem::kDamaged);
    if (header.version >= kSlotVersion) {
        for (uint8_t i = 0; i < wrapCount; ++i) header.wraps.push_back(TakeSlot(cursor));
        if (cursor.Remaining() != 0) Fail(Problem::kDamaged);
        CheckReadableCost(header.cost);
        return header;
    }
    if (cursor.Remaining() != wrapCount * kWrapLength) Fail(Problem::kDamaged);
    for (uint8_t i = 0; i < wrapCount; ++i) {
        KeyWrap wrap;
        const uint8_t kind = cursor.U8();
        if (kind != static_cast<uint8_t>(WrapKind::kPassword) && kind != static_cast<uint8_t>(WrapKind::kKey))
            Fail(Problem::kDamaged);
        wrap.kind = static_cast<WrapKind>(kind);
        cursor.Copy(wrap.nonce);
        cursor.Copy(wrap.sealedKey);
        header.wraps.push_back(wrap);
    }
    CheckReadableCost(header.cost);
    return header;
}

std::optional<SecretBytes> OpenWrap(const Header& header, const KeyWrap& wrap, KeyView wrapKey)
{
    if (!wrap.known) return std::nullopt;
    SecretBytes dataKey(kKeyLength);
    if (!sodium::OpenXChaCha20Poly1305(std::span(dataKey.data(), dataKey.size()), wrap.sealedKey,
                                       WrapAssociatedData(header, wrap), wrap.nonce, wrapKey))
        return std::nullopt;
    return dataKey;
}

std::optional<SecretBytes> UnwrapDataKey(const Header& header, WrapKind kind, KeyView wrapKey)
{
    for (const KeyWrap& wrap : header.wraps) {
        if (wrap.kind != kind) continue;
        if (auto dataKey = OpenWrap(header, wrap, wrapKey)) return dataKey;
    }
    return std::nullopt;
}

// --- Data ---------------------------------------------------------------------------

uint64_t ChunkCount(uint64_t streamLength)
{
    return streamLength == 0 ? 1 : (streamLength + kChunkLength - 1) / kChunkLength;
}

uint64_t SealedLength(uint64_t streamLength) { return streamLength + ChunkCount(streamLength) * kTagLength; }

size_t ChunkPlainLength(uint64_t streamLength, uint64_t counter)
{
    const uint64_t start = counter * kChunkLength;
    return static_cast<size_t>(std::min<uint64_t>(kChunkLength, streamLength - start));
}

void SealChunk(std::span<uint8_t> sealed, std::span<const uint8_t> plain, const StreamId& id, uint64_t counter,
               bool last, KeyView dataKey)
{
    crypto::XChaCha20Poly1305::ThisThread().Seal(sealed, plain, ChunkAssociatedData(id), ChunkNonce(id, counter, last),
                                                 dataKey);
}

bool OpenChunk(std::span<uint8_t> plain, std::span<const uint8_t> sealed, const StreamId& id, uint64_t counter,
               bool last, KeyView dataKey)
{
    return crypto::XChaCha20Poly1305::ThisThread().Open(plain, sealed, ChunkAssociatedData(id),
                                                        ChunkNonce(id, counter, last), dataKey);
}

bool OpenChunkInPlace(std::span<uint8_t> text, std::span<const uint8_t, kTagLength> tag, const StreamId& id,
                      uint64_t counter, bool last, KeyView dataKey)
{
    crypto::XChaCha20Poly1305& cipher = crypto::XChaCha20Poly1305::ThisThread();
    cipher.StartOpening(ChunkNonce(id, counter, last), dataKey, ChunkAssociatedData(id));
    cipher.OpenPiece(text, text);
    return cipher.FinishOpening(tag);
}

Bytes SealStream(std::span<const uint8_t> plain, const StreamId& id, KeyView dataKey)
{
    const uint64_t chunks = ChunkCount(plain.size());
    Bytes sealed(SealedLength(plain.size()));
    for (uint64_t counter = 0; counter < chunks; ++counter) {
        const size_t length = ChunkPlainLength(plain.size(), counter);
        SealChunk(std::span(sealed).subspan(counter * kSealedChunkLength, length + kTagLength),
                  plain.subspan(counter * kChunkLength, length), id, counter, counter + 1 == chunks, dataKey);
    }
    return sealed;
}

Bytes OpenStream(std::span<const uint8_t> sealed, uint64_t streamLength, const StreamId& id, KeyView dataKey)
{
    if (streamLength > kMaxStreamLength || sealed.size() != SealedLength(streamLength)) Fail(Problem::kDamaged);
    const uint64_t chunks = ChunkCount(streamLength);
    Bytes plain(streamLength);
    for (uint64_t counter = 0; counter < chunks; ++counter) {
        const size_t length = ChunkPlainLength(streamLength, counter);
        if (!OpenChunk(std::span(plain).subspan(counter * kChunkLength, length),
                       sealed.subspan(counter * kSealedChunkLength, length + kTagLength), id, counter,
                       counter + 1 == chunks, dataKey))
            Fail(Problem::kAuthenticationFailed);
    }
    return plain;
}

// --- Index and trailer ----------------------------------------------------------------

IndexEncoder::IndexEncoder() : out_(kNonceLength + 4) {}  // the nonce and the count, once known

size_t IndexEncoder::EntryLength(bool folder, size_t nameLength)
{
    return kMinEntryLength + nameLength + (folder ? 0 : 8 + 1 + 8 + 8 + kNoncePrefixLength);
}

void IndexEncoder::Reserve(size_t entryBytes) { out_.reserve(kNonceLength + 4 + entryBytes + kTagLength); }

void IndexEncoder::PutCount()
{
    Bytes count;
    PutU32(count, count_);
    std::copy(count.begin(), count.end(), out_.begin() + kNonceLength);
}

void IndexEncoder::Add(const IndexEntry& entry)
{
    if (count_ == std::numeric_limits<uint32_t>::max()) throw std::length_error("too many entries for the index");
    const size_t at = out_.size();
    out_.resize(at + EntryLength(entry.folder, entry.name.size()));
    PutEntry(out_.data() + at, entry, true);
    ++count_;
}

void IndexEncoder::AddFile(std::span<const uint8_t> recordPlain, uint64_t dataOffset)
{
    if (count_ == std::numeric_limits<uint32_t>::max()) throw std::length_error("too many entries for the index");
    // The index holds a file's entry as its record does, with the offset before the nonce prefix.
    if (recordPlain.size() < kMinEntryLength + 8 + 1 + 8 + kNoncePrefixLength || recordPlain[0] != kFileKind)
        throw std::invalid_argument("not a file's record");
    const size_t beforePrefix = recordPlain.size() - kNoncePrefixLength;
    const size_t at = out_.size();
    out_.resize(at + recordPlain.size() + 8);
    FieldWriter out(out_.data() + at);
    out.Raw(recordPlain.first(beforePrefix));
    out.Unsigned(dataOffset, 8);
    out.Raw(recordPlain.subspan(beforePrefix));
    ++count_;
}

Bytes IndexEncoder::Finish() &&
{
    PutCount();
    out_.erase(out_.begin(), out_.begin() + kNonceLength);
    return std::move(out_);
}

Bytes IndexEncoder::Seal(const Header& header, KeyView dataKey) &&
{
    PutCount();
    const size_t plainLength = out_.size() - kNonceLength;
    const auto nonce = RandomArray<kNonceLength>();
    std::copy(nonce.begin(), nonce.end(), out_.begin());
    out_.resize(out_.size() + kTagLength);
    const std::span<uint8_t> text = std::span(out_).subspan(kNonceLength);
    sodium::SealXChaCha20Poly1305(text, text.first(plainLength), HeaderBoundData(Domain::kIndex, header), nonce,
                                  dataKey);
    return std::move(out_);
}

Bytes EncodeIndex(std::span<const IndexEntry> entries)
{
    IndexEncoder encoder;
    for (const IndexEntry& entry : entries) encoder.Add(entry);
    return std::move(encoder).Finish();
}

std::vector<IndexEntry> DecodeIndex(std::span<const uint8_t> plain, uint8_t version, uint64_t dataStart,
                                    uint64_t dataEnd)
{
    const IndexTable table(Bytes(plain.begin(), plain.end()), 0, plain.size(), version, dataStart, dataEnd);
    std::vector<IndexEntry> entries;
    entries.reserve(table.Size());
    for (size_t i = 0; i < table.Size(); ++i) entries.push_back(table.Entry(i));
    return entries;
}

IndexTable::IndexTable(Bytes bytes, size_t start, size_t length, uint8_t version, uint64_t dataStart, uint64_t dataEnd)
    : bytes_(std::move(bytes))
{
    if (start > bytes_.size() || length > bytes_.size() - start) Fail(Problem::kDamaged);
    end_ = start + length;
    Cursor cursor(std::span<const uint8_t>(bytes_).subspan(start, length));
    const uint32_t count = cursor.U32();
    // Checked against what is left before anything is sized.
    if (count > cursor.Remaining() / kMinEntryLength) Fail(Problem::kDamaged);
    places_.reserve(count);
    std::vector<bool> folders;
    folders.reserve(count);
    const bool records = HasEntryRecords(version);
    uint64_t nextData = dataStart;
    IndexEntry entry;
    for (uint32_t number = 1; number <= count; ++number) {
        places_.push_back(start + cursor.Position());
        TakeEntry(cursor, true, entry);
        if (entry.parent != 0 && (entry.parent >= number || !folders[entry.parent - 1])) Fail(Problem::kDamaged);
        folders.push_back(entry.folder);
        // Records and streams lie back to back: none overlaps another, none leaves a gap for other bytes.
        if (records) {
            if (RecordLength(entry) > dataEnd - nextData) Fail(Problem::kDamaged);
            nextData += RecordLength(entry);
        }
        if (!entry.folder) {
            if (entry.dataOffset != nextData || SealedLength(entry.streamLength) > dataEnd - nextData)
                Fail(Problem::kDamaged);
            nextData += SealedLength(entry.streamLength);
        }
    }
    if (cursor.Remaining() != 0 || nextData != dataEnd) Fail(Problem::kDamaged);
    RequireNamesOnceInFolders();
}

IndexTable IndexTable::Of(std::span<const IndexEntry> entries)
{
    IndexTable table;
    for (const IndexEntry& entry : entries) table.Add(entry);
    return table;
}

void IndexTable::Add(const IndexEntry& entry)
{
    const size_t at = bytes_.size();
    bytes_.resize(at + EntryLength(entry, true));
    PutEntry(bytes_.data() + at, entry, true);
    places_.push_back(at);
    end_ = bytes_.size();
}

std::span<const uint8_t> IndexTable::EncodedEntries() const
{
    if (places_.empty()) return {};
    return std::span<const uint8_t>(bytes_).subspan(places_.front(), EntryBytes());
}

IndexEntry IndexTable::Entry(size_t index) const
{
    IndexEntry entry;
    Read(index, entry);
    return entry;
}

void IndexTable::Read(size_t index, IndexEntry& entry) const
{
    Cursor cursor(std::span<const uint8_t>(bytes_).subspan(places_.at(index)));
    TakeEntry(cursor, true, entry, true);
}

bool IndexTable::IsFolder(size_t index) const { return bytes_.at(places_.at(index)) == kFolderKind; }

uint32_t IndexTable::ParentOf(size_t index) const
{
    // An entry starts with its kind, then its parent.
    const uint8_t* at = bytes_.data() + places_.at(index) + 1;
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

std::string_view IndexTable::NameOf(size_t index) const
{
    // An entry starts with its kind, its parent and its name's length and bytes, all judged already.
    const uint8_t* at = bytes_.data() + places_.at(index) + 5;
    return std::string_view(reinterpret_cast<const char*>(at + 2), size_t{at[0]} | size_t{at[1]} << 8);
}

bool IndexTable::HoldsName(uint32_t parent, std::string_view name) const
{
    for (size_t i = 0; i < places_.size(); ++i)
        if (ParentOf(i) == parent && NameOf(i) == name) return true;
    return false;
}

void IndexTable::RequireNamesOnceInFolders() const
{
    const auto parentOf = [this](uint32_t index) { return ParentOf(index); };
    const auto nameOf = [this](uint32_t index) { return NameOf(index); };
    std::vector<uint32_t> order(places_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::ranges::sort(order, [&](uint32_t a, uint32_t b) {
        const uint32_t parentA = parentOf(a);
        const uint32_t parentB = parentOf(b);
        return parentA != parentB ? parentA < parentB : nameOf(a) < nameOf(b);
    });
    for (size_t i = 1; i < order.size(); ++i)
        if (parentOf(order[i - 1]) == parentOf(order[i]) && nameOf(order[i - 1]) == nameOf(order[i]))
            Fail(Problem::kDamaged);
}

// --- Entry records --------------------------------------------------------------------

uint64_t RecordLength(const IndexEntry& entry) { return kRecordOverhead + EntryLength(entry, false); }

Bytes SealRecord(const IndexEntry& entry, uint64_t number, KeyView dataKey)
{
    std::array<uint8_t, kNonceLength> nonce;
    sodium::RandomBytes(nonce);
    Bytes record(RecordLength(entry));
    SealRecordInto(record, entry, number, dataKey, nonce);
    return record;
}

void SealRecordInto(std::span<uint8_t> room, const IndexEntry& entry, uint64_t number, KeyView dataKey,
                    std::span<const uint8_t, kNonceLength> nonce, std::span<uint8_t> plainCopy)
{
    const size_t plainLength = EntryLength(entry, false);
    if (room.size() != kRecordOverhead + plainLength) throw std::length_error("room for a record");
    if (!plainCopy.empty() && plainCopy.size() != plainLength) throw std::length_error("room for a record's entry");
    room[0] = static_cast<uint8_t>(plainLength);
    room[1] = static_cast<uint8_t>(plainLength >> 8);
    std::copy(nonce.begin(), nonce.end(), room.begin() + 2);
    // Encoded where it is sealed, in place.
    const std::span<uint8_t> sealed = room.subspan(2 + kNonceLength);
    PutEntry(sealed.data(), entry, false);
    std::copy_n(sealed.begin(), plainCopy.size(), plainCopy.begin());
    crypto::XChaCha20Poly1305::ThisThread().Seal(sealed, sealed.first(plainLength), RecordAssociatedData(number), nonce,
                                                 dataKey);
}

Bytes SealRecordBytes(std::span<const uint8_t> plain, uint64_t number, KeyView dataKey)
{
    if (plain.size() > 0xFFFF) throw std::length_error("record too long");
    const auto nonce = RandomArray<kNonceLength>();
    Bytes record;
    record.reserve(kRecordOverhead + plain.size());
    PutU16(record, static_cast<uint16_t>(plain.size()));
    PutBytes(record, nonce);
    record.resize(kRecordOverhead + plain.size());
    sodium::SealXChaCha20Poly1305(std::span(record).subspan(2 + kNonceLength), plain, RecordAssociatedData(number),
                                  nonce, dataKey);
    return record;
}

size_t RecordPlainLength(std::span<const uint8_t, 2> start)
{
    const size_t length = size_t{start[0]} | size_t{start[1]} << 8;
    if (length < kMinRecordPlainLength || length > kMaxRecordPlainLength) Fail(Problem::kDamaged);
    return length;
}

IndexEntry OpenRecord(std::span<const uint8_t> record, uint64_t number, KeyView dataKey)
{
    if (record.size() < kRecordOverhead) Fail(Problem::kDamaged);
    const size_t length = RecordPlainLength(record.first<2>());
    if (record.size() != kRecordOverhead + length) Fail(Problem::kDamaged);
    // Opened is every byte that is read: nothing of it needs clearing first.
    std::array<uint8_t, kMaxRecordPlainLength> plain;
    if (!crypto::XChaCha20Poly1305::ThisThread().Open(std::span(plain).first(length), record.subspan(2 + kNonceLength),
                                                      RecordAssociatedData(number), NonceView(record.subspan(2)),
                                                      dataKey))
        Fail(Problem::kAuthenticationFailed);
    Cursor cursor{std::span<const uint8_t>(plain).first(length)};
    IndexEntry entry = TakeEntry(cursor, false);
    if (cursor.Remaining() != 0) Fail(Problem::kDamaged);
    return entry;
}

bool RecordMatches(const IndexEntry& fromIndex, IndexEntry fromRecord)
{
    fromRecord.dataOffset = fromIndex.dataOffset;
    return fromRecord == fromIndex;
}

namespace {

// SipHash of the folder and the name under a key drawn for the walk.
EntrySequence::NameHash KeyedNameHash()
{
    std::array<uint8_t, crypto_shorthash_KEYBYTES> key;
    sodium::RandomBytes(key);
    return [key](uint32_t folder, std::string_view name) {
        std::array<uint8_t, 4 + kMaxNameLength> message;
        for (size_t i = 0; i < 4; ++i) message[i] = static_cast<uint8_t>(folder >> (8 * i));
        const size_t length = std::min(name.size(), size_t{kMaxNameLength});
        std::memcpy(message.data() + 4, name.data(), length);
        std::array<uint8_t, crypto_shorthash_BYTES> hash;
        crypto_shorthash(hash.data(), message.data(), 4 + length, key.data());
        uint64_t value = 0;
        std::memcpy(&value, hash.data(), sizeof value);
        return value;
    };
}

}  // namespace

EntrySequence::EntrySequence() : EntrySequence(KeyedNameHash()) {}

EntrySequence::EntrySequence(NameHash hash) : hash_(std::move(hash)) {}

void EntrySequence::Add(const IndexEntry& entry, const IndexTable& before)
{
    const uint64_t number = before.Size() + 1;
    if (entry.parent != 0 && (entry.parent >= number || !before.IsFolder(entry.parent - 1))) Fail(Problem::kDamaged);
    // Names are kept as a few bits each; only a name whose bits were seen is looked for.
    if (!names_.InsertHash(hash_(entry.parent, entry.name)) && before.HoldsName(entry.parent, entry.name))
        Fail(Problem::kDamaged);
}

RecordWalker::RecordWalker(const Header& header, KeyView dataKey) : dataKey_(dataKey), at_(header.Length()) {}

std::optional<IndexEntry> RecordWalker::Next(const Read& read, IndexTable& walked)
{
    if (walked.Size() + 1 != number_) throw std::logic_error("a walk's entries are not the ones it gave");
    // Both reads start where the record does: a reader that reads forward only
    // still holds its bytes when no record opens there.
    if (read(at_, std::span(record_).first(2)) < 2) return std::nullopt;
    IndexEntry entry;
    try {
        const size_t length = kRecordOverhead + RecordPlainLength(std::span<const uint8_t, 2>(record_.data(), 2));
        if (read(at_, std::span(record_).first(length)) < length) return std::nullopt;
        entry = OpenRecord(std::span(record_).first(length), number_, dataKey_);
        sequence_.Add(entry, walked);
        at_ += length;
    } catch (const FormatError&) {
        return std::nullopt;
    }
    ++number_;
    if (!entry.folder) {
        entry.dataOffset = at_;
        // Lengths are bounded by 2^56: the sum cannot wrap.
        at_ += SealedLength(entry.streamLength);
    }
    walked.Add(entry);
    return entry;
}

RecordWalk WalkRecords(const Header& header, KeyView dataKey, uint64_t fileLength,
                       const std::function<void(uint64_t, std::span<uint8_t>)>& read)
{
    RecordWalk walk;
    RecordWalker walker(header, dataKey);
    const auto readInFile = [&](uint64_t offset, std::span<uint8_t> bytes) -> size_t {
        if (offset >= fileLength) return 0;
        const auto length = static_cast<size_t>(std::min<uint64_t>(bytes.size(), fileLength - offset));
        read(offset, bytes.first(length));
        return length;
    };
    for (;;) {
        walk.endOffset = walker.At();
        if (walker.At() >= fileLength) {
            walk.end = RecordWalk::End::kEndOfData;
            return walk;
        }
        if (!walker.Next(readInFile, walk.entries)) {
            walk.end = RecordWalk::End::kNoRecord;
            return walk;
        }
        if (walker.At() > fileLength) {
            walk.end = RecordWalk::End::kStreamCut;
            return walk;
        }
    }
}

Bytes SealIndex(std::span<const uint8_t> plain, const Header& header, KeyView dataKey)
{
    const auto nonce = RandomArray<kNonceLength>();
    Bytes block(kNonceLength + plain.size() + kTagLength);
    std::copy(nonce.begin(), nonce.end(), block.begin());
    sodium::SealXChaCha20Poly1305(std::span(block).subspan(kNonceLength), plain,
                                  HeaderBoundData(Domain::kIndex, header), nonce, dataKey);
    return block;
}

Bytes OpenIndex(std::span<const uint8_t> block, const Header& header, KeyView dataKey)
{
    if (block.size() < kIndexOverhead || block.size() - kIndexOverhead > kMaxIndexLength) Fail(Problem::kDamaged);
    Bytes plain(block.size() - kIndexOverhead);
    if (!sodium::OpenXChaCha20Poly1305(plain, block.subspan(kNonceLength), HeaderBoundData(Domain::kIndex, header),
                                       NonceView(block), dataKey))
        Fail(Problem::kAuthenticationFailed);
    return plain;
}

IndexTable OpenIndexTable(Bytes block, const Header& header, KeyView dataKey, uint64_t dataStart, uint64_t dataEnd)
{
    if (block.size() < kIndexOverhead || block.size() - kIndexOverhead > kMaxIndexLength) Fail(Problem::kDamaged);
    const size_t plainLength = block.size() - kIndexOverhead;
    const std::span<uint8_t> text = std::span(block).subspan(kNonceLength);
    if (!sodium::OpenXChaCha20Poly1305(text.first(plainLength), text, HeaderBoundData(Domain::kIndex, header),
                                       NonceView(block), dataKey))
        Fail(Problem::kAuthenticationFailed);
    return IndexTable(std::move(block), kNonceLength, plainLength, header.version, dataStart, dataEnd);
}

bool IndexBlockHolds(const IndexTable& entries, const Header& header, KeyView dataKey, const RecordWalker::Read& read,
                     uint64_t offset)
{
    if (entries.Size() > std::numeric_limits<uint32_t>::max()) return false;
    std::array<uint8_t, kNonceLength> nonce;
    if (read(offset, nonce) != nonce.size()) return false;
    Bytes count;
    PutU32(count, static_cast<uint32_t>(entries.Size()));
    const std::span<const uint8_t> encoded = entries.EncodedEntries();
    const uint64_t plainLength = count.size() + encoded.size();
    // Whether plain holds what the index holds from position at on: the count, then the entries.
    const auto same = [&](uint64_t at, std::span<const uint8_t> plain) {
        size_t i = 0;
        for (; i < plain.size() && at + i < count.size(); ++i)
            if (plain[i] != count[static_cast<size_t>(at + i)]) return false;
        return i == plain.size() ||
               std::memcmp(plain.data() + i, encoded.subspan(static_cast<size_t>(at + i - count.size())).data(),
                           plain.size() - i) == 0;
    };
    crypto::XChaCha20Poly1305& cipher = crypto::XChaCha20Poly1305::ThisThread();
    cipher.StartOpening(nonce, dataKey, HeaderBoundData(Domain::kIndex, header));
    Bytes sealed(kChunkLength), plain(kChunkLength);
    bool holds = true;
    for (uint64_t at = 0; at < plainLength;) {
        const auto length = static_cast<size_t>(std::min<uint64_t>(kChunkLength, plainLength - at));
        const std::span<uint8_t> piece = std::span(sealed).first(length);
        if (read(offset + kNonceLength + at, piece) != length) return false;
        cipher.OpenPiece(std::span(plain).first(length), piece);
        holds = holds && same(at, std::span(plain).first(length));
        at += length;
    }
    std::array<uint8_t, kTagLength> tag;
    if (read(offset + kNonceLength + plainLength, tag) != tag.size()) return false;
    return cipher.FinishOpening(tag) && holds;
}

Bytes SealTrailer(const IndexLocation& location, const Header& header, KeyView dataKey)
{
    Bytes plain;
    PutU64(plain, location.offset);
    PutU64(plain, location.length);
    const auto nonce = RandomArray<kNonceLength>();
    Bytes trailer(kTrailerLength);
    std::copy(nonce.begin(), nonce.end(), trailer.begin());
    sodium::SealXChaCha20Poly1305(std::span(trailer).subspan(kNonceLength, plain.size() + kTagLength), plain,
                                  HeaderBoundData(Domain::kTrailer, header), nonce, dataKey);
    std::copy(kEndMagic.begin(), kEndMagic.end(), trailer.end() - kEndMagic.size());
    return trailer;
}

IndexLocation OpenTrailer(std::span<const uint8_t> trailer, const Header& header, KeyView dataKey,
                          uint64_t containerLength)
{
    if (trailer.size() != kTrailerLength || !std::ranges::equal(trailer.last(kEndMagic.size()), kEndMagic))
        Fail(Problem::kDamaged);
    std::array<uint8_t, 16> plain{};
    if (!sodium::OpenXChaCha20Poly1305(plain, trailer.subspan(kNonceLength, plain.size() + kTagLength),
                                       HeaderBoundData(Domain::kTrailer, header), NonceView(trailer), dataKey))
        Fail(Problem::kAuthenticationFailed);
    Cursor cursor(plain);
    IndexLocation location;
    location.offset = cursor.U64();
    location.length = cursor.U64();
    // A trailer copied to the end of appended bytes opens, but its index no longer ends where it stands.
    if (containerLength < header.Length() + kTrailerLength || location.offset < header.Length() ||
        location.offset > containerLength - kTrailerLength ||
        location.length != containerLength - kTrailerLength - location.offset)
        Fail(Problem::kDamaged);
    return location;
}

// --- Whole containers in memory -------------------------------------------------------

Bytes WriteContainerImage(const Header& header, KeyView dataKey, std::vector<ContainerItem> items)
{
    Bytes image = header.bytes;
    std::vector<IndexEntry> entries;
    for (size_t i = 0; i < items.size(); ++i) {
        IndexEntry& entry = items[i].entry;
        const Bytes& sealed = items[i].packed ? *items[i].packed : items[i].content;
        if (!entry.folder) {
            entry.size = items[i].content.size();
            entry.streamLength = sealed.size();
            entry.compression = items[i].packed ? Compression::kDeflate : Compression::kStored;
            entry.prefix = RandomArray<kNoncePrefixLength>();
        }
        if (HasEntryRecords(header.version)) PutBytes(image, SealRecord(entry, i + 1, dataKey));
        if (!entry.folder) {
            entry.dataOffset = image.size();
            PutBytes(image, SealStream(sealed, StreamOf(entry, i + 1), dataKey));
        }
        entries.push_back(entry);
    }
    const IndexLocation location{image.size(), 0};
    PutBytes(image, SealIndex(EncodeIndex(entries), header, dataKey));
    const IndexLocation sealed{location.offset, image.size() - location.offset};
    PutBytes(image, SealTrailer(sealed, header, dataKey));
    return image;
}

OpenedContainer OpenContainerImage(std::span<const uint8_t> image, const ContainerKeys& keys)
{
    OpenedContainer opened;
    opened.header = DecodeHeader(image);
    const Header& header = opened.header;
    std::optional<Unlocked> dataKey = UnlockWith(header, keys);
    if (!dataKey) Fail(Problem::kNoKeyOpens);
    opened.dataKey = std::move(dataKey->dataKey);
    if (image.size() < header.Length() + kTrailerLength) Fail(Problem::kDamaged);
    const IndexLocation location = OpenTrailer(image.last(kTrailerLength), header, opened.dataKey.View(), image.size());
    const Bytes plain = OpenIndex(image.subspan(location.offset, location.length), header, opened.dataKey.View());
    opened.entries = DecodeIndex(plain, header.version, header.Length(), location.offset);
    // Each record says what the index says: a reader that walks them restores the same.
    if (HasEntryRecords(header.version)) {
        uint64_t at = header.Length();
        for (size_t i = 0; i < opened.entries.size(); ++i) {
            const IndexEntry& entry = opened.entries[i];
            const uint64_t length = RecordLength(entry);
            if (!RecordMatches(entry, OpenRecord(image.subspan(at, length), i + 1, opened.dataKey.View())))
                Fail(Problem::kAuthenticationFailed);
            at += length + (entry.folder ? 0 : SealedLength(entry.streamLength));
        }
    }
    return opened;
}

Bytes ReadStoredFile(std::span<const uint8_t> image, const OpenedContainer& opened, size_t entryIndex)
{
    const IndexEntry& entry = opened.entries.at(entryIndex);
    if (entry.folder || entry.compression != Compression::kStored) throw std::invalid_argument("not a stored file");
    return OpenStream(image.subspan(entry.dataOffset, SealedLength(entry.streamLength)), entry.streamLength,
                      StreamOf(entry, entryIndex + 1), opened.dataKey.View());
}

}  // namespace qxv::engine_v3
