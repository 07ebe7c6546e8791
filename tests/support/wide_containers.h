#pragma once
// Containers of many empty files in one folder, put together in memory from
// each format's parts: a tree of any size without a disk's worth of files,
// for what reading it costs.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "crypto/key_wrap.h"
#include "crypto/sodium.h"
#include "engine_v1/container_format.h"
#include "engine_v2/container_format.h"
#include "engine_v2/stream_cipher.h"
#include "engine_v3/container_format.h"
#include "tests/support/container_files.h"

namespace qxv::testing {

// A modern container of empty files in one folder, made in memory under a
// user key: no Argon2id to outweigh what reading it holds.
inline void WriteModernContainer(const std::filesystem::path& path, size_t files, const std::vector<uint8_t>& userKey)
{
    using namespace engine_v3;
    std::array<uint8_t, kSaltLength> salt{};
    crypto::SecretBytes dataKey(kKeyLength);
    crypto::sodium::RandomBytes(std::span(dataKey.data(), dataKey.size()));
    std::vector<NewWrap> wraps;
    wraps.push_back({WrapKind::kKey, KeyWrapKey(userKey, salt)});
    const Header header = MakeHeader(kWriterMinimumCost, salt, "", wraps, dataKey.View());
    std::vector<ContainerItem> items(files + 1);
    items[0].entry.folder = true;
    items[0].entry.name = "d";
    for (size_t i = 1; i <= files; ++i) {
        items[i].entry.parent = 1;
        items[i].entry.name = "file-number-" + std::to_string(i);
    }
    WriteBytes(path, WriteContainerImage(header, dataKey.View(), std::move(items)));
}

// A current-format container of empty files in one folder, put together
// from the format's parts under a user key.
inline void WriteCurrentContainer(const std::filesystem::path& path, size_t files, const std::vector<uint8_t>& userKey)
{
    using namespace QVTRLibV2;
    const crypto::CipherParameters parameters{16, 16, 2, 2};  // AES-128-CBC, under a 16-byte user key
    crypto::SecretBytes dataKey;
    Bytes out = EncodeFileHeader();
    AppendRecord(out, TAG_USER_KEY,
                 EncodeKeyRecordPayload({parameters, crypto::WrapDataKey(userKey, parameters, dataKey)}));
    const uint64_t dataAreaOffset =
        out.size() + 2 * kRecordHeaderLength + EncryptDataRecordBlock({}, dataKey.View(), parameters).size();
    std::vector<DirectoryEntry> entries;
    container::FileAttributeRecord attributes;
    attributes.attributes = kFolderAttribute;
    entries.push_back(MakeDirectoryEntry(1, 0, 0, u"d", attributes));
    attributes.attributes = 0x20;
    for (size_t i = 1; i <= files; ++i)
        entries.push_back(MakeDirectoryEntry(
            i + 1, 1, 0, u"file-number-" + std::filesystem::path(std::to_string(i)).u16string(), attributes));
    uint64_t directoryLength = 0;
    for (const DirectoryEntry& entry : entries) directoryLength += entry.EncodedLength(false);
    const uint64_t paddedLength = PaddedLength(directoryLength, parameters.blockLength);
    Bytes directory;
    directory.reserve(paddedLength);  // each entry would make room for itself alone
    for (DirectoryEntry& entry : entries) {
        entry.dataOffset = dataAreaOffset + paddedLength;  // where data would begin: every file is empty
        entry.AppendEncoded(directory, false);
    }
    directory.resize(paddedLength);
    AppendRecord(out, TAG_DATA,
                 EncryptDataRecordBlock({dataAreaOffset, paddedLength, directoryLength}, dataKey.View(), parameters));
    const Bytes end = EncodeEndRecord();
    out.insert(out.end(), end.begin(), end.end());
    crypto::UCryptor cryptor;
    MakeStreamCryptor(cryptor, dataKey.View(), parameters, 0);
    cryptor.Encrypt(directory.data(), directory.data(), directory.size(), true);
    out.insert(out.end(), directory.begin(), directory.end());
    WriteBytes(path, out);
}

// A legacy container of empty files in one folder, put together from the
// format's parts under the password "pw".
inline void WriteLegacyContainer(const std::filesystem::path& path, size_t files)
{
    using namespace QVTRLibV1;
    crypto::SecretBytes dataKey;
    Bytes out = EncodeFileHeader();
    AppendRecord(
        out, TAG_PASSWORD_KEY,
        EncodeKeyRecordPayload({kCipherParameters, crypto::WrapDataKey(crypto::PasswordKeyFromBytes("pw").View(),
                                                                       kCipherParameters, dataKey)}));
    const uint64_t dataAreaOffset = out.size() + 2 * kRecordHeaderLength + EncryptDataRecord({}, dataKey.View()).size();
    Bytes directory;
    DirectoryEntry entry;
    entry.id = 1;
    entry.isFolder = true;
    entry.name = "d";
    entry.AppendEncoded(directory);
    entry.isFolder = false;
    entry.parentId = 1;
    entry.attributes.attributes = 0x20;
    for (size_t i = 1; i <= files; ++i) {
        entry.id = i + 1;
        entry.name = "file-number-" + std::to_string(i);
        entry.AppendEncoded(directory);
    }
    const uint64_t directoryLength = directory.size();
    directory.resize(PaddedLength(directoryLength));
    AppendRecord(out, TAG_DATA, EncryptDataRecord({dataAreaOffset, directory.size(), directoryLength}, dataKey.View()));
    const Bytes end = qxv::container::EncodeEndRecord();
    out.insert(out.end(), end.begin(), end.end());
    crypto::UCryptor cryptor;
    MakeStreamCryptor(cryptor, dataKey.View(), 0);
    cryptor.Encrypt(directory.data(), directory.data(), directory.size(), true);
    out.insert(out.end(), directory.begin(), directory.end());
    WriteBytes(path, out);
}

// The three formats' wide containers with what opens each in qxvtr: the
// legacy format the password "pw" in the file pw, the others a user key.
struct WideContainerFormat {
    const char* name;
    std::function<void(const std::filesystem::path&, size_t files)> write;
    std::vector<std::string> key;  // qxvtr's options
};
inline const std::vector<std::string> kWideUserKeyOption{"--user-key", std::string(32, '5')};
inline std::vector<WideContainerFormat> WideContainerFormats()
{
    static const std::vector<uint8_t> userKey(16, 0x55);
    return {
        {"legacy", WriteLegacyContainer, {"--password-file", "pw"}},
        {"current",
         [](const std::filesystem::path& path, size_t files) { WriteCurrentContainer(path, files, userKey); },
         kWideUserKeyOption},
        {"modern", [](const std::filesystem::path& path, size_t files) { WriteModernContainer(path, files, userKey); },
         kWideUserKeyOption},
    };
}

// Runs write in a process of its own: a child's peak memory counts what the
// process it was forked from held, and a test that made a large container
// would hold that long after. False when write failed.
inline bool WrittenApart(const std::function<void()>& write)
{
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            write();
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qxv::testing
