#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "container/engine_interface.h"
#include "container/file_w.h"
#include "container/notifications.h"
#include "crypto/cryptor.h"
#include "crypto/key_wrap.h"

// What both container formats share below their directories: the file
// header, the record framing, the key record and the data record. Every
// malformation found while reading is thrown as UESFile::UESF_FORMAT.
namespace qxv::container {

using Bytes = std::vector<uint8_t>;

inline constexpr char kContainerSignature[16] = {'O', 'r', 'v', 'a', 'n', ' ', 'V', 'a',
                                                 'u', 'l', 't', 'i', 'n', 'e', ' ', ' '};
inline constexpr uint64_t kFileHeaderLength = 20;   // signature and version
inline constexpr uint32_t kRecordHeaderLength = 6;  // u32 length (header included), u16 tag
inline constexpr uint16_t kTagEnd = 0xFFFF;
inline constexpr uint32_t kKeyRecordFixedPayload = 16;
inline constexpr uint32_t kDataRecordPlainLength = 40;

// Little-endian numbers.
void AppendLe16(Bytes& out, uint16_t value);
void AppendLe32(Bytes& out, uint32_t value);
void AppendLe64(Bytes& out, uint64_t value);
uint16_t ReadLe16(const uint8_t* p);
uint32_t ReadLe32(const uint8_t* p);
uint64_t ReadLe64(const uint8_t* p);

// A file attribute record as both formats store it, the times as FILETIME:
// what is below 100 ns is not kept.
inline constexpr uint32_t kAttributeRecordLength = 36;
void AppendAttributeRecord(Bytes& out, const FileAttributeRecord& record);
FileAttributeRecord ReadAttributeRecord(const uint8_t* p);

// length rounded up to a multiple of blockLength (which must not be 0).
uint64_t PaddedLength(uint64_t length, uint32_t blockLength);

Bytes EncodeFileHeader(uint32_t version);
// The version after the signature; nothing for anything else or anything shorter.
std::optional<uint32_t> FileHeaderVersion(std::span<const uint8_t> header);
// True for the signature followed by this version.
bool IsFileHeader(std::span<const uint8_t> header, uint32_t version);
// The header at the start of an open file, as a reader of this version sees it.
HeaderMatch MatchFileHeader(MFCEx::CFileW& file, uint32_t version);

// Length field, tag, payload. Throws std::length_error for a payload whose
// record length would not fit 32 bits.
void AppendRecord(Bytes& out, uint16_t tag, std::span<const uint8_t> payload);
Bytes EncodeRecord(uint16_t tag, std::span<const uint8_t> payload);
Bytes EncodeEndRecord();

// A key record: the cipher parameters, then the wrapped data key.
struct KeyRecord {
    crypto::CipherParameters parameters;
    Bytes keyBlock;
    friend bool operator==(const KeyRecord&, const KeyRecord&) = default;
};
Bytes EncodeKeyRecordPayload(const KeyRecord& record);
// Throws UESF_FORMAT for a payload under 16 bytes. The parameters are taken
// as stored: whether they are supported is the caller's question.
KeyRecord DecodeKeyRecordPayload(std::span<const uint8_t> payload);

// The plaintext of the data record; its MD5 is added on encryption.
struct DataRecordPlain {
    uint64_t dataAreaOffset = 0;  // absolute
    uint64_t dataAreaLength = 0;
    uint64_t directoryLength = 0;  // before padding
    friend bool operator==(const DataRecordPlain&, const DataRecordPlain&) = default;
};

// Which cipher parameters a format accepts for its data.
using CipherAcceptance = bool (*)(const crypto::CipherParameters&);

// 40 bytes zero-padded to the block length, encrypted in one call under the
// data key with the container's cipher and mode and a zero IV. Throws a
// crypto::_tagENDECRYPTERROR for parameters not accepted or a key of another length.
Bytes EncryptDataRecordBlock(const DataRecordPlain& plain, crypto::KeyView dataKey,
                             const crypto::CipherParameters& parameters, CipherAcceptance accepted);
// nullopt for a payload of another size, parameters not accepted, a key of
// another length or a digest that does not match.
std::optional<DataRecordPlain> DecryptDataRecordBlock(std::span<const uint8_t> payload, crypto::KeyView dataKey,
                                                      const crypto::CipherParameters& parameters,
                                                      CipherAcceptance accepted);

struct RecordListLimits {
    uint32_t maxPayloadRead = 1u << 20;  // one record read into memory
    uint64_t maxBytesRead = 2u << 20;    // all of them
    size_t maxRecords = 4096;
};

struct RawRecord {
    uint16_t tag = 0;
    uint64_t offset = 0;  // of the length field
    uint32_t length = 0;  // the whole record
    Bytes payload;        // empty for a tag that is passed over unread
};

struct RecordList {
    std::vector<RawRecord> records;  // without the end record
    uint64_t endOffset = 0;          // just past the end record
};

// Reads the record list from offset 20 (the caller has checked the header).
// Payloads of the tags readTag accepts are read, others passed over by
// seeking. Throws UESF_FORMAT for a record length under 6 or past the end of
// the file, an end record of another length than 6, no end record before the
// end of the file, or more than the limits. File failures come as CFileExceptionW.
RecordList ReadRecordList(MFCEx::CFileW& file, bool (*readTag)(uint16_t), const RecordListLimits& limits = {});

// A library's CreateCryptor: each admits its own cipher ids.
using CreateCryptorFunction = void (*)(int32_t cipherId, int32_t modeId, crypto::UCryptor& cryptor);

// A fresh cryptor of the container's cipher under the data key, with the IV a
// stream gets: zero for the directory, the entry id (little-endian,
// zero-extended to the block) for a file's data.
void MakeStreamCryptor(crypto::UCryptor& cryptor, crypto::KeyView dataKey, const crypto::CipherParameters& parameters,
                       uint64_t entryId, CreateCryptorFunction create);
// Points a keyed stream cryptor at another stream of the same container: the
// key stays, the IV becomes that stream's. A tree of many small files then
// pays for one key schedule instead of one per file.
void SetStreamId(crypto::UCryptor& cryptor, uint64_t entryId, uint32_t blockLength);
// That IV: the id's bytes, low first, then zeros to kMaxBlockLength.
std::array<uint8_t, crypto::kMaxBlockLength> StreamIv(uint64_t entryId);

// Opens a container for reading, writing denied to others, and checks that it
// is a regular file whose header carries this version (else UESF_FORMAT).
// Returns the file's length.
uint64_t OpenContainerForReading(MFCEx::CFileW& file, const std::u16string& path, uint32_t version);
// Reads the header of an open file again from its start: true for the
// signature with this version, false for another one. Throws UESF_FORMAT for
// a file shorter than a header.
bool RereadFileHeader(MFCEx::CFileW& file, uint32_t version);

// The ids a directory has given its entries so far, and which of them are
// folders: each id once, a parent an earlier folder. Writers count ids up
// from 1, which costs a bit an entry here; ids in any other order are kept
// in an ordered map, which chosen ids cannot degrade.
class DirectoryIds {
public:
    bool Contains(uint64_t id) const { return InCount(id) || others_.contains(id); }
    bool IsFolder(uint64_t id) const
    {
        if (InCount(id)) return counted_[static_cast<size_t>(id - 1)];
        const auto other = others_.find(id);
        return other != others_.end() && other->second;
    }
    // An id not given before.
    void Add(uint64_t id, bool folder)
    {
        if (id == counted_.size() + 1 && !others_.contains(id)) counted_.push_back(folder);
        else others_.emplace(id, folder);
    }

private:
    bool InCount(uint64_t id) const { return id != 0 && id <= counted_.size(); }

