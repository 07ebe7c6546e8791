#pragma once
// A genuine legacy container of the hostile sandbox's tree taken apart, and put
// together again with changes. With the data key fixed, a changed directory or
// data record can be enciphered again, so the damage reaches past the digest.
#include <functional>
#include <vector>

#include "engine_v1/container_format.h"
#include "tests/engine_v1/legacy_fixture.h"
#include "tests/support/hostile_sandbox.h"

namespace QVTRLibV1::test {

// A genuine container of d/a.txt, d/b.txt and t.txt (ids 1 to 4), taken apart.
struct Genuine {
    Bytes bytes;
    std::vector<DirectoryEntry> entries;
    DataRecordPlain plain;
    uint64_t keyRecordOffset = 0;
    uint64_t dataRecordOffset = 0;
    uint64_t dataStart = 0;  // where the first file's data begins
};

// What to change before the container is put together again.
struct Changes {
    std::function<void(std::vector<DirectoryEntry>&)> entries = {};      // before the data is laid out
    std::function<void(std::vector<DirectoryEntry>&)> afterLayout = {};  // positions and sizes that lie
    std::function<void(Bytes&)> directory = {};                          // the plain directory bytes
    std::function<void(DataRecordPlain&)> dataRecord = {};
    Bytes beforeKey = {};   // whole records put before the key record
    Bytes beforeData = {};  // whole records put before the data record
};

inline Bytes Record(uint16_t tag, const Bytes& payload)
{
    Bytes out;
    AppendRecord(out, tag, payload);
    return out;
}

// The genuine container rebuilt from its parts with the changes made; with no
// changes it is the genuine container byte for byte.
inline Bytes Assemble(const Genuine& g, const Changes& c, std::vector<DirectoryEntry>* finalEntries = nullptr)
{
    std::vector<DirectoryEntry> entries = g.entries;
    if (c.entries) c.entries(entries);
    Bytes directory;
    for (const DirectoryEntry& e : entries) e.AppendEncoded(directory);
    const uint64_t inserted = c.beforeKey.size() + c.beforeData.size();
    const uint64_t dataOffset = g.plain.dataAreaOffset + inserted;
    const uint64_t dataStart = dataOffset + PaddedLength(directory.size());
    for (DirectoryEntry& e : entries)
        if (!e.isFolder && e.Size() > 0) e.dataPosition += dataStart - g.dataStart;
    if (c.afterLayout) c.afterLayout(entries);
    directory.clear();
    for (const DirectoryEntry& e : entries) e.AppendEncoded(directory);
    if (c.directory) c.directory(directory);

    DataRecordPlain plain{
        dataOffset, g.plain.dataAreaLength - (g.dataStart - g.plain.dataAreaOffset) + PaddedLength(directory.size()),
        directory.size()};
    if (c.dataRecord) c.dataRecord(plain);
    directory.resize(PaddedLength(directory.size()), 0);

    const auto at = [&](uint64_t offset) { return g.bytes.begin() + static_cast<std::ptrdiff_t>(offset); };
    Bytes out(at(0), at(g.keyRecordOffset));
    out.insert(out.end(), c.beforeKey.begin(), c.beforeKey.end());
    out.insert(out.end(), at(g.keyRecordOffset), at(g.dataRecordOffset));
    out.insert(out.end(), c.beforeData.begin(), c.beforeData.end());
    AppendRecord(out, TAG_DATA, EncryptDataRecord(plain, FixedKey()));
    AppendRecord(out, TAG_END, {});
    const Bytes cipherDirectory = CryptStream(FixedKey(), 0, directory, true);
    out.insert(out.end(), cipherDirectory.begin(), cipherDirectory.end());
    out.insert(out.end(), at(g.dataStart), g.bytes.end());
    if (finalEntries) *finalEntries = entries;
    return out;
}

// The sandbox's inputs encrypted under the fixed key (comment "note") and taken apart.
inline Genuine MakeGenuine(const qxv::testing::HostileSandbox& sandbox)
{
    Genuine g;
    Service service(FixedKey());
    const fs::path container = sandbox.Genuine("g.lock");
    EXPECT_EQ(service.Run(EncryptJob("-p\"pw\" -c\"note\"", container, sandbox.Inputs())), kOk);
    g.bytes = ReadBytes(container);
    const auto records = RawRecords(g.bytes);  // comment, key, data, end
    EXPECT_EQ(records.size(), 4u);
    if (records.size() != 4) return g;
    g.keyRecordOffset = records[1].offset;
    g.dataRecordOffset = records[2].offset;
    g.plain = DecryptDataRecord(records[2].payload, FixedKey());
    g.dataStart = g.plain.dataAreaOffset + PaddedLength(g.plain.directoryLength);
    const Bytes directory =
        CryptStream(FixedKey(), 0, Slice(g.bytes, g.plain.dataAreaOffset, g.dataStart - g.plain.dataAreaOffset), false);
    g.entries = DirectoryParser(g.plain.directoryLength).Feed(directory);
    EXPECT_EQ(g.entries.size(), 4u);
    EXPECT_EQ(Assemble(g, {}), g.bytes);
    return g;
}

// How the sandbox decrypts with the legacy library.
inline qxv::testing::Decrypted DecryptLegacy(const fs::path& container, const fs::path& out,
                                             qxv::container::pipeline::ThreadBudget threads)
{
    Service service;
    service.Raw().SetJobThreads(threads);
    const ResultPair result = service.Run(DecryptJob("-p\"pw\" -ao1 -edo0", container, out));
    return {result, service.ErrorText(), service.Raw().LastUnrestored()};
}

// The most bytes the entries of a name claim.
inline qxv::testing::ClaimedSize ClaimedBy(const std::vector<DirectoryEntry>& entries)
{
    return [entries](const fs::path& name) {
        std::optional<uint64_t> limit;
        for (const DirectoryEntry& e : entries)
            if (e.name == Cp932(name)) limit = std::max(limit.value_or(0), e.Size());
        return limit;
    };
}

}  // namespace QVTRLibV1::test
