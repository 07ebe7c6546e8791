/*
 * Implements the version 1 byte rules on top of the shared container helpers, always passing the
 * fixed AES-128-CBC parameters: key-record decoding and password unwrapping, data-record
 * encryption and decryption, per-stream cryptors, top-level record lookup, and directory entries.
 * AppendEncoded writes an entry at the length EncodedLength gives. DirectoryParser reads entries
 * back: Feed buffers bytes across calls in pending_, hands each complete entry to ParseEntry, and
 * ParseEntry records the entry's id in ids_ so that later entries' parents can be checked. Format
 * errors are thrown by value as UESF_FORMAT through Malformed.
 */
#include "engine_v1/container_format.h"

#include <algorithm>
#include <stdexcept>

#include "container/engine_failures.h"
#include "container/text_width.h"
#include "platform/win32_error.h"

namespace QVTRLibV1 {
namespace {

using qxv::container::AppendAttributeRecord;
using qxv::container::AppendLe32;
using qxv::container::AppendLe64;
using qxv::container::ReadAttributeRecord;
using qxv::container::ReadLe32;
using qxv::container::ReadLe64;
using qxv::container::UESFile;

[[noreturn]] void Malformed() { throw UESFile::UESF_FORMAT; }

// Parameters are readable only when they equal kCipherParameters field for field; the key record
// and the data record block are both gated by this one predicate.
bool IsReadableParameters(const qxv::crypto::CipherParameters& parameters) { return parameters == kCipherParameters; }

// This is the filter handed to ReadRecordList, so only the comment, password-key and data records
// have their payloads read.
bool IsReadTag(uint16_t tag) { return tag == TAG_COMMENT || tag == TAG_PASSWORD_KEY || tag == TAG_DATA; }

}  // namespace

// --- Records ----------------------------------------------------------------

KeyRecord DecodeKeyRecord(std::span<const uint8_t> payload)
{
    // The payload must be longer than the fixed part, and the rest must be whole 16-byte blocks:
    // the fixed part plus 32 passes, while the fixed part alone or the fixed part plus 24 throws.
    if (payload.size() <= kKeyRecordFixedPayload || (payload.size() - kKeyRecordFixedPayload) % 16 != 0) Malformed();
    return qxv::container::DecodeKeyRecordPayload(payload);
}

bool IsReadableKeyRecord(const KeyRecord& record) { return IsReadableParameters(record.parameters); }

qxv::crypto::SecretBytes UnwrapWithPassword(const KeyRecord& record, std::string_view password)
{
    qxv::crypto::SecretBytes dataKey;
    // An unreadable record gives an empty key, which UnlockDataKey reports the same way as a wrong
    // password.
    if (!IsReadableKeyRecord(record)) return dataKey;
    // The password's bytes go in unconverted, still in code page 932.
    qxv::crypto::UnwrapDataKey(qxv::crypto::PasswordKeyFromBytes(password), record.parameters, record.keyBlock,
                               dataKey);
    return dataKey;
}

std::u16string WidePath(const std::string& path)
{
    using namespace qxv::container;
    std::optional<std::u16string> wide = ToUtf16Checked(path);
    // The error names the path through the unchecked conversion, since the checked one produced
    // nothing.
    if (!wide) MFCEx::ThrowOsError(static_cast<int32_t>(qxv::platform::kErrorInvalidName), ToUtf16(path));
    return *wide;
}

void MakeStreamCryptor(qxv::crypto::UCryptor& cryptor, qxv::crypto::KeyView dataKey, uint64_t id)
{
    qxv::container::MakeStreamCryptor(cryptor, dataKey, kCipherParameters, id, CreateCryptor);
}

Bytes EncryptDataRecord(const DataRecordPlain& plain, qxv::crypto::KeyView dataKey)
{
    return qxv::container::EncryptDataRecordBlock(plain, dataKey, kCipherParameters, IsReadableParameters);
}

DataRecordPlain DecryptDataRecord(std::span<const uint8_t> payload, qxv::crypto::KeyView dataKey)
{
    // Because of the multiple-of-16 rule, the shortest payload accepted is
    // PaddedLength(kDataRecordPlainLength) bytes, which is exactly the slice decrypted below.
    if (payload.size() < kDataRecordPlainLength || payload.size() % kBlockLength != 0) Malformed();
    // Blocks past the first 48 bytes carry nothing; CBC lets them be left out.
    const auto plain = qxv::container::DecryptDataRecordBlock(payload.first(PaddedLength(kDataRecordPlainLength)),
                                                              dataKey, kCipherParameters, IsReadableParameters);
    // An empty result here means a damaged record, not a wrong password, so it is thrown as a
    // format error.
    if (!plain) Malformed();
    return *plain;
}

std::vector<TopLevelRecord> ReadTopLevelRecords(qxv::container::MFCEx::CFileW& file)
{
    // Only the record list is kept from what ReadRecordList returns.
    return qxv::container::ReadRecordList(file, IsReadTag).records;
}

const TopLevelRecord* FirstRecord(const std::vector<TopLevelRecord>& records, uint16_t tag)
{
    const auto it = std::find_if(records.begin(), records.end(), [tag](const auto& r) { return r.tag == tag; });
    return it == records.end() ? nullptr : &*it;
}

const TopLevelRecord* LastRecord(const std::vector<TopLevelRecord>& records, uint16_t tag)
{
    // The reader takes the key and data records from here, so a later record of the same tag
    // overrides an earlier one. The comment record is taken through FirstRecord instead.
    const auto it = std::find_if(records.rbegin(), records.rend(), [tag](const auto& r) { return r.tag == tag; });
    return it == records.rend() ? nullptr : &*it;
}

// --- Directory entries ------------------------------------------------------

uint32_t DirectoryEntry::EncodedLength() const
{
    // Bounding the name first keeps the uint32 sum far from overflow. For example, a folder named
    // "abc" encodes to 22 + 3 = 25 bytes and a file named "abc" to 66 + 3 = 69.
    if (name.size() > kMaxEntryLength) throw std::length_error("entry name too long");
    return (isFolder ? kFolderEntryFixedLength : kFileEntryFixedLength) + static_cast<uint32_t>(name.size());
}

void DirectoryEntry::AppendEncoded(Bytes& out) const
{
    // Layout: length 4, id 8, parent 8, flag 1, name, zero 1, which is 22 bytes plus the name. A
    // file then adds the 8-byte data position and the attribute record, for 66 in all.
    AppendLe32(out, EncodedLength());
    AppendLe64(out, id);
    AppendLe64(out, parentId);
    out.push_back(isFolder ? 1 : 0);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    if (isFolder) return;
    AppendLe64(out, dataPosition);
    AppendAttributeRecord(out, attributes);
}

std::vector<DirectoryEntry> DirectoryParser::Feed(std::span<const uint8_t> piece)
{
    // Bytes beyond directorySize, the CBC padding, are dropped. For example, with 10 bytes
    // remaining, a 16-byte piece contributes only 10.
    const auto take = static_cast<size_t>(std::min<uint64_t>(piece.size(), remaining_));
    pending_.insert(pending_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
    remaining_ -= take;

    std::vector<DirectoryEntry> entries;
    size_t at = 0;
    while (pending_.size() - at >= 4) {
        const uint32_t length = ReadLe32(pending_.data() + at);
        // Bytes still to come are counted, so an entry split across pieces is not mistaken for one
        // longer than the listing.
        const uint64_t available = pending_.size() - at + remaining_;
        // An entry longer than what remains ends the listing, as the Windows program reads it.
        if (length > available) {
            remaining_ = 0;
            pending_.clear();
            return entries;
        }
        // This comes after the available check, so an oversized length that also overruns the
        // listing ends it quietly instead of throwing.
        if (length < kFolderEntryFixedLength || length > kMaxEntryLength) Malformed();
        // The partial entry stays in pending_ from at, and the erase below moves it to the front.
        if (pending_.size() - at < length) break;  // completed by a later piece
        entries.push_back(ParseEntry(std::span<const uint8_t>(pending_.data() + at, length)));
        at += length;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    // For example, if 3 bytes are left once the directory is fully fed, they are discarded without
    // producing an entry.
    if (remaining_ == 0) pending_.clear();  // under 4 bytes at the end: no entry
    return entries;
}

DirectoryEntry DirectoryParser::ParseEntry(std::span<const uint8_t> bytes)
{
    const uint8_t* p = bytes.data();
    DirectoryEntry entry;
    entry.id = ReadLe64(p + 4);
    entry.parentId = ReadLe64(p + 12);
    const uint8_t flag = p[20];
    if (flag > 1) Malformed();
    entry.isFolder = flag == 1;
    const auto nameStart = bytes.begin() + 21;
    const auto terminator = std::find(nameStart, bytes.end(), uint8_t{0});
    if (terminator == bytes.end()) Malformed();
    entry.name.assign(nameStart, terminator);
    // Requiring the exact length pins the terminator to the first zero and guarantees that a file
    // entry holds its position and attributes after it.
    if (bytes.size() != entry.EncodedLength()) Malformed();
    if (!IsSafeEntryName(entry.name)) Malformed();
    if (entry.id == 0 || ids_.Contains(entry.id)) Malformed();
    // ids_ holds only entries already parsed, so a parent must appear earlier in the listing.
    if (entry.parentId != 0 && !ids_.IsFolder(entry.parentId)) Malformed();
    if (!entry.isFolder) {
        // The name starts at 21 and its terminator takes one more byte, so 22 plus the name length
        // is where the file fields begin.
        const uint8_t* f = p + 22 + entry.name.size();
        entry.dataPosition = ReadLe64(f);
        entry.attributes = ReadAttributeRecord(f + 8);
    }
    // The id is added only after every check passes, so a rejected entry leaves ids_ unchanged.
    ids_.Add(entry.id, entry.isFolder);
    return entry;
}

}  // namespace QVTRLibV1
