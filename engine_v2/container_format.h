#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "container/file_w.h"
#include "container/notifications.h"
#include "container/output_path_rules.h"
#include "crypto/key_wrap.h"
#include "engine_v2/cryptor.h"
#include "engine_v2/dos_time.h"
#include "windows_formats/container_framing.h"

// Byte layout of a version 2 container. Everything is little-endian. Every
// malformation found while reading is thrown by value as UESFile::UESF_FORMAT.
namespace QVTRLibV2 {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kContainerVersion = 2;
using qxv::container::kDataRecordPlainLength;
using qxv::container::kFileHeaderLength;
using qxv::container::kKeyRecordFixedPayload;
using qxv::container::kRecordHeaderLength;

// Top-level records, in the order a writer puts them.
inline constexpr uint16_t TAG_COMMENT = 19;
inline constexpr uint16_t TAG_PASSWORD_KEY = 16;
inline constexpr uint16_t TAG_USER_KEY = 21;
inline constexpr uint16_t TAG_DATA = 18;
inline constexpr uint16_t TAG_DATA_DEFLATE = 20;
// Records of a directory entry.
inline constexpr uint16_t TAG_ENTRY_INFO = 0x1101;
inline constexpr uint16_t TAG_ENTRY_ATTRIBUTES = 0x1102;
inline constexpr uint16_t TAG_ENTRY_PACKED_SIZE = 0x1103;
// Ends both kinds of record list.
inline constexpr uint16_t TAG_END = qxv::container::kTagEnd;

inline constexpr uint32_t kFolderAttribute = 0x10;
inline constexpr uint32_t kEntryAttributeMask = 0x37;  // what the info record keeps

inline constexpr uint32_t kEntryInfoFixedPayload = 56;  // plus the name bytes
inline constexpr uint32_t kEntryAttributesPayload = qxv::container::kAttributeRecordLength;
inline constexpr uint32_t kEntryPackedSizePayload = 8;

// Limits on what a hostile container can make the reader hold. Genuine
// top-level records are a few hundred bytes; a comment is typed by a person;
// a genuine entry is a few hundred bytes even for the longest name.
inline constexpr uint32_t kMaxTopLevelPayloadRead = 1u << 20;
inline constexpr uint64_t kMaxTopLevelBytesRead = 2u << 20;
inline constexpr size_t kMaxTopLevelRecords = 4096;
inline constexpr uint32_t kMaxEntryLength = 1u << 20;

// --- Header and records -----------------------------------------------------

Bytes EncodeFileHeader();
// True for the signature followed by version 2; false for anything shorter.
bool IsVersion2FileHeader(std::span<const uint8_t> header);
// Whether an open file is a version 2 container, from its start.
qxv::container::HeaderMatch ProbeHeader(qxv::container::MFCEx::CFileW& file);

using qxv::container::AppendRecord;
using qxv::container::EncodeEndRecord;
using qxv::container::EncodeRecord;

// UTF-16LE code units, no terminator.
Bytes EncodeCommentPayload(std::u16string_view comment);
// Throws UESF_FORMAT for an odd number of bytes.
std::u16string DecodeCommentPayload(std::span<const uint8_t> payload);

// TAG_PASSWORD_KEY and TAG_USER_KEY, and the plaintext of TAG_DATA / TAG_DATA_DEFLATE.
using qxv::container::DataRecordPlain;
using qxv::container::DecodeKeyRecordPayload;
using qxv::container::EncodeKeyRecordPayload;
using qxv::container::KeyRecord;
using qxv::container::PaddedLength;

// 40 bytes zero-padded to the block length, encrypted in one call under the
// data key with the container's cipher and mode and a zero IV. Throws a
// crypto::_tagENDECRYPTERROR for unsupported parameters or a key of another length.
Bytes EncryptDataRecordBlock(const DataRecordPlain& plain, qxv::crypto::KeyView dataKey,
                             const qxv::crypto::CipherParameters& parameters);
// nullopt for a payload of another size, unsupported parameters, a key of
// another length or a digest that does not match.
std::optional<DataRecordPlain> DecryptDataRecordBlock(std::span<const uint8_t> payload, qxv::crypto::KeyView dataKey,
                                                      const qxv::crypto::CipherParameters& parameters);

// --- Reading the top-level records ------------------------------------------

using TopLevelRecord = qxv::container::RawRecord;
using TopLevelRecords = qxv::container::RecordList;

// Reads the record list from offset 20; the caller has checked the header.
// Throws UESF_FORMAT for a record length under 6 or past the end of the file,
// a TAG_END of another length than 6, no TAG_END before the end of the file,
// or more than the limits above. File failures come as CFileExceptionW.
TopLevelRecords ReadTopLevelRecords(qxv::container::MFCEx::CFileW& file);

// The records a reader acts on, as the Windows program takes them: the first
// comment, every key record (the first that opens is used), the last data
// record. Unknown tags are passed over.
struct ContainerRecords {
    std::optional<std::u16string> comment;
    std::vector<KeyRecord> passwordKeys;  // in file order
    std::vector<KeyRecord> userKeys;      // in file order
    Bytes dataRecordPayload;
    bool compressed = false;  // TAG_DATA_DEFLATE
    uint64_t dataAreaOffset = 0;

