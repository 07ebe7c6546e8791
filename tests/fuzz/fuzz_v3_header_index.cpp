// Input: u16 data-area length D, u16 header part length K, K header bytes,
// then index plaintext.
//
// The header part is decoded with its checksum made to match, so the fuzzer
// reaches the fields behind it. The index is decoded on its own and also
// sealed into a real container (sound first-version header, whose streams
// have no records, D zero bytes of data, the index, a trailer): both must
// agree, and an index that is accepted must encode back to the same bytes.
// The index bytes are also sealed as one entry's record and walked from the
// front of a slot header's container with D zero bytes after it.
#include <cstdint>
#include <span>

#include "engine_v3/key_slots.h"
#include "fuzz_v3.h"

namespace {

using namespace qxv::fuzz::v3;
using qxv::fuzz::Violation;

void FuzzHeader(std::span<const uint8_t> part)
{
    Bytes header(part.begin(), part.end());
    size_t length = 0;
    if (Refused([&] { length = HeaderLength(header); })) return;
    if (length <= header.size()) {
        std::array<uint8_t, kChecksumLength> digest{};
        qxv::crypto::sodium::GenericHash(digest, std::span(header).first(length - kChecksumLength));
        std::copy(digest.begin(), digest.end(), header.begin() + static_cast<ptrdiff_t>(length - kChecksumLength));
    }
    Header decoded;
    if (Refused([&] { decoded = DecodeHeader(header); })) return;
    if (decoded.bytes != Bytes(header.begin(), header.begin() + static_cast<ptrdiff_t>(length)))
        Violation("header not read as it stands");
    // Only the fixed user key may open it, and only a header made with it.
    const auto key = UnwrapDataKey(decoded, WrapKind::kKey, KeyWrapKey(UserKey().View(), decoded.salt).View());
    if (key && !(*key == DataKey().View())) Violation("a wrap opened to another data key");
    // A slot header made again from its own slots, none added, is the same bytes.
    if (decoded.version == kSlotVersion &&
        RemakeHeader(decoded, decoded.wraps, {}, DataKey().View()).bytes != decoded.bytes)
        Violation("slot header not made again as it stands");
    // Every kind of key is tried on whatever slots it holds: a hostile recipient slot is refused, never used.
    ContainerKeys keys;
    keys.userKeys.push_back(UserKey().Clone());
    keys.identities.push_back(UserKey().Clone());
    keys.recoveryKeys.push_back(UserKey().Clone());
    try {
        const auto unlocked = UnlockWith(decoded, keys);
        if (unlocked && !(unlocked->dataKey == DataKey().View())) Violation("a slot opened to another data key");
    } catch (const RefusedEphemeralKey&) {
    }
}

// The bytes as an entry's record: opened, or refused; one that opens seals
// back to the same entry, and a walk over it reads nothing past the end and
// finds at most that one entry.
void FuzzRecord(std::span<const uint8_t> plain, size_t dataLength, const qxv::crypto::SecretBytes& key)
{
    if (plain.size() > 0xFFFF) return;
    const Bytes record = SealRecordBytes(plain, 1, key.View());
    IndexEntry entry;
    if (!Refused([&] { entry = OpenRecord(record, 1, key.View()); }) &&
        OpenRecord(SealRecord(entry, 1, key.View()), 1, key.View()) != entry)
        Violation("a record does not seal back to its entry");
    static const Header header = SoundHeader();
    Bytes image = header.bytes;
    image.insert(image.end(), record.begin(), record.end());
    image.resize(image.size() + dataLength);
    const RecordWalk walk = WalkRecords(header, key.View(), image.size(), [&](uint64_t at, std::span<uint8_t> bytes) {
        if (at > image.size() || bytes.size() > image.size() - at) Violation("a walk read past the end");
        std::copy_n(image.begin() + static_cast<ptrdiff_t>(at), bytes.size(), bytes.begin());
    });
    if (walk.entries.Size() > 1) Violation("a walk found more records than were sealed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kIndexInputPrefix) return 0;
    const size_t dataLength = data[0] | size_t{data[1]} << 8;
    const std::span<const uint8_t> rest(data + kIndexInputPrefix, size - kIndexInputPrefix);
    const size_t headerPart = (data[2] | size_t{data[3]} << 8) % (rest.size() + 1);
    FuzzHeader(rest.first(headerPart));
    const std::span<const uint8_t> index = rest.subspan(headerPart);

    static const Header header = SoundHeader(kFirstVersion);
    static const qxv::crypto::SecretBytes key = DataKey();
    FuzzRecord(index, dataLength, key);
    const uint64_t dataEnd = header.Length() + dataLength;
    std::vector<IndexEntry> entries;
    const bool refused = Refused([&] { entries = DecodeIndex(index, header.version, header.Length(), dataEnd); });
    if (!refused && EncodeIndex(entries) != Bytes(index.begin(), index.end()))
        Violation("an accepted index does not encode back to its bytes");

    Bytes image = header.bytes;
    image.resize(dataEnd);
    const Bytes sealed = SealIndex(index, header, key.View());
    image.insert(image.end(), sealed.begin(), sealed.end());
    const Bytes trailer = SealTrailer({dataEnd, sealed.size()}, header, key.View());
    image.insert(image.end(), trailer.begin(), trailer.end());
    OpenedContainer opened;
    const bool imageRefused = Refused([&] { opened = OpenContainerImage(image, Keys()); });
    if (imageRefused != refused) Violation("the sealed index and the plain one are judged differently");
    if (imageRefused) return 0;
    if (opened.entries != entries) Violation("the sealed index gives other entries");
    // The data are zeros: no stream may open, and none may be read outside the data area.
    for (size_t i = 0; i < opened.entries.size(); ++i) {
        if (opened.entries[i].folder || opened.entries[i].compression != Compression::kStored) continue;
        if (!Refused([&] { ReadStoredFile(image, opened, i); })) Violation("a stream of zeros opened");
    }
    return 0;
}
