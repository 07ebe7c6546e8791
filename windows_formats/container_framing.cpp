/*
 * Frames a container file as a 20-byte header (the 16-byte signature, then a little-endian u32
 * version) followed by records, each a u32 length, a u16 tag and a payload, closed by an end
 * record with tag 0xFFFF and no payload. Writers build headers and records with the Encode and
 * Append functions. Readers open the file with OpenContainerForReading, then ReadRecordList walks
 * the records and returns raw payloads for the key and data record decoders. The data record is 24
 * bytes of offsets and lengths plus their MD5, padded and encrypted under the data key, so a wrong
 * key shows as a digest mismatch. The range checks at the end hold the entries' stored bytes to
 * the layout a writer produces.
 */
#include "windows_formats/container_framing.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "container/engine_failures.h"
#include "crypto/cryptor.h"
#include "crypto/md5.h"

namespace qxv::container {
namespace {

constexpr size_t kDigestLength = 16;
// Three little-endian u64 values at offsets 0, 8 and 16, with their MD5 at offset 24, so 24 + 16
// fills kDataRecordPlainLength of 40.
constexpr size_t kDigestedLength = 24;  // the three numbers of the data record

// Every malformation found while reading leaves through this throw, so readers see one exception
// value for any bad layout.
[[noreturn]] void Malformed() { throw UESFile::UESF_FORMAT; }

// Hashes only the first 24 bytes at data; the digest may go into the same buffer right after them,
// as in the data record, because the two regions do not overlap.
void DigestInto(const uint8_t* data, uint8_t* digest)
{
    crypto::UMD5 md5;
    md5.Update(data, kDigestedLength);
    md5.Final();
    md5.GetDigest(digest, kDigestLength);
}

// A cryptor keyed for the data record; false when the key or parameters cannot be used.
bool DataRecordCryptor(crypto::KeyView dataKey, const crypto::CipherParameters& parameters, CipherAcceptance accepted,
                       crypto::UCryptor& cryptor)
{
    // Refuses parameters the format does not accept, and a key whose size differs from the stated
    // key length, before any cryptor is created.
    if (!accepted(parameters) || dataKey.size() != parameters.keyLength) return false;
    // The factory is offered every cipher, so limiting the choice to the format's ciphers rests on
    // accepted.
    crypto::CryptorFactory::Create(static_cast<int32_t>(parameters.cipherId), static_cast<int32_t>(parameters.modeId),
                                   cryptor, crypto::EveryCipher());
    // Only a SetKey result of 0 counts as success.
    return cryptor.SetKey(dataKey.data(), static_cast<int32_t>(dataKey.size()),
                          static_cast<int32_t>(parameters.blockLength)) == 0;
}

}  // namespace

// Low byte first: 0x1234 appends 0x34 then 0x12.
void AppendLe16(Bytes& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void AppendLe32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendLe64(Bytes& out, uint64_t value)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Bytes {0x34, 0x12} read as 0x1234; the bytes promote to int, so the shift stays in range.
uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t ReadLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint64_t ReadLe64(const uint8_t* p) { return ReadLe32(p) | static_cast<uint64_t>(ReadLe32(p + 4)) << 32; }

// Writes 36 bytes: attributes at 0, the creation, access and write times as FILETIME at 4, 12 and
// 20, then the size's high half at 28 and its low half at 32; ReadAttributeRecord reads the same
// offsets.
void AppendAttributeRecord(Bytes& out, const FileAttributeRecord& record)
{
    AppendLe32(out, record.attributes);
    AppendLe64(out, platform::WindowsFileTimeFrom(record.creationTime));
    AppendLe64(out, platform::WindowsFileTimeFrom(record.lastAccessTime));
    AppendLe64(out, platform::WindowsFileTimeFrom(record.lastWriteTime));
    AppendLe32(out, record.sizeHigh);
    AppendLe32(out, record.sizeLow);
}

FileAttributeRecord ReadAttributeRecord(const uint8_t* p)
{
    return {ReadLe32(p),
            platform::FileTimeFromWindows(ReadLe64(p + 4)),
            platform::FileTimeFromWindows(ReadLe64(p + 12)),
            platform::FileTimeFromWindows(ReadLe64(p + 20)),
            ReadLe32(p + 28),
            ReadLe32(p + 32)};
}

// Example: 40 with 16-byte blocks leaves rest 8 and gives 48; 40 with 8-byte blocks stays 40.
uint64_t PaddedLength(uint64_t length, uint32_t blockLength)
{
    const uint64_t rest = length % blockLength;
    return rest == 0 ? length : length + (blockLength - rest);
}

Bytes EncodeFileHeader(uint32_t version)
{
    Bytes header(std::begin(kContainerSignature), std::end(kContainerSignature));
    AppendLe32(header, version);
    return header;
}

std::optional<uint32_t> FileHeaderVersion(std::span<const uint8_t> header)
{
    // Only the first 20 bytes are examined, so a longer span, such as the start of a whole file,
    // is accepted.
    if (header.size() < kFileHeaderLength ||
        std::memcmp(header.data(), kContainerSignature, sizeof kContainerSignature) != 0)
        return std::nullopt;
    return ReadLe32(header.data() + sizeof kContainerSignature);
}

bool IsFileHeader(std::span<const uint8_t> header, uint32_t version) { return FileHeaderVersion(header) == version; }

HeaderMatch MatchFileHeader(MFCEx::CFileW& file, uint32_t version)
{
    uint8_t header[kFileHeaderLength];
    size_t got = 0;
    // ReadAt may return fewer bytes than asked, so reading repeats from offset got until all 20
    // bytes are in; a read of 0 means the file ended first.
    while (got < sizeof header) {
        const uint32_t n = file.ReadAt(got, header + got, static_cast<uint32_t>(sizeof header - got));
        if (n == 0) return HeaderMatch::kNotAContainer;  // too short to hold a header
        got += n;
    }
    const std::optional<uint32_t> stored = FileHeaderVersion(header);
    if (!stored) return HeaderMatch::kNotAContainer;
    // kOtherVersion lets a caller tell a container of another version from a file that is no
    // container at all.
    return *stored == version ? HeaderMatch::kThisFormat : HeaderMatch::kOtherVersion;
}

void AppendRecord(Bytes& out, uint16_t tag, std::span<const uint8_t> payload)
{
    // The bound is checked by subtracting from the maximum, so the check itself cannot overflow; a
    // 10-byte payload gets the length field 16.
    if (payload.size() > std::numeric_limits<uint32_t>::max() - kRecordHeaderLength)
        throw std::length_error("record payload too long");
    AppendLe32(out, static_cast<uint32_t>(payload.size() + kRecordHeaderLength));
    AppendLe16(out, tag);
    out.insert(out.end(), payload.begin(), payload.end());
}

Bytes EncodeRecord(uint16_t tag, std::span<const uint8_t> payload)
{
    Bytes out;
    out.reserve(payload.size() + kRecordHeaderLength);
    AppendRecord(out, tag, payload);
    return out;
}

// Six bytes, length 6 and tag 0xFFFF, the only form ReadRecordList accepts as the end.
Bytes EncodeEndRecord() { return EncodeRecord(kTagEnd, {}); }

// Key length, block length, cipher id and mode id as u32 values (the fixed 16 bytes), then the
// wrapped key block.
Bytes EncodeKeyRecordPayload(const KeyRecord& record)
{
    Bytes out;
    out.reserve(kKeyRecordFixedPayload + record.keyBlock.size());
    AppendLe32(out, record.parameters.keyLength);
    AppendLe32(out, record.parameters.blockLength);
    AppendLe32(out, record.parameters.cipherId);
    AppendLe32(out, record.parameters.modeId);
    out.insert(out.end(), record.keyBlock.begin(), record.keyBlock.end());
    return out;
}

KeyRecord DecodeKeyRecordPayload(std::span<const uint8_t> payload)
{
    if (payload.size() < kKeyRecordFixedPayload) Malformed();
    const uint8_t* p = payload.data();
    KeyRecord record;
    record.parameters = {ReadLe32(p), ReadLe32(p + 4), ReadLe32(p + 8), ReadLe32(p + 12)};
    record.keyBlock.assign(payload.begin() + kKeyRecordFixedPayload, payload.end());
    return record;
}

Bytes EncryptDataRecordBlock(const DataRecordPlain& plain, crypto::KeyView dataKey,
                             const crypto::CipherParameters& parameters, CipherAcceptance accepted)
{
    // The same tests as in DataRecordCryptor are made first so each failure throws its own code; a
    // false from it afterwards can only come from SetKey.
    if (!accepted(parameters)) throw crypto::EDE_BAD_CIPHER;
    if (dataKey.size() != parameters.keyLength) throw crypto::EDE_BAD_KEY_LENGTH;
    crypto::UCryptor cryptor;
    if (!DataRecordCryptor(dataKey, parameters, accepted, cryptor)) throw crypto::EDE_KEY_SETUP_FAILED;

    Bytes block;
    block.reserve(PaddedLength(kDataRecordPlainLength, parameters.blockLength));
    AppendLe64(block, plain.dataAreaOffset);
    AppendLe64(block, plain.dataAreaLength);
    AppendLe64(block, plain.directoryLength);
    // The zeros from this resize fill everything after the 24 bytes of numbers; the digest
    // overwrites bytes 24 to 40, and any padding past 40 stays zero. With 16-byte blocks the block
    // is 48 bytes.
    block.resize(PaddedLength(kDataRecordPlainLength, parameters.blockLength), 0);
    DigestInto(block.data(), block.data() + kDigestedLength);
    cryptor.Encrypt(block.data(), block.data(), block.size(), true);
    return block;
}

std::optional<DataRecordPlain> DecryptDataRecordBlock(std::span<const uint8_t> payload, crypto::KeyView dataKey,
                                                      const crypto::CipherParameters& parameters,
                                                      CipherAcceptance accepted)
{
    // The payload must be exactly the padded size, 48 bytes with 16-byte blocks; any other size is
    // not this record.
    if (!accepted(parameters) || payload.size() != PaddedLength(kDataRecordPlainLength, parameters.blockLength))
        return std::nullopt;
    crypto::SecretBytes block(payload.size());
    try {
        crypto::UCryptor cryptor;
        if (!DataRecordCryptor(dataKey, parameters, accepted, cryptor)) return std::nullopt;
        cryptor.Decrypt(payload.data(), block.data(), block.size(), true);
    } catch (crypto::_tagENDECRYPTERROR) {
        return std::nullopt;
    }
    uint8_t digest[kDigestLength];
    DigestInto(block.data(), digest);
    std::optional<DataRecordPlain> plain;
    // A wrong key or changed ciphertext yields a digest mismatch and nullopt; the three numbers
    // are parsed only from bytes that matched.
    if (std::memcmp(digest, block.data() + kDigestedLength, kDigestLength) == 0)
        plain = DataRecordPlain{ReadLe64(block.data()), ReadLe64(block.data() + 8), ReadLe64(block.data() + 16)};
    return plain;
}

void MakeStreamCryptor(crypto::UCryptor& cryptor, crypto::KeyView dataKey, const crypto::CipherParameters& parameters,
                       uint64_t entryId, CreateCryptorFunction create)
{
    // create is the library's own factory, so which cipher ids work depends on that library.
    create(static_cast<int32_t>(parameters.cipherId), static_cast<int32_t>(parameters.modeId), cryptor);
    cryptor.SetKey(dataKey.data(), static_cast<int32_t>(dataKey.size()), static_cast<int32_t>(parameters.blockLength));
    SetStreamId(cryptor, entryId, parameters.blockLength);
}

void SetStreamId(crypto::UCryptor& cryptor, uint64_t entryId, uint32_t blockLength)
{
    // Only blockLength bytes of StreamIv's array serve as the IV; id 0 gives an all-zero IV.
    cryptor.SetIV(StreamIv(entryId).data(), static_cast<int32_t>(blockLength));
}

std::array<uint8_t, crypto::kMaxBlockLength> StreamIv(uint64_t entryId)
{
    std::array<uint8_t, crypto::kMaxBlockLength> iv{};
    // Example: id 0x0102 gives the bytes 02 01, then zeros.
    for (size_t i = 0; i < 8; ++i) iv[i] = static_cast<uint8_t>(entryId >> (8 * i));
    return iv;
}

uint64_t OpenContainerForReading(MFCEx::CFileW& file, const std::u16string& path, uint32_t version)
{
    MFCEx::CFileExceptionW error;
    // A failed open throws the exception that Open filled in, so file errors stay apart from
    // format errors.
    if (!file.Open(path, MFCEx::CFileW::modeRead | MFCEx::CFileW::shareDenyWrite, &error)) throw error;
    if (!file.IsRegularFile()) Malformed();
    const uint64_t length = file.GetLength();
    // A file under 20 bytes is a format error before any read is attempted.
    if (length < kFileHeaderLength) Malformed();
    uint8_t header[kFileHeaderLength] = {};
    file.ReadExactly(header, sizeof header);
    if (!IsFileHeader(header, version)) Malformed();
    // The file position is left just past the header, where the records begin.
    return length;
}

void RefuseSharedRanges(std::vector<StoredRange> ranges)
{
    // ranges is a copy, so erasing and sorting leave the caller's vector alone; empty ranges take
    // no bytes and cannot overlap.
    std::erase_if(ranges, [](const StoredRange& range) { return range.length == 0; });
    // After sorting by offset, comparing neighbours is enough, because a range that overlaps any
    // later one also overlaps the one right after it. Example: {0,10} then {5,3} throws, since 5 <
    // 0 + 10.
    std::sort(ranges.begin(), ranges.end(),
              [](const StoredRange& a, const StoredRange& b) { return a.offset < b.offset; });
    // The callers have checked that every range lies inside the file, so no end wraps.
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].offset < ranges[i - 1].offset + ranges[i - 1].length) Malformed();
}

