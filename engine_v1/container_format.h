#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "container/file_w.h"
#include "container/notifications.h"
#include "container/output_path_rules.h"
#include "crypto/key_wrap.h"
#include "engine_v1/cryptor.h"
#include "windows_formats/container_framing.h"

// Byte layout of a version 1 container: names and comment in code page 932,
// AES-128-CBC only. Little-endian throughout. Every malformation found while
// reading is thrown by value as UESFile::UESF_FORMAT.
namespace QVTRLibV1 {

using qxv::container::Bytes;
using qxv::container::DataRecordPlain;
using qxv::container::kDataRecordPlainLength;
using qxv::container::KeyRecord;
using qxv::container::kFileHeaderLength;
using qxv::container::kKeyRecordFixedPayload;
using qxv::container::kRecordHeaderLength;
using TopLevelRecord = qxv::container::RawRecord;

inline constexpr uint32_t kContainerVersion = 1;
inline constexpr uint32_t kBlockLength = 16;
inline constexpr uint32_t kKeyLength = 16;

inline constexpr uint16_t TAG_PASSWORD_KEY = 16;
inline constexpr uint16_t TAG_DATA = 18;
inline constexpr uint16_t TAG_COMMENT = 19;
inline constexpr uint16_t TAG_END = qxv::container::kTagEnd;

inline constexpr uint32_t kFolderEntryFixedLength = 22;  // plus the name bytes
inline constexpr uint32_t kFileEntryFixedLength = 66;    // plus the name bytes
inline constexpr uint32_t kAttributeDataLength = 36;

// One work buffer (block length x 1024) serves the directory and file contents.
inline constexpr size_t kWorkBufferSize = kBlockLength * 1024;
// An entry must fit the work buffer to be parsed; a genuine one is a few
// hundred bytes even for the longest name.
inline constexpr uint32_t kMaxEntryLength = kWorkBufferSize;

inline const qxv::crypto::CipherParameters kCipherParameters{kKeyLength, kBlockLength, 2, 2};  // AES-128-CBC

inline uint64_t PaddedLength(uint64_t length) { return qxv::container::PaddedLength(length, kBlockLength); }

// --- Header and records -----------------------------------------------------

inline Bytes EncodeFileHeader() { return qxv::container::EncodeFileHeader(kContainerVersion); }
// True for the signature followed by version 1; false for anything shorter.
inline bool IsVersion1FileHeader(std::span<const uint8_t> header)
{
    return qxv::container::IsFileHeader(header, kContainerVersion);
}
// Whether an open file is a version 1 container, from its start.
inline qxv::container::HeaderMatch ProbeHeader(qxv::container::MFCEx::CFileW& file)
{
    return qxv::container::MatchFileHeader(file, kContainerVersion);
}

using qxv::container::AppendRecord;
using qxv::container::EncodeKeyRecordPayload;
// Throws UESF_FORMAT for a payload of 16 bytes or less, or a blob that is not
// a multiple of 16. The parameters are taken as stored.
KeyRecord DecodeKeyRecord(std::span<const uint8_t> payload);
// Only AES-128-CBC with 16-byte blocks can be read; anything else counts as a wrong password.
bool IsReadableKeyRecord(const KeyRecord& record);
// The data key the password (932 bytes) opens, or empty.
qxv::crypto::SecretBytes UnwrapWithPassword(const KeyRecord& record, std::string_view password);

Bytes EncryptDataRecord(const DataRecordPlain& plain, qxv::crypto::KeyView dataKey);
// Throws UESF_FORMAT for a payload that is not a multiple of 16 of at least
// 40 bytes, or a digest that does not match.
DataRecordPlain DecryptDataRecord(std::span<const uint8_t> payload, qxv::crypto::KeyView dataKey);

// A path of the legacy library (code page 932) in the form the file layer
// takes; one that is not valid 932 fails as an invalid name.
std::u16string WidePath(const std::string& path);

// A fresh AES-CBC cryptor under the data key; the IV is the stream's id
// (little-endian, zero-extended), 0 for the directory.
void MakeStreamCryptor(qxv::crypto::UCryptor& cryptor, qxv::crypto::KeyView dataKey, uint64_t id);

// The records from offset 20 up to the end record (not included); only the
// comment, key and data records' payloads are read. The caller has checked
// the header. Malformed lists throw UESF_FORMAT (ReadRecordList).
std::vector<TopLevelRecord> ReadTopLevelRecords(qxv::container::MFCEx::CFileW& file);
// nullptr when there is none.
const TopLevelRecord* FirstRecord(const std::vector<TopLevelRecord>& records, uint16_t tag);
const TopLevelRecord* LastRecord(const std::vector<TopLevelRecord>& records, uint16_t tag);

// --- Directory entries ------------------------------------------------------

struct DirectoryEntry {
    uint64_t id = 0;
    uint64_t parentId = 0;  // 0: top level
    bool isFolder = false;
    std::string name;                                // code page 932, no terminator
    uint64_t dataPosition = 0;                       // files: absolute; 0 for an empty file
    qxv::container::FileAttributeRecord attributes;  // files only

    uint64_t Size() const { return isFolder ? 0 : uint64_t{attributes.sizeHigh} << 32 | attributes.sizeLow; }
    uint32_t EncodedLength() const;
    void AppendEncoded(Bytes& out) const;
};

// The rule every format's names keep (container/output_path_rules.h).
using qxv::container::IsSafeEntryName;

// Parses the decrypted directory as it arrives, in pieces of any size. Only
// the first directorySize bytes count; fewer than 4 left at the end are
// ignored, and an entry longer than what remains ends the listing. Refused:
// an entry length outside 22..kMaxEntryLength, a folder flag other than 0 or 1, a name without its
// terminator inside the entry, an entry length other than its fields take,
// id 0 or an id seen before, a parent that is not 0 and not an earlier
// folder, and an unsafe name.
class DirectoryParser {
public:
    explicit DirectoryParser(uint64_t directorySize) : remaining_(directorySize) {}

    // The entries completed by this piece, in order.
    std::vector<DirectoryEntry> Feed(std::span<const uint8_t> piece);

private:
    DirectoryEntry ParseEntry(std::span<const uint8_t> entry);

    uint64_t remaining_;  // directory bytes not yet fed
    Bytes pending_;       // bytes of an entry not yet complete
    qxv::container::DirectoryIds ids_;
};

}  // namespace QVTRLibV1