    std::vector<bool> counted_;        // ids 1, 2, ... as they came: whether each is a folder
    std::map<uint64_t, bool> others_;  // the rest: id -> folder
};

// The stored bytes of one entry: offset and length in the container.
struct StoredRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};
// Honest writers give every entry bytes of its own; entries that share bytes
// would let a small container claim any amount of output. Throws UESF_FORMAT
// when two ranges overlap; empty ranges take no bytes.
void RefuseSharedRanges(std::vector<StoredRange> ranges);
// Honest writers also store each entry's bytes right after the one before
// it, in directory order, from the end of the directory to the end of the
// file. The index of the first range out of place; ranges.size() when only
// the file's end is not where the last range ends; nullopt when all is in place.
std::optional<size_t> FirstMisplacedRange(uint64_t start, std::span<const StoredRange> ranges, uint64_t fileLength);
// A container cut short keeps its directory and the entries before the cut.
// Data past the end of the file is such a cut only when the ranges lie as an
// honest writer puts them, each right after the one before from start (empty
// ones anywhere); then the indices of those that do not fit in the file are
// returned, the entries the cut took. Any other range past the end is a lie:
// UESF_FORMAT. Lengths up to kMostStoredLength are taken, so no sum wraps.
inline constexpr uint64_t kMostStoredLength = uint64_t{1} << 62;
std::vector<size_t> RangesCutShort(uint64_t start, std::span<const StoredRange> ranges, uint64_t fileLength);

}  // namespace qxv::container