bool RereadFileHeader(MFCEx::CFileW& file, uint32_t version)
{
    // Seeking back first makes the result independent of where the file was left; afterwards the
    // position is just past the header.
    file.SeekToBegin();
    if (file.GetLength() < kFileHeaderLength) Malformed();
    uint8_t header[kFileHeaderLength] = {};
    file.ReadExactly(header, sizeof header);
    return IsFileHeader(header, version);
}

RecordList ReadRecordList(MFCEx::CFileW& file, bool (*readTag)(uint16_t), const RecordListLimits& limits)
{
    const uint64_t fileLength = file.GetLength();
    if (fileLength < kFileHeaderLength) Malformed();
    file.Seek(static_cast<int64_t>(kFileHeaderLength), MFCEx::CFileW::begin);

    RecordList result;
    uint64_t position = kFileHeaderLength;
    uint64_t bytesRead = 0;
    for (;;) {
        // position never passes fileLength, because each length is checked against fileLength -
        // position, so this subtraction cannot wrap.
        if (fileLength - position < kRecordHeaderLength) Malformed();  // no end record before the end
        uint8_t header[kRecordHeaderLength];
        file.ReadExactly(header, sizeof header);
        const uint32_t length = ReadLe32(header);
        const uint16_t tag = ReadLe16(header + 4);
        // A length under 6 would not cover its own header, and one past the file's end is refused
        // before any payload is read or skipped.
        if (length < kRecordHeaderLength || length > fileLength - position) Malformed();
        if (tag == kTagEnd) {
            if (length != kRecordHeaderLength) Malformed();
            result.endOffset = position + kRecordHeaderLength;
            return result;
        }
        // Only records other than the end record are counted, so exactly maxRecords records
        // followed by the end record pass.
        if (result.records.size() >= limits.maxRecords) Malformed();

        RawRecord record{tag, position, length, {}};
        const uint32_t payloadLength = length - kRecordHeaderLength;
        if (readTag(tag)) {
            // Two budgets: one record's payload and the sum over all records read. bytesRead never
            // exceeds maxBytesRead, so the subtraction cannot wrap. With the defaults, three read
            // payloads of 1 MiB fail on the third.
            if (payloadLength > limits.maxPayloadRead || payloadLength > limits.maxBytesRead - bytesRead) Malformed();
            bytesRead += payloadLength;
            record.payload.resize(payloadLength);
            file.ReadExactly(record.payload.data(), payloadLength);
        } else if (payloadLength > 0) {
            // Skipping by seeking keeps the file position at position + length, where the next
            // header starts.
            file.Seek(payloadLength, MFCEx::CFileW::current);
        }
        position += length;
        // Records passed over are still listed, with an empty payload, so callers see every tag
        // and offset.
        result.records.push_back(std::move(record));
    }
}

