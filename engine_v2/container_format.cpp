/*
 * Encodes and decodes the version 2 layout: the file header, the top-level records and the
 * directory entries built of nested records. Reading goes ReadTopLevelRecords, then
 * ClassifyTopLevelRecords to pick the comment, key and data records, then OpenKeyRecord to recover
 * the data key. DirectoryParser then parses the decrypted directory piece by piece. Each entry is
 * checked against the ids seen before it, so entries must come after their parent folders. Every
 * malformation is thrown as UESF_FORMAT.
 */
#include "engine_v2/container_format.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "container/engine_failures.h"
#include "crypto/cryptor.h"
#include "jobservice/job_service.h"

namespace QVTRLibV2 {
namespace {

using qxv::container::FileAttributeRecord;
using qxv::container::UESFile;
using qxv::container::MFCEx::CFileW;
using qxv::crypto::CipherParameters;

using qxv::container::AppendAttributeRecord;
using qxv::container::AppendLe16;
using qxv::container::AppendLe32;
using qxv::container::AppendLe64;
using qxv::container::ReadAttributeRecord;
using qxv::container::ReadLe16;
using qxv::container::ReadLe32;
using qxv::container::ReadLe64;

// With 6-byte record headers this gives 10: the smallest length that can hold an entry's length
// field and its end record.
constexpr uint32_t kMinEntryLength = 4 + kRecordHeaderLength;  // length field and TAG_END

[[noreturn]] void Malformed() { throw UESFile::UESF_FORMAT; }

void AppendUtf16Le(Bytes& out, std::u16string_view text)
{
    for (char16_t unit : text) AppendLe16(out, static_cast<uint16_t>(unit));
}
std::u16string Utf16LeText(std::span<const uint8_t> bytes)
{
    // An odd trailing byte would be dropped; the callers reject odd lengths first.
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(ReadLe16(bytes.data() + 2 * i));
    return text;
}

bool IsReadTag(uint16_t tag)
{
    return tag == TAG_COMMENT || tag == TAG_PASSWORD_KEY || tag == TAG_USER_KEY || tag == TAG_DATA ||
           tag == TAG_DATA_DEFLATE;
}

// kFixed is 6 + 56 = 62 bytes, so a name of 10 units gives a 82-byte info record.
uint32_t EntryInfoRecordLength(size_t nameUnits)
{
    constexpr size_t kFixed = kRecordHeaderLength + kEntryInfoFixedPayload;
    // The entry length adds at most 4 + 42 + 14 + 6 more; all must fit 32 bits.
    if (nameUnits > (std::numeric_limits<uint32_t>::max() - kFixed - 66) / 2)
        throw std::length_error("entry name too long");
    return static_cast<uint32_t>(kFixed + 2 * nameUnits);
}

}  // namespace

// --- Header and records -----------------------------------------------------

Bytes EncodeFileHeader() { return qxv::container::EncodeFileHeader(kContainerVersion); }

bool IsVersion2FileHeader(std::span<const uint8_t> header)
{
    return qxv::container::IsFileHeader(header, kContainerVersion);
}

qxv::container::HeaderMatch ProbeHeader(qxv::container::MFCEx::CFileW& file)
{
    return qxv::container::MatchFileHeader(file, kContainerVersion);
}

Bytes EncodeCommentPayload(std::u16string_view comment)
{
    Bytes out;
    // Each UTF-16 unit takes exactly two bytes.
    out.reserve(comment.size() * 2);
    AppendUtf16Le(out, comment);
    return out;
}

std::u16string DecodeCommentPayload(std::span<const uint8_t> payload)
{
    if (payload.size() % 2 != 0) Malformed();
    return Utf16LeText(payload);
}

Bytes EncryptDataRecordBlock(const DataRecordPlain& plain, qxv::crypto::KeyView dataKey,
                             const CipherParameters& parameters)
{
    // Supported parameters are judged by version 2's own rule.
    return qxv::container::EncryptDataRecordBlock(plain, dataKey, parameters, QVTRLibV2::IsSupportedCipherParameters);
}

std::optional<DataRecordPlain> DecryptDataRecordBlock(std::span<const uint8_t> payload, qxv::crypto::KeyView dataKey,
                                                      const CipherParameters& parameters)
{
    return qxv::container::DecryptDataRecordBlock(payload, dataKey, parameters, QVTRLibV2::IsSupportedCipherParameters);
}

// --- Reading the top-level records ------------------------------------------

TopLevelRecords ReadTopLevelRecords(CFileW& file)
{
    return qxv::container::ReadRecordList(file, IsReadTag,
                                          {kMaxTopLevelPayloadRead, kMaxTopLevelBytesRead, kMaxTopLevelRecords});
}

ContainerRecords ClassifyTopLevelRecords(const TopLevelRecords& records)
{
    ContainerRecords result;
    bool haveData = false;
    for (const TopLevelRecord& record : records.records) {
        switch (record.tag) {
        case TAG_COMMENT:
            // Only the first comment is decoded; later ones are never looked at.
            if (!result.comment) result.comment = DecodeCommentPayload(record.payload);
            break;
        // Every key record is decoded and kept in file order, so OpenKeyRecord can try each one.
        case TAG_PASSWORD_KEY: result.passwordKeys.push_back(DecodeKeyRecordPayload(record.payload)); break;
        case TAG_USER_KEY: result.userKeys.push_back(DecodeKeyRecordPayload(record.payload)); break;
        case TAG_DATA:
        case TAG_DATA_DEFLATE:
            haveData = true;
            // A later data record replaces an earlier one, so the last one wins, and compressed
            // always describes that same record.
            result.dataRecordPayload = record.payload;
            result.compressed = record.tag == TAG_DATA_DEFLATE;
            break;
        default: break;
        }
    }
    if (!haveData) Malformed();
    // The data area starts where the record list ended.
    result.dataAreaOffset = records.endOffset;
    return result;
}

const KeyRecord* OpenKeyRecord(const std::vector<KeyRecord>& keys, qxv::crypto::KeyView wrappingKey,
                               qxv::crypto::SecretBytes& dataKey)
{
    // Records with unsupported parameters are passed over without trying to unwrap them.
    for (const KeyRecord& key : keys)
        if (IsSupportedCipherParameters(key.parameters) &&
            qxv::crypto::UnwrapDataKey(wrappingKey, key.parameters, key.keyBlock, dataKey))
            return &key;
    return nullptr;
}

// --- Directory entries ------------------------------------------------------

uint32_t DirectoryEntry::EncodedLength(bool compressed) const
{
    // A 10-unit name gives 4 + 82 + 42 + 6 = 134 bytes, or 148 with the 14-byte packed-size
    // record.
    return 4 + EntryInfoRecordLength(name.size()) + kRecordHeaderLength + kEntryAttributesPayload +
           (compressed ? kRecordHeaderLength + kEntryPackedSizePayload : 0) + kRecordHeaderLength;
}

void DirectoryEntry::AppendEncoded(Bytes& out, bool compressed) const
{
    // Both checks, and EncodedLength's own, run before any byte is appended, so out is unchanged
    // when one throws.
    if (!attributeData) throw std::logic_error("directory entry without attribute data");
    if (compressed && !packedSize) throw std::logic_error("compressed directory entry without packed size");
    const uint32_t length = EncodedLength(compressed);
    out.reserve(out.size() + length);
    AppendLe32(out, length);

    // The info payload puts the three ids at 0, the name's byte length at 24, and the name at 28.
    // After the name come the size, three DOS stamps, the attributes and a reserved word: 28 + 28
    // = 56 fixed bytes.
    AppendLe32(out, EntryInfoRecordLength(name.size()));
    AppendLe16(out, TAG_ENTRY_INFO);
    AppendLe64(out, id);
    AppendLe64(out, parentId);
    AppendLe64(out, dataOffset);
    AppendLe32(out, static_cast<uint32_t>(name.size() * 2));
    AppendUtf16Le(out, name);
    AppendLe64(out, size);
    for (const DosDateTime& stamp : {creation, lastAccess, lastWrite}) {
        AppendLe16(out, stamp.date);
        AppendLe16(out, stamp.time);
    }
    // The attributes are masked again, so only the kept bits are ever written.
    AppendLe32(out, maskedAttributes & kEntryAttributeMask);
    AppendLe32(out, 0);  // reserved

    AppendLe32(out, kRecordHeaderLength + kEntryAttributesPayload);
    AppendLe16(out, TAG_ENTRY_ATTRIBUTES);
    AppendAttributeRecord(out, *attributeData);

    if (compressed) {
        AppendLe32(out, kRecordHeaderLength + kEntryPackedSizePayload);
        AppendLe16(out, TAG_ENTRY_PACKED_SIZE);
        AppendLe64(out, *packedSize);
    }
    // The empty end record must close the entry; the parser refuses anything after it.
    AppendLe32(out, kRecordHeaderLength);
    AppendLe16(out, TAG_END);
}

bool operator==(const DirectoryEntry& a, const DirectoryEntry& b)
{
    const auto sameAttributes = [](const FileAttributeRecord& x, const FileAttributeRecord& y) {
        return x.attributes == y.attributes && x.creationTime == y.creationTime &&
               x.lastAccessTime == y.lastAccessTime && x.lastWriteTime == y.lastWriteTime && x.sizeHigh == y.sizeHigh &&
               x.sizeLow == y.sizeLow;
    };
    return a.id == b.id && a.parentId == b.parentId && a.dataOffset == b.dataOffset && a.name == b.name &&
           a.size == b.size && a.creation == b.creation && a.lastAccess == b.lastAccess && a.lastWrite == b.lastWrite &&
           a.maskedAttributes == b.maskedAttributes && a.attributeData.has_value() == b.attributeData.has_value() &&
           (!a.attributeData || sameAttributes(*a.attributeData, *b.attributeData)) && a.packedSize == b.packedSize;
}

DirectoryEntry MakeDirectoryEntry(uint64_t id, uint64_t parentId, uint64_t dataOffset, std::u16string name,
                                  const FileAttributeRecord& attributes)
{
    DirectoryEntry entry;
    entry.id = id;
    entry.parentId = parentId;
    entry.dataOffset = dataOffset;
    entry.name = std::move(name);
    // IsFolder reads the masked attributes, so the 0x10 bit decides folder handling below.
    entry.maskedAttributes = attributes.attributes & kEntryAttributeMask;
    entry.attributeData = attributes;
    if (entry.IsFolder()) {
        // A folder's copied sizes are zeroed, so the parser's check that the attribute size equals
        // the entry size holds with 0.
        entry.attributeData->sizeHigh = 0;
        entry.attributeData->sizeLow = 0;
    } else {
        // The halves are joined: high 1, low 5 gives 4294967301.
        entry.size = static_cast<uint64_t>(attributes.sizeHigh) << 32 | attributes.sizeLow;
    }
    entry.creation = DosDateTimeFromFileTime(attributes.creationTime);
    entry.lastAccess = DosDateTimeFromFileTime(attributes.lastAccessTime);
    entry.lastWrite = DosDateTimeFromFileTime(attributes.lastWriteTime);
    return entry;
}

DirectoryParser::DirectoryParser(uint64_t directoryLength) : directoryLength_(directoryLength) {}

std::vector<DirectoryEntry> DirectoryParser::Feed(std::span<const uint8_t> piece)
{
    std::vector<DirectoryEntry> completed;
    size_t used = 0;
    // The loop stops at the end of the piece, at directoryLength, or at an early end; bytes beyond
    // directoryLength are never read.
    while (used < piece.size() && !ended_ && position_ < directoryLength_) {
        const uint64_t left = directoryLength_ - position_;
        const size_t available = static_cast<size_t>(std::min<uint64_t>(piece.size() - used, left));
        const uint8_t* from = piece.data() + used;

        if (entryLength_ == 0) {
            // This only applies before any byte of a length field; a field begun in an earlier
            // piece is completed first.
            if (lengthFieldFilled_ == 0 && left < 4) {
                ended_ = true;  // too short for an entry: padding
                break;
            }
            // A length field may be split across pieces; partial bytes wait in lengthField_.
            const size_t take = std::min(sizeof lengthField_ - lengthFieldFilled_, available);
            std::memcpy(lengthField_ + lengthFieldFilled_, from, take);
            lengthFieldFilled_ += take;
            used += take;
            position_ += take;
            if (lengthFieldFilled_ < sizeof lengthField_) continue;
            lengthFieldFilled_ = 0;

            const uint32_t length = ReadLe32(lengthField_);
            if (length == 0) {
                ended_ = true;  // zero padding
                break;
            }
            // An entry longer than what remains ends the listing, as the Windows
            // program reads it; nothing of it is held.
            if (length - 4 > directoryLength_ - position_) {
                ended_ = true;
                break;
            }
            // These bounds apply only to an entry that fits what remains.
            if (length < kMinEntryLength || length > kMaxEntryLength) Malformed();
            entryLength_ = length;
            entry_.clear();
            entry_.reserve(length - 4);
        } else {
            // The entry body also builds up across pieces until all length - 4 bytes are held.
            const size_t take = std::min<size_t>(entryLength_ - 4 - entry_.size(), available);
            entry_.insert(entry_.end(), from, from + take);
            used += take;
            position_ += take;
            if (entry_.size() == entryLength_ - 4) {
                completed.push_back(ParseEntry(entry_));
                entryLength_ = 0;
                entry_.clear();
            }
        }
    }
    return completed;
}

void DirectoryParser::Finish() const
{
    if (ended_) return;
    // Without an early end, leftover bytes are allowed only as fewer than 4 bytes outside any
    // entry. With a directory length of 100, position 98 passes and position 96 throws.
    if (entryLength_ != 0 || lengthFieldFilled_ != 0 || directoryLength_ - position_ >= 4) Malformed();
}

DirectoryEntry DirectoryParser::ParseEntry(std::span<const uint8_t> body)
{
    std::optional<std::span<const uint8_t>> info, attributes, packed;
    size_t position = 0;
    for (bool end = false; !end;) {
        if (body.size() - position < kRecordHeaderLength) Malformed();  // also: no TAG_END
        const uint32_t length = ReadLe32(body.data() + position);
        const uint16_t tag = ReadLe16(body.data() + position + 4);
        // Each record must cover its own header and lie inside the body.
        if (length < kRecordHeaderLength || length > body.size() - position) Malformed();
        const auto payload = body.subspan(position + kRecordHeaderLength, length - kRecordHeaderLength);
        position += length;
        // Info, attribute and packed-size records may each appear at most once.
        const auto once = [&payload](std::optional<std::span<const uint8_t>>& slot) {
            if (slot) Malformed();
            slot = payload;
        };
        switch (tag) {
        case TAG_END:
            // The end record must be empty and be the last byte of the body.
            if (!payload.empty() || position != body.size()) Malformed();
            end = true;
            break;
        case TAG_ENTRY_INFO: once(info); break;
        case TAG_ENTRY_ATTRIBUTES: once(attributes); break;
        case TAG_ENTRY_PACKED_SIZE: once(packed); break;
        default: break;
        }
    }
    if (!info || info->size() < kEntryInfoFixedPayload) Malformed();

    const uint8_t* p = info->data();
    const uint32_t nameLength = ReadLe32(p + 24);
    // A 10-unit name is 20 bytes, so its info payload must be exactly 76.
    if (nameLength % 2 != 0 || info->size() - kEntryInfoFixedPayload != nameLength) Malformed();
    DirectoryEntry entry;
    entry.id = ReadLe64(p);
    entry.parentId = ReadLe64(p + 8);
    entry.dataOffset = ReadLe64(p + 16);
    entry.name = Utf16LeText(info->subspan(28, nameLength));
    // p moves past the name to the fixed fields that follow it.
    p += 28 + nameLength;
    entry.size = ReadLe64(p);
    entry.creation = {ReadLe16(p + 8), ReadLe16(p + 10)};
    entry.lastAccess = {ReadLe16(p + 12), ReadLe16(p + 14)};
    entry.lastWrite = {ReadLe16(p + 16), ReadLe16(p + 18)};
    entry.maskedAttributes = ReadLe32(p + 20) & kEntryAttributeMask;
    // p + 24: reserved, not read.

    if (attributes) {
        if (attributes->size() != kEntryAttributesPayload) Malformed();
        const uint8_t* a = attributes->data();
        entry.attributeData = ReadAttributeRecord(a);
    }
    if (packed) {
        if (packed->size() != kEntryPackedSizePayload) Malformed();
        entry.packedSize = ReadLe64(packed->data());
    }

    if (entry.id == 0 || ids_.Contains(entry.id) || !IsSafeEntryName(entry.name)) Malformed();
    // A parent must be a folder seen earlier, so children must follow their parents.
    if (entry.parentId != 0 && !ids_.IsFolder(entry.parentId)) Malformed();
    // A folder has no data: a size would make the reader's totals and offsets lie.
    if (entry.IsFolder() && (entry.size != 0 || entry.packedSize.value_or(0) != 0)) Malformed();
    if (entry.attributeData &&
        (static_cast<uint64_t>(entry.attributeData->sizeHigh) << 32 | entry.attributeData->sizeLow) != entry.size)
        Malformed();
    // The id is recorded only after every check has passed.
    ids_.Add(entry.id, entry.IsFolder());
    return entry;
}

std::vector<DirectoryEntry> ParseDirectory(std::span<const uint8_t> decrypted, uint64_t directoryLength)
{
    DirectoryParser parser(directoryLength);
    std::vector<DirectoryEntry> entries = parser.Feed(decrypted);
    parser.Finish();
    return entries;
}

}  // namespace QVTRLibV2
