#pragma once
// A genuine current-format container taken apart, and put together again with
// changes. With the data key fixed, a changed directory or data record can be
// enciphered again, so the damage reaches past the digest and the key records.
#include <functional>
#include <vector>

#include "tests/engine_v2/engine_fixture.h"
#include "tests/support/hostile_sandbox.h"

namespace QVTRLibV2::e2e {

inline const CipherParameters kHostileParameters{16, 16, 2, 2};  // AES-128

// A genuine container of d/a.txt, d/b.txt and t.txt (ids 1 to 4), decoded.
struct Genuine {
    Bytes bytes;
    Decoded decoded;
    uint64_t dataRecordOffset = 0;
    uint64_t dataStart = 0;  // where the first file's data begins
    Bytes key = FixedKey(16);
};

// What to change before the container is assembled again.
struct Changes {
    std::function<void(std::vector<DirectoryEntry>&)> entries = {};      // before the data is laid out
    std::function<void(std::vector<DirectoryEntry>&)> afterLayout = {};  // offsets and sizes that lie
    std::function<void(Bytes&)> directory = {};                          // the plain directory bytes
    std::function<void(DataRecordPlain&)> dataRecord = {};
    std::function<void(const Genuine&, Bytes&)> data = {};  // the data area after the directory
    Bytes beforeData = {};                                  // whole records put before the data record
};

// The genuine container put together again from its parts with the changes
// made; with no changes it is the genuine container byte for byte.
inline Bytes Assemble(const Genuine& g, const Changes& changes, std::vector<DirectoryEntry>* finalEntries = nullptr)
{
    const uint32_t block = kHostileParameters.blockLength;
    std::vector<DirectoryEntry> entries = g.decoded.entries;
    if (changes.entries) changes.entries(entries);
    uint64_t directoryLength = 0;
    for (const DirectoryEntry& e : entries) directoryLength += e.EncodedLength(g.decoded.compressed && e.packedSize);
    const uint64_t dataStart =
        g.decoded.plain.dataAreaOffset + changes.beforeData.size() + PaddedLength(directoryLength, block);
    // A writer gives folders the offset where the next data begins: they move too.
    for (DirectoryEntry& e : entries) e.dataOffset += dataStart - g.dataStart;
    if (changes.afterLayout) changes.afterLayout(entries);

    Bytes directory;
    for (const DirectoryEntry& e : entries) e.AppendEncoded(directory, g.decoded.compressed && e.packedSize);
    if (changes.directory) changes.directory(directory);
    DataRecordPlain plain = g.decoded.plain;
    plain.dataAreaOffset += changes.beforeData.size();
    plain.directoryLength = directory.size();
    plain.dataAreaLength += PaddedLength(directory.size(), block) - (g.dataStart - g.decoded.plain.dataAreaOffset);
    if (changes.dataRecord) changes.dataRecord(plain);
    directory.resize(PaddedLength(directory.size(), block), 0);

    Bytes out(g.bytes.begin(), g.bytes.begin() + static_cast<std::ptrdiff_t>(g.dataRecordOffset));
    out.insert(out.end(), changes.beforeData.begin(), changes.beforeData.end());
    AppendRecord(out, g.decoded.compressed ? TAG_DATA_DEFLATE : TAG_DATA,
                 EncryptDataRecordBlock(plain, g.key, kHostileParameters));
    const Bytes end = EncodeEndRecord();
    out.insert(out.end(), end.begin(), end.end());
    const Bytes cipherDirectory = CryptStream(g.key, kHostileParameters, 0, directory, true);
    out.insert(out.end(), cipherDirectory.begin(), cipherDirectory.end());
    Bytes data(g.bytes.begin() + static_cast<std::ptrdiff_t>(g.dataStart), g.bytes.end());
    if (changes.data) changes.data(g, data);
    out.insert(out.end(), data.begin(), data.end());
    if (finalEntries) *finalEntries = entries;
    return out;
}

// The inputs encrypted under the fixed key into the sandbox's genuine folder, decoded.
inline Genuine MakeGenuine(const qxv::testing::HostileSandbox& sandbox, bool compressed,
                           const std::vector<fs::path>& inputs, size_t entries)
{
    Service service(FixedKey(16));
    const fs::path container = sandbox.Genuine(compressed ? "c.qxv" : "s.qxv");
    EXPECT_EQ(service.Run(EncryptJob(compressed ? u"-p\"pw\" -ecomp" : u"-p\"pw\"", container, inputs)), kOk);
    Genuine g;
    g.bytes = ReadBytes(container);
    g.decoded = Decode(g.bytes, g.key, kHostileParameters);
    EXPECT_EQ(g.decoded.entries.size(), entries);
    g.dataRecordOffset = g.decoded.records.at(g.decoded.records.size() - 2).offset;
    g.dataStart =
        g.decoded.plain.dataAreaOffset + PaddedLength(g.decoded.plain.directoryLength, kHostileParameters.blockLength);
    return g;
}
inline Genuine MakeGenuine(const qxv::testing::HostileSandbox& sandbox, bool compressed)
{
    return MakeGenuine(sandbox, compressed, sandbox.Inputs(), 4);
}

// How the sandbox decrypts with the current library.
inline qxv::testing::Decrypted DecryptCurrent(const fs::path& container, const fs::path& out,
                                              qxv::container::pipeline::ThreadBudget threads)
{
    Service service;
    service.Raw().SetJobThreads(threads);
    const ResultPair result = service.Run(DecryptJob(u"-p\"pw\" -ao1 -edo0", container, out));
    return {result, Narrow(service.ErrorText()), service.Raw().LastUnrestored()};
}

// The most bytes the entries of a name claim.
inline qxv::testing::ClaimedSize ClaimedBy(const std::vector<DirectoryEntry>& entries)
{
    return [entries](const fs::path& name) {
        std::optional<uint64_t> limit;
        for (const DirectoryEntry& e : entries)
            if (e.name == name.u16string()) limit = std::max(limit.value_or(0), e.size);
        return limit;
    };
}

}  // namespace QVTRLibV2::e2e