std::optional<size_t> FirstMisplacedRange(uint64_t start, std::span<const StoredRange> ranges, uint64_t fileLength)
{
    uint64_t expected = start;
    for (size_t i = 0; i < ranges.size(); ++i) {
        // A range is out of place when it starts anywhere other than where the previous one ended,
        // or when it runs past the file's end; min keeps the bound from wrapping when start lies
        // beyond fileLength.
        if (ranges[i].offset != expected || ranges[i].length > fileLength - std::min(fileLength, expected)) return i;
        expected += ranges[i].length;
    }
    // Example: start 100 with ranges {100,50} and {150,30} gives nullopt for a 180-byte file and 2
    // for a 200-byte one, and 1 if the second range began at 160.
    if (expected != fileLength) return ranges.size();
    return std::nullopt;
}

std::vector<size_t> RangesCutShort(uint64_t start, std::span<const StoredRange> ranges, uint64_t fileLength)
{
    std::vector<size_t> cut;
    bool inPlace = true;
    uint64_t next = start;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const StoredRange& range = ranges[i];
        // Empty ranges are neither cut nor able to break the chain of in-place ranges.
        if (range.length == 0) continue;
        // With each length capped at 2^62, the running end stays within 64 bits.
        if (range.length > kMostStoredLength) Malformed();
        // The offset is tested first so that fileLength - offset cannot wrap.
        if (range.offset > fileLength || range.length > fileLength - range.offset) cut.push_back(i);
        // Once a range breaks the chain, inPlace stays false; next stops growing once it passes
        // kMostStoredLength, so one more capped length cannot wrap it.
        if (!inPlace || range.offset != next || next > kMostStoredLength) inPlace = false;
        else next += range.length;
    }
    // Example: start 100 with ranges {100,50} and {150,80} in a 200-byte file: range 1 is in place
    // but ends at 230, so {1} is returned; had it begun at 160, the same overrun would throw.
    if (!cut.empty() && !inPlace) Malformed();
    return cut;
}

}  // namespace qxv::container
