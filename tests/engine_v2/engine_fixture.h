#pragma once
// Shared pieces of the end-to-end engine tests: temporary folders, job
// strings, a service with a fixed data key, a window that answers
// notifications, and an independent reading of a container's bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/cryptor.h"
#include "crypto/key_wrap.h"
#include "engine_v2/container_format.h"
#include "engine_v2/library.h"
#include "jobservice/job_service.h"
#include "platform/file_time.h"
#include "platform/window.h"
#include "tests/support/container_files.h"
#include "tests/support/job_threads.h"
#include "tests/support/temp_folder.h"
#include "tests/support/window_thread.h"

namespace QVTRLibV2::e2e {

namespace fs = std::filesystem;
// Files, folders and raw records, shared with the other format's tests.
using namespace qxv::testing;
using qxv::crypto::CipherParameters;
using qxv::jobservice::JobServiceW;
using qxv::jobservice::ResultPair;

// For failure messages.
inline std::string Narrow(const std::u16string& text) { return fs::path(text).string(); }

// --- Files ------------------------------------------------------------------

// Alternating runs of noise and text, so that deflate both shrinks and grows pieces.
inline Bytes Pattern(size_t size, uint32_t seed)
{
    Bytes bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    static const char kText[] = "the quick brown fox jumps over the lazy dog ";
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = (i / 1000) % 2 == 0 ? static_cast<uint8_t>(state >> 24) : static_cast<uint8_t>(kText[i % 44]);
    }
    return bytes;
}

// Hidden files a job leaves beside its target when it fails to clean up.
inline std::vector<std::string> PartFiles(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) found.push_back(name);
    }
    return found;
}

// --- Ciphers and keys ---------------------------------------------------------

struct CipherCase {
    const char* name;
    const char16_t* option;
    CipherParameters parameters;
};

inline const CipherCase kCiphers[] = {
    {"AES-128", u"-etAES -ekl16 -ebl16", {16, 16, 2, 2}},
    {"AES-256", u"-etAES -ekl32 -ebl16", {32, 16, 2, 2}},
    {"Blowfish-128", u"-etBLOWFISH -ekl16 -ebl8", {16, 8, 4, 2}},
    {"Blowfish-256", u"-etBLOWFISH -ekl32 -ebl8", {32, 8, 4, 2}},
    {"Blowfish-448", u"-etBLOWFISH -ekl56 -ebl8", {56, 8, 4, 2}},
    {"Camellia-128", u"-etCAMELLIA -ekl16 -ebl16", {16, 16, 6, 2}},
    {"Camellia-256", u"-etCAMELLIA -ekl32 -ebl16", {32, 16, 6, 2}},
};

inline Bytes FixedKey(size_t length)
{
    Bytes key(length);
    for (size_t i = 0; i < length; ++i) key[i] = static_cast<uint8_t>(0x31 + 7 * i);
    return key;
}

inline std::u16string Hex(const Bytes& bytes)
{
    std::u16string text;
    for (uint8_t b : bytes) {
        text += u"0123456789abcdef"[b >> 4];
        text += u"0123456789abcdef"[b & 15];
    }
    return text;
}

inline Bytes MachineKey()
{
    const auto key = qxv::crypto::MachineUserKey();
    return Bytes(key.begin(), key.end());
}

// --- Jobs ---------------------------------------------------------------------

inline std::u16string Quoted(const fs::path& path) { return u"\"" + path.u16string() + u"\""; }

inline std::u16string EncryptJob(const std::u16string& options, const fs::path& container,
                                 const std::vector<fs::path>& inputs)
{
    std::u16string job = u"a " + options + u" " + Quoted(container);
    for (const auto& input : inputs) job += u" " + Quoted(input);
    return job;
}

// Makes the output folder first, as the callers do: the readers never make it.
inline std::u16string DecryptJob(const std::u16string& options, const fs::path& container, const fs::path& output)
{
    fs::create_directories(output);
    return u"e " + options + u" -edir" + Quoted(output) + u" " + Quoted(container);
}

// A current-format service whose containers all get one known data key.
class Service {
public:
    explicit Service(std::optional<Bytes> fixedKey = std::nullopt)
        : service_(kIdentity, std::make_unique<Engine>(SecretKey(fixedKey)))
    {
        service_.SetJobThreads(qxv::testing::JobThreadsOfThisRun());
    }
    ResultPair Run(const std::u16string& job)
    {
        service_.Execute(0, job);
        return service_.LastResult();
    }
    std::u16string ErrorText() { return service_.LastErrorText(); }
    JobServiceW& Raw() { return service_; }

private:
    JobServiceW service_;
};

