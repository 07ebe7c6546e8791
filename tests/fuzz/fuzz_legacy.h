#pragma once
// Shared by the legacy harness and the seed maker: how a fuzz input (u32
// directory length, then the plain data area) becomes a legacy container that
// opens with the password "pw" and a fixed data key.
#include <algorithm>
#include <cstdint>
#include <span>

#include "container/engine_failures.h"
#include "engine_v1/container_format.h"

namespace qxv::fuzz::legacy {

using QVTRLibV1::Bytes;

inline constexpr char kPassword[] = "pw";

inline Bytes FixedDataKey()
{
    Bytes key(QVTRLibV1::kKeyLength);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x31 + 7 * i);
    return key;
}

// Keyed once a process: only the stream's IV changes from call to call.
inline void Encipher(uint64_t id, uint8_t* data, uint64_t length)
{
    static qxv::crypto::UCryptor cryptor;
    static bool keyed = false;
    if (!keyed) {
        QVTRLibV1::MakeStreamCryptor(cryptor, FixedDataKey(), id);
        keyed = true;
    }
    qxv::container::SetStreamId(cryptor, id, QVTRLibV1::kBlockLength);
    cryptor.Encrypt(data, data, length, true);
}

// Header, empty comment, password key record, data record and end record;
// the first three are made once a process.
inline Bytes RecordsPart(const QVTRLibV1::DataRecordPlain& plain)
{
    using namespace QVTRLibV1;
    qxv::crypto::SecretBytes key(FixedDataKey());
    static const Bytes keyPart = [&key] {
        const auto passwordKey = qxv::crypto::PasswordKeyFromBytes(kPassword);
        Bytes out = EncodeFileHeader();
        AppendRecord(out, TAG_COMMENT, {});
        AppendRecord(
            out, TAG_PASSWORD_KEY,
            EncodeKeyRecordPayload({kCipherParameters, qxv::crypto::WrapDataKey(passwordKey, kCipherParameters, key)}));
        return out;
    }();
    Bytes out = keyPart;
    AppendRecord(out, TAG_DATA, EncryptDataRecord(plain, key));
    AppendRecord(out, TAG_END, {});
    return out;
}

inline uint64_t DataAreaOffset()
{
    static const uint64_t offset = RecordsPart({}).size();
    return offset;
}

// The directory length is taken modulo what the area can hold, so most inputs
// get past the data record; every file entry that parses has its range
// enciphered under its own id, as the writer does.
inline Bytes BuildContainer(uint32_t directoryLengthClaim, std::span<const uint8_t> area)
{
    using namespace QVTRLibV1;
    Bytes plainArea(area.begin(), area.end());
    plainArea.resize(PaddedLength(plainArea.size()), 0);
    const uint64_t directoryLength = directoryLengthClaim % (plainArea.size() + 64);
    const uint64_t start = DataAreaOffset();
    Bytes out = RecordsPart({start, plainArea.size(), directoryLength});

    const uint64_t directoryEnd = std::min<uint64_t>(PaddedLength(directoryLength), plainArea.size());
    Bytes cipherArea = plainArea;
    if (directoryEnd > 0) Encipher(0, cipherArea.data(), directoryEnd);
    try {
        DirectoryParser parser(directoryLength);
        for (const DirectoryEntry& entry : parser.Feed(std::span(plainArea).first(directoryEnd))) {
            if (entry.isFolder || entry.dataPosition < start + directoryEnd) continue;
            const uint64_t at = entry.dataPosition - start;
            if (at >= plainArea.size()) continue;
            const uint64_t length = std::min<uint64_t>(PaddedLength(entry.Size()), plainArea.size() - at);
            std::copy_n(plainArea.begin() + static_cast<std::ptrdiff_t>(at), length,
                        cipherArea.begin() + static_cast<std::ptrdiff_t>(at));
            Encipher(entry.id, cipherArea.data() + at, length - length % kBlockLength);
        }
    } catch (qxv::container::UESFile::_tagEroor) {
        // A directory the reader will refuse: its files need no cipher.
    }
    out.insert(out.end(), cipherArea.begin(), cipherArea.end());
    return out;
}

}  // namespace qxv::fuzz::legacy