    // The first key record in the file: a writer puts password keys before user keys.
    const KeyRecord* FirstKey() const
    {
        return !passwordKeys.empty() ? &passwordKeys.front() : userKeys.empty() ? nullptr : &userKeys.front();
    }
};
// Throws UESF_FORMAT when there is no data record, or the first comment or a
// key record or the last data record does not decode.
ContainerRecords ClassifyTopLevelRecords(const TopLevelRecords& records);

// The first of keys, in file order, with supported parameters that
// wrappingKey opens; dataKey then holds the data key. nullptr when none does.
const KeyRecord* OpenKeyRecord(const std::vector<KeyRecord>& keys, qxv::crypto::KeyView wrappingKey,
                               qxv::crypto::SecretBytes& dataKey);

// --- Directory entries ------------------------------------------------------

struct DirectoryEntry {
    uint64_t id = 0;        // never 0, unique in the container
    uint64_t parentId = 0;  // 0: top level
    uint64_t dataOffset = 0;
    std::u16string name;  // the item's own name, never a path
    uint64_t size = 0;    // 0 for a folder
    DosDateTime creation, lastAccess, lastWrite;
    uint32_t maskedAttributes = 0;  // attributes & 0x37
    std::optional<qxv::container::FileAttributeRecord> attributeData;
    std::optional<uint64_t> packedSize;  // zlib stream length, compressed containers only

    bool IsFolder() const { return (maskedAttributes & kFolderAttribute) != 0; }

    // Encoding always writes the attribute record, and the packed-size record
    // when compressed: both throw std::logic_error when the field it needs is
    // missing, std::length_error for a name too long for the length fields.
    uint32_t EncodedLength(bool compressed) const;
    void AppendEncoded(Bytes& out, bool compressed) const;
};
bool operator==(const DirectoryEntry& a, const DirectoryEntry& b);

// An entry as a writer stores an item: a folder's sizes are 0, the DOS fields
// come from the file times, the attributes are masked for the info record.
DirectoryEntry MakeDirectoryEntry(uint64_t id, uint64_t parentId, uint64_t dataOffset, std::u16string name,
                                  const qxv::container::FileAttributeRecord& attributes);

// The rule every format's names keep (container/output_path_rules.h).
using qxv::container::IsSafeEntryName;

// Parses the decrypted directory as it arrives, in pieces of any size.
//
// Entries are taken from the first directoryLength bytes; bytes fed beyond
// them (the padding to the block length) are ignored. An entry length of 0,
// or fewer than 4 bytes left, ends the directory early (zero padding inside a
// directory length that counted it), and so does an entry longer than what
// remains of the directory. An entry length under 10 or over kMaxEntryLength
// is malformed. Besides the record rules, an entry is refused for: no info
// record, a repeated info/attribute/packed-size record, an info payload other
// than 56 + the name length, an odd name length, an attribute payload other
// than 36, a packed-size payload other than 8, id 0 or an id seen before, a
// parent that is not 0 and not an earlier folder, an unsafe name, a folder
// with a non-zero size or packed size, and an attribute record whose size
// differs from the info record's. Unknown record tags are passed over.
//
// Holds at most one entry plus the current piece, and the ids seen so far.
class DirectoryParser {
public:
    explicit DirectoryParser(uint64_t directoryLength);

    // The entries completed by this piece, in order. Throws UESF_FORMAT;
    // after a throw the parser must not be fed again.
    std::vector<DirectoryEntry> Feed(std::span<const uint8_t> piece);
    // After the last piece: throws UESF_FORMAT when the directory ended inside
    // an entry (or before the directory length when no end was seen).
    void Finish() const;

private:
    DirectoryEntry ParseEntry(std::span<const uint8_t> body);

    uint64_t directoryLength_;
    uint64_t position_ = 0;  // directory bytes consumed
    bool ended_ = false;
    uint8_t lengthField_[4] = {};
    size_t lengthFieldFilled_ = 0;
    uint32_t entryLength_ = 0;  // 0 while the length field is being read
    Bytes entry_;               // the current entry after its length field
    qxv::container::DirectoryIds ids_;
};

// The whole directory at once; Feed and Finish in one.
std::vector<DirectoryEntry> ParseDirectory(std::span<const uint8_t> decrypted, uint64_t directoryLength);

}  // namespace QVTRLibV2