// --- A window answering notifications -----------------------------------------

struct Notification {
    int32_t code = 0;
    int32_t success = -1;  // codes 2 and 12
    std::u16string path;   // code 16: the file asked about
};

// A window on its own message-loop thread; answers each code as told and
// records what arrived. The job's sends are synchronous, so the record is
// complete when the job returns.
class ScriptedWindow {
public:
    static constexpr uint32_t kMessage = 0x8400;

    ScriptedWindow() = default;
    ScriptedWindow(const ScriptedWindow&) = delete;
    ScriptedWindow& operator=(const ScriptedWindow&) = delete;

    void Attach(Service& service) { ASSERT_TRUE(service.Raw().SetNotifyWindow(window_.Handle(), kMessage)); }
    const std::vector<Notification>& Received() const { return received_; }
    std::vector<int32_t> Codes() const
    {
        std::vector<int32_t> codes;
        for (const auto& note : received_) codes.push_back(note.code);
        return codes;
    }
    void Clear() { received_.clear(); }

    std::map<int32_t, intptr_t> replies;
    std::function<void(int32_t code)> onNotify;  // runs on the window's thread, before the reply

private:
    std::vector<Notification> received_;
    // Last: it stops its thread before the members its procedure uses go.
    qxv::testing::WindowThread window_{[this](uint32_t, intptr_t wParam, intptr_t lParam) -> intptr_t {
        using EndInfo = qxv::container::BasicEndInfo<char16_t>;
        using Query = qxv::container::BasicOverwriteQuery<char16_t>;
        Notification note;
        note.code = static_cast<int32_t>(wParam);
        if ((note.code == qxv::container::kNotifyEncryptEnd || note.code == qxv::container::kNotifyDecryptEnd) &&
            lParam != 0)
            note.success = reinterpret_cast<const EndInfo*>(lParam)->success;
        if (note.code == qxv::container::kNotifyOverwrite && lParam != 0)
            note.path = reinterpret_cast<const Query*>(lParam)->path;
        received_.push_back(note);
        if (onNotify) onNotify(note.code);
        const auto it = replies.find(note.code);
        return it == replies.end() ? 0 : it->second;
    }};
};

// --- Reading a container's bytes without the reader ---------------------------

// CBC under the data key with the stream's IV: the entry id, little-endian, zero-extended.
inline Bytes CryptStream(qxv::crypto::KeyView key, const CipherParameters& parameters, uint64_t id, Bytes data,
                         bool encrypt)
{
    qxv::crypto::UCryptor cryptor;
    CreateCryptor(static_cast<int32_t>(parameters.cipherId), static_cast<int32_t>(parameters.modeId), cryptor);
    cryptor.SetKey(key.data(), static_cast<int32_t>(key.size()), static_cast<int32_t>(parameters.blockLength));
    uint8_t iv[qxv::crypto::kMaxBlockLength] = {};
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<uint8_t>(id >> (8 * i));
    cryptor.SetIV(iv, static_cast<int32_t>(parameters.blockLength));
    if (encrypt) cryptor.Encrypt(data.data(), data.data(), data.size(), true);
    else cryptor.Decrypt(data.data(), data.data(), data.size(), true);
    return data;
}

// A container decoded with a known data key: its records, data record and directory.
struct Decoded {
    std::vector<RawRecord> records;
    bool compressed = false;
    DataRecordPlain plain;
    Bytes directoryPlain;  // the padded directory, decrypted
    std::vector<DirectoryEntry> entries;
};

inline Decoded Decode(const Bytes& container, qxv::crypto::KeyView key, const CipherParameters& parameters)
{
    Decoded decoded;
    decoded.records = RawRecords(container);
    for (const RawRecord& record : decoded.records) {
        if (record.tag != TAG_DATA && record.tag != TAG_DATA_DEFLATE) continue;
        decoded.compressed = record.tag == TAG_DATA_DEFLATE;
        const auto plain = DecryptDataRecordBlock(record.payload, key, parameters);
        EXPECT_TRUE(plain.has_value());
        if (plain) decoded.plain = *plain;
    }
    const uint64_t padded = PaddedLength(decoded.plain.directoryLength, parameters.blockLength);
    if (decoded.plain.dataAreaOffset + padded > container.size()) {
        ADD_FAILURE() << "directory past the end";
        return decoded;
    }
    decoded.directoryPlain =
        CryptStream(key, parameters, 0, Slice(container, decoded.plain.dataAreaOffset, padded), false);
    decoded.entries = ParseDirectory(decoded.directoryPlain, decoded.plain.directoryLength);
    return decoded;
}

}  // namespace QVTRLibV2::e2e
