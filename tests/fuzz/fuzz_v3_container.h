#pragma once
// Shared by the third-format decryption harness and the seed maker: how a
// fuzz input becomes a whole container that opens with this machine's key
// (a job's -u), and what each of its files may restore to.
//
// Input: an operation byte, a u32 parameter, then either entries to build a
// container from (operations 0 to 3) or a whole container (operation 4).
// An entry: kind bits, parent, name length and name, u16 mode, a repeat
// count, u16 content length and content, a signed size change.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "crypto/key_wrap.h"
#include "engine_v3/key_slots.h"
#include "fuzz_v3.h"

namespace qxv::fuzz::v3 {

enum Operation : uint8_t { kSound, kFlipBit, kCut, kIndexLies, kWholeContainer, kOperationCount };

inline constexpr uint8_t kFolderBit = 1;
inline constexpr uint8_t kDeflateBit = 2;
inline constexpr uint8_t kRawStreamBit = 4;  // deflated entries: the content is the stream itself
inline constexpr size_t kInputPrefix = 5;    // operation, u32 parameter
inline constexpr size_t kMaxContent = 3 * kChunkLength + 100;
inline constexpr size_t kMaxEntries = 64;

// The key the reader unlocks with under -u: no input pays for Argon2id.
inline const crypto::SecretBytes& MachineKey()
{
    static const crypto::SecretBytes key = crypto::MachineUserKey();
    return key;
}

inline ContainerKeys MachineKeys()
{
    ContainerKeys keys;
    keys.userKeys.push_back(MachineKey().Clone());
    return keys;
}

inline const Header& MachineKeyHeader()
{
    static const Header header = [] {
        std::array<uint8_t, kSaltLength> salt{};
        for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(3 * i + 1);
        std::vector<NewWrap> wraps;
        wraps.push_back({WrapKind::kKey, KeyWrapKey(MachineKey().View(), salt)});
        return MakeHeader(kWriterMinimumCost, salt, "fuzz", wraps, DataKey().View());
    }();
    return header;
}

class InputReader {
public:
    explicit InputReader(std::span<const uint8_t> input) : input_(input) {}
    bool Has(size_t n) const { return input_.size() - at_ >= n; }
    uint8_t U8() { return input_[at_++]; }
    uint16_t U16()
    {
        const uint16_t value = static_cast<uint16_t>(input_[at_] | input_[at_ + 1] << 8);
        at_ += 2;
        return value;
    }
    std::span<const uint8_t> Take(size_t n)
    {
        const auto taken = input_.subspan(at_, n);
        at_ += n;
        return taken;
    }

private:
    std::span<const uint8_t> input_;
    size_t at_ = 0;
};

// One deflate state a process, reset for each stream: setting one up
// allocates a few hundred KiB, more than the rest of an input costs.
inline Bytes Deflated(std::span<const uint8_t> plain)
{
    static z_stream* const stream = [] {
        static z_stream z{};
        if (deflateInit(&z, 1) != Z_OK) Violation("zlib could not start");
        return &z;
    }();
    if (deflateReset(stream) != Z_OK) Violation("zlib could not start");
    Bytes out(deflateBound(stream, static_cast<uLong>(plain.size())));
    stream->next_in = const_cast<Bytef*>(plain.data());
    stream->avail_in = static_cast<uInt>(plain.size());
    stream->next_out = out.data();
    stream->avail_out = static_cast<uInt>(out.size());
    if (deflate(stream, Z_FINISH) != Z_STREAM_END) Violation("zlib could not deflate");
    out.resize(out.size() - stream->avail_out);
    return out;
}

struct BuiltEntry {
    IndexEntry entry;
    Bytes stream;  // as sealed: the content, or its zlib stream
};

// Stops at the first entry the input does not hold whole.
inline std::vector<BuiltEntry> DescribedEntries(std::span<const uint8_t> input)
{
    std::vector<BuiltEntry> built;
    InputReader in(input);
    while (built.size() < kMaxEntries && in.Has(3)) {
        BuiltEntry item;
        IndexEntry& entry = item.entry;
        const uint8_t kind = in.U8();
        entry.folder = (kind & kFolderBit) != 0;
        entry.parent = in.U8();
        const size_t nameLength = in.U8();
        if (!in.Has(nameLength + 6)) break;
        const auto name = in.Take(nameLength);
        entry.name.assign(name.begin(), name.end());
        entry.mode = in.U16();
        const size_t repeats = size_t{in.U8()} + 1;
        const size_t contentLength = in.U16();
        if (!in.Has(contentLength + 1)) break;
        const auto content = in.Take(contentLength);
        const auto sizeChange = static_cast<int8_t>(in.U8());
        entry.lastWrite = {1'600'000'000 + static_cast<int64_t>(built.size()), 5};
        entry.lastAccess = entry.lastWrite;
        if (!entry.folder) {
            Bytes plain;
            for (size_t i = 0; i < repeats && plain.size() < kMaxContent; ++i)
                plain.insert(plain.end(), content.begin(), content.end());
            plain.resize(std::min(plain.size(), kMaxContent));
            if ((kind & kDeflateBit) == 0) {
                item.stream = std::move(plain);
                entry.size = item.stream.size();
            } else {
                entry.compression = Compression::kDeflate;
                item.stream = (kind & kRawStreamBit) != 0 ? std::move(plain) : Deflated(plain);
                entry.size = static_cast<uint64_t>(std::max<int64_t>(
                    0, static_cast<int64_t>((kind & kRawStreamBit) ? contentLength : plain.size()) + sizeChange));
            }
        }
        built.push_back(std::move(item));
    }
    return built;
}

// Each entry's record and the streams back to back after the header, then the index and the
// trailer, as a writer lays them out; with kIndexLies one field of one
// entry is changed before the index is sealed. Nullopt: nothing to build.
inline std::optional<Bytes> BuildContainer(std::vector<BuiltEntry> items, uint8_t operation, uint32_t parameter)
{
    const Header& header = MachineKeyHeader();
    static const crypto::SecretBytes key = DataKey();
    Bytes image = header.bytes;
    std::vector<IndexEntry> entries;
    for (size_t i = 0; i < items.size(); ++i) {
        IndexEntry& entry = items[i].entry;
        if (!entry.folder) {
            entry.streamLength = items[i].stream.size();
            entry.prefix.fill(0x5a);
            entry.prefix[0] = static_cast<uint8_t>(i + 1);
        }
        if (HasEntryRecords(header.version)) {
            const Bytes record = SealRecord(entry, i + 1, key.View());
            image.insert(image.end(), record.begin(), record.end());
        }
        if (!entry.folder) {
            entry.dataOffset = image.size();
            const Bytes sealed = SealStream(items[i].stream, StreamOf(entry, i + 1), key.View());
            image.insert(image.end(), sealed.begin(), sealed.end());
        }
        entries.push_back(entry);
    }
    if (operation == kIndexLies && !entries.empty()) {
        IndexEntry& entry = entries[parameter % entries.size()];
        const auto change = static_cast<int8_t>(parameter >> 16);
        const int64_t delta = change == 0 ? 1 : change;
        switch ((parameter >> 8) % 4) {
        case 0: entry.dataOffset += static_cast<uint64_t>(delta); break;
        case 1: entry.streamLength += static_cast<uint64_t>(delta); break;
        case 2: entry.size += static_cast<uint64_t>(delta); break;
        case 3: entry.parent += static_cast<uint32_t>(delta); break;
        }
    }
    const size_t indexOffset = image.size();
    const Bytes index = SealIndex(EncodeIndex(entries), header, key.View());
    image.insert(image.end(), index.begin(), index.end());
    const Bytes trailer = SealTrailer({indexOffset, index.size()}, header, key.View());
    image.insert(image.end(), trailer.begin(), trailer.end());
    if (operation == kFlipBit) image[parameter % image.size()] ^= static_cast<uint8_t>(1u << (parameter >> 29));
    if (operation == kCut) image.resize(parameter % image.size());
    return image;
}

// A whole container as given, its header checksum made to match so that
// changes reach the wraps, the trailer and the index.
inline Bytes GivenContainer(std::span<const uint8_t> bytes)
{
    Bytes image(bytes.begin(), bytes.end());
    try {
        const size_t length = HeaderLength(image);
        if (length > image.size()) return image;
        std::array<uint8_t, kChecksumLength> digest{};
        crypto::sodium::GenericHash(digest, std::span(image).first(length - kChecksumLength));
        std::copy(digest.begin(), digest.end(), image.begin() + static_cast<ptrdiff_t>(length - kChecksumLength));
    } catch (const FormatError&) {
    }
    return image;
}

// The container an input stands for; nullopt when it stands for none.
inline std::optional<Bytes> ContainerOfInput(const uint8_t* data, size_t size)
{
    if (size < kInputPrefix) return std::nullopt;
    const uint8_t operation = data[0] % kOperationCount;
    const uint32_t parameter = data[1] | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16 | uint32_t{data[4]} << 24;
    const std::span<const uint8_t> rest(data + kInputPrefix, size - kInputPrefix);
    if (operation == kWholeContainer) return GivenContainer(rest);
    try {
        return BuildContainer(DescribedEntries(rest), operation, parameter);
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

// zlib's reading of a stream, stopping where it ends; nullopt unless it ends
// with exactly size bytes.
inline std::optional<Bytes> Inflated(std::span<const uint8_t> stream, uint64_t size)
{
    static z_stream* const inflating = [] {
        static z_stream state{};
        if (inflateInit(&state) != Z_OK) Violation("zlib could not start");
        return &state;
    }();
    z_stream& z = *inflating;
    if (inflateReset(&z) != Z_OK) Violation("zlib could not start");
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    Bytes out;
    int result = Z_OK;
    while (result == Z_OK && out.size() <= size) {
        const size_t at = out.size();
        out.resize(at + 65536);
        z.next_out = out.data() + at;
        z.avail_out = 65536;
        result = inflate(&z, Z_NO_FLUSH);
        out.resize(at + 65536 - z.avail_out);
        if (result == Z_BUF_ERROR && z.avail_out != 0) break;
    }
    if (result != Z_STREAM_END || out.size() != size) return std::nullopt;
    return out;
}

// What a decryption may leave, relative to its output folder: the folders,
// and each file with the bytes it must hold (nullopt: its bytes do not
// authenticate or inflate, so it must not appear).
struct ExpectedOutput {
    bool opens = false;
    std::set<std::string> folders;
    std::map<std::string, std::optional<Bytes>> files;
    uint64_t totalSize = 0;
};

// Whether each entry's record says what the index says (all true in a version
// without records); nullopt when a folder's does not.
inline std::optional<std::vector<bool>> RecordsMatching(std::span<const uint8_t> image, const OpenedContainer& opened)
{
    std::vector<bool> matching(opened.entries.size(), true);
    if (!HasEntryRecords(opened.header.version)) return matching;
    uint64_t at = opened.header.Length();
    for (size_t i = 0; i < opened.entries.size(); ++i) {
        const IndexEntry& entry = opened.entries[i];
        const uint64_t length = RecordLength(entry);
        try {
            matching[i] = RecordMatches(entry, OpenRecord(image.subspan(at, length), i + 1, opened.dataKey.View()));
        } catch (const FormatError&) {
            matching[i] = false;
        }
        if (!matching[i] && entry.folder) return std::nullopt;
        at += length + (entry.folder ? 0 : SealedLength(entry.streamLength));
    }
    return matching;
}

// A job reading the whole file opens the header, key, trailer and index, then
// checks a record where it uses its entry: a folder's record that does not
// match fails the job before anything is made, a file's costs only that file.
inline ExpectedOutput ExpectedOutputOf(std::span<const uint8_t> image)
{
    static const ContainerKeys keys = MachineKeys();
    ExpectedOutput expected;
    OpenedContainer opened;
    try {
        opened.header = DecodeHeader(image);
        std::optional<Unlocked> unlocked = UnlockWith(opened.header, keys);
        if (!unlocked || image.size() < opened.header.Length() + kTrailerLength) return expected;
        opened.dataKey = std::move(unlocked->dataKey);
        const IndexLocation location =
            OpenTrailer(image.last(kTrailerLength), opened.header, opened.dataKey.View(), image.size());
        opened.entries = DecodeIndex(
            OpenIndex(image.subspan(location.offset, location.length), opened.header, opened.dataKey.View()),
            opened.header.version, opened.header.Length(), location.offset);
    } catch (const FormatError&) {
        return expected;
    }
    const std::optional<std::vector<bool>> records = RecordsMatching(image, opened);
    if (!records) return expected;
    expected.opens = true;
    std::vector<std::string> paths;
    for (size_t i = 0; i < opened.entries.size(); ++i) {
        const IndexEntry& entry = opened.entries[i];
        // The index was judged whole: a parent is an earlier folder.
        paths.push_back(entry.parent == 0 ? entry.name : paths[entry.parent - 1] + "/" + entry.name);
        if (entry.folder) {
            expected.folders.insert(paths.back());
            continue;
        }
        expected.totalSize += entry.size;
        std::optional<Bytes> bytes;
        if (!(*records)[i]) {
            expected.files[paths.back()] = std::nullopt;
            continue;
        }
        try {
            bytes = OpenStream(image.subspan(entry.dataOffset, SealedLength(entry.streamLength)), entry.streamLength,
                               StreamOf(entry, i + 1), opened.dataKey.View());
        } catch (const FormatError&) {
        }
        // An empty file stored compressed may have no zlib stream at all.
        const bool noStream = entry.size == 0 && entry.streamLength == 0;
        if (bytes && entry.compression == Compression::kDeflate && !noStream) bytes = Inflated(*bytes, entry.size);
        expected.files[paths.back()] = std::move(bytes);
    }
    return expected;
}

}  // namespace qxv::fuzz::v3
