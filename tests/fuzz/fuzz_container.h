#pragma once
// Shared by the decryption harness and the seed maker: how a fuzz input
// (flag byte, directory length, plaintext data area) becomes a container that
// opens with the password "pw" and a fixed data key.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "container/engine_failures.h"
#include "crypto/cryptor.h"
#include "crypto/key_wrap.h"
#include "engine_v2/container_format.h"
#include "engine_v2/stream_cipher.h"
#include "fuzz_support.h"

namespace qxv::fuzz {

using QVTRLibV2::Bytes;
using qxv::crypto::CipherParameters;

inline constexpr char16_t kPassword[] = u"pw";
inline constexpr size_t kInputHeaderLength = 5;  // flag byte, u32 directory length

// Flag byte: bit 0 compressed, the rest picks the cipher.
inline const CipherParameters kFuzzCiphers[] = {
    {32, 16, 2, 2},  // AES-256
    {16, 16, 2, 2},  // AES-128
    {56, 8, 4, 2},   // Blowfish-448
    {16, 8, 4, 2},   // Blowfish-128
    {16, 16, 6, 2},  // Camellia-128
    {32, 16, 6, 2},  // Camellia-256
};
inline constexpr size_t kFuzzCipherCount = sizeof kFuzzCiphers / sizeof kFuzzCiphers[0];

inline const CipherParameters& CipherOfFlag(uint8_t flag) { return kFuzzCiphers[(flag >> 1) % kFuzzCipherCount]; }
inline bool CompressedOfFlag(uint8_t flag) { return (flag & 1) != 0; }
inline uint8_t FlagOf(size_t cipherIndex, bool compressed)
{
    return static_cast<uint8_t>(cipherIndex << 1 | (compressed ? 1 : 0));
}

inline Bytes FixedDataKey(size_t length)
{
    Bytes key(length);
    for (size_t i = 0; i < length; ++i) key[i] = static_cast<uint8_t>(0x31 + 7 * i);
    return key;
}

inline void CryptRange(const Bytes& key, const CipherParameters& parameters, uint64_t iv, const uint8_t* in,
                       uint8_t* out, size_t length, bool encrypt)
{
    qxv::crypto::UCryptor cryptor;
    QVTRLibV2::MakeStreamCryptor(cryptor, key, parameters, iv);
    if (encrypt) cryptor.Encrypt(in, out, length, true);
    else cryptor.Decrypt(in, out, length, true);
}

// The fuzz ciphers keyed once a process with their fixed data keys: a key
// schedule (Blowfish's above all) costs more than most inputs.
inline void EncryptStream(size_t cipherIndex, uint64_t id, const uint8_t* in, uint8_t* out, size_t length)
{
    static qxv::crypto::UCryptor cryptors[kFuzzCipherCount];
    static bool keyed[kFuzzCipherCount] = {};
    const CipherParameters& parameters = kFuzzCiphers[cipherIndex];
    qxv::crypto::UCryptor& cryptor = cryptors[cipherIndex];
    if (!keyed[cipherIndex]) {
        QVTRLibV2::MakeStreamCryptor(cryptor, FixedDataKey(parameters.keyLength), parameters, id);
        keyed[cipherIndex] = true;
    }
    qxv::container::SetStreamId(cryptor, id, parameters.blockLength);
    cryptor.Encrypt(in, out, length, true);
}

// Header, password key record, data record, end record: everything before
// the data area. The first two are made once a process for each cipher.
inline Bytes RecordsPart(size_t cipherIndex, bool compressed, const QVTRLibV2::DataRecordPlain& plain)
{
    using namespace QVTRLibV2;
    static Bytes keyParts[kFuzzCipherCount];
    const CipherParameters& parameters = kFuzzCiphers[cipherIndex];
    qxv::crypto::SecretBytes key(FixedDataKey(parameters.keyLength));
    Bytes& keyPart = keyParts[cipherIndex];
    if (keyPart.empty()) {
        const Bytes keyBlock = qxv::crypto::WrapDataKey(qxv::crypto::PasswordKey(kPassword), parameters, key);
        keyPart = EncodeFileHeader();
        AppendRecord(keyPart, TAG_PASSWORD_KEY, EncodeKeyRecordPayload({parameters, keyBlock}));
    }
    Bytes out = keyPart;
    AppendRecord(out, compressed ? TAG_DATA_DEFLATE : TAG_DATA, EncryptDataRecordBlock(plain, key, parameters));
    const Bytes end = EncodeEndRecord();
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// The same for every flag: worked out once a process.
inline uint64_t DataAreaOffset(uint8_t flag)
{
    static uint64_t offsets[2 * kFuzzCipherCount] = {};
    const size_t cipherIndex = (flag >> 1) % kFuzzCipherCount;
    const size_t slot = cipherIndex * 2 + (flag & 1);
    if (offsets[slot] == 0) offsets[slot] = RecordsPart(cipherIndex, CompressedOfFlag(flag), {}).size();
    return offsets[slot];
}

inline uint64_t StoredLength(const QVTRLibV2::DirectoryEntry& entry, bool compressed, uint32_t block)
{
    if (entry.IsFolder()) return 0;
    return QVTRLibV2::PaddedLength(compressed ? entry.packedSize.value_or(0) : entry.size, block);
}

struct BuiltContainer {
    Bytes bytes;
    uint64_t areaOffset = 0;
    std::vector<QVTRLibV2::DirectoryEntry> entries;  // empty when the directory does not parse
    bool directoryParses = false;
    // Entries whose data range was encrypted and overlaps no other: their output is checkable.
    std::vector<bool> dataIsExact;
    Bytes plainArea;  // zero-extended to the padded directory
};

inline BuiltContainer BuildContainer(const uint8_t* data, size_t size)
{
    using namespace QVTRLibV2;
    BuiltContainer built;
    const uint8_t flag = size > 0 ? data[0] : 0;
    const size_t cipherIndex = (flag >> 1) % kFuzzCipherCount;
    const CipherParameters& parameters = CipherOfFlag(flag);
    const bool compressed = CompressedOfFlag(flag);
    const uint32_t block = parameters.blockLength;

    uint64_t directoryLength = 0;
    for (size_t i = 0; i < 4 && 1 + i < size; ++i) directoryLength |= static_cast<uint64_t>(data[1 + i]) << (8 * i);
    const size_t rest = size > kInputHeaderLength ? size - kInputHeaderLength : 0;
    directoryLength = std::min<uint64_t>(directoryLength, rest);
    built.plainArea.assign(data + (size - rest), data + size);
    const uint64_t paddedDirectory = PaddedLength(directoryLength, block);
    if (built.plainArea.size() < paddedDirectory) built.plainArea.resize(paddedDirectory, 0);
    const Bytes& plain = built.plainArea;
    Bytes area = plain;

    built.areaOffset = DataAreaOffset(flag);
    if (paddedDirectory > 0) EncryptStream(cipherIndex, 0, plain.data(), area.data(), paddedDirectory);

    try {
        built.entries = ParseDirectory(std::span<const uint8_t>(plain.data(), paddedDirectory), directoryLength);
        built.directoryParses = true;
    } catch (qxv::container::UESFile::_tagEroor) {
    }
    // Give every file whose range lies in the area after the directory real ciphertext.
    std::vector<uint8_t> cover(area.size(), 0);
    std::vector<bool> encrypted(built.entries.size(), false);
    for (size_t i = 0; i < built.entries.size(); ++i) {
        const DirectoryEntry& entry = built.entries[i];
        const uint64_t stored = StoredLength(entry, compressed, block);
        if (stored == 0 || entry.dataOffset < built.areaOffset + paddedDirectory) continue;
        const uint64_t start = entry.dataOffset - built.areaOffset;
        if (start > area.size() || stored > area.size() - start) continue;
        EncryptStream(cipherIndex, entry.id, plain.data() + start, area.data() + start, stored);
        encrypted[i] = true;
        for (uint64_t j = start; j < start + stored; ++j) cover[j] = static_cast<uint8_t>(std::min(cover[j] + 1, 2));
    }
    built.dataIsExact.assign(built.entries.size(), false);
    for (size_t i = 0; i < built.entries.size(); ++i) {
        if (!encrypted[i]) continue;
        const uint64_t start = built.entries[i].dataOffset - built.areaOffset;
        const uint64_t stored = StoredLength(built.entries[i], compressed, block);
        built.dataIsExact[i] =
            std::all_of(cover.begin() + static_cast<std::ptrdiff_t>(start),
                        cover.begin() + static_cast<std::ptrdiff_t>(start + stored), [](uint8_t c) { return c == 1; });
    }

    const DataRecordPlain record{built.areaOffset, area.size(), directoryLength};
    built.bytes = RecordsPart(cipherIndex, compressed, record);
    built.bytes.insert(built.bytes.end(), area.begin(), area.end());
    return built;
}

}  // namespace qxv::fuzz
