#pragma once
// Shared pieces of the legacy engine tests: temporary folders, 932 job
// strings, a service with a fixed data key and a tick source, a window that
// answers notifications, and a reading of a container's bytes that uses only
// the cipher and MD5, not the engine's own format code.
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
#include "crypto/md5.h"
#include "engine_v1/library.h"
#include "jobservice/job_service.h"
#include "platform/text_encoding.h"
#include "platform/window.h"
#include "tests/support/container_files.h"
#include "tests/support/job_threads.h"
#include "tests/support/temp_folder.h"
#include "tests/support/window_thread.h"

namespace QVTRLibV1::test {

namespace fs = std::filesystem;
// Files, folders and raw records, shared with the other format's tests.
using namespace qxv::testing;
using qxv::jobservice::ResultPair;

inline const ResultPair kNo932Form{qxv::jobservice::kResultLibrary, qxv::jobservice::kCodeNotRepresentable};
inline const ResultPair kOtherVersion{qxv::jobservice::kResultLibrary, qxv::jobservice::kCodeOtherVersion};
inline const ResultPair kWrongPassword{qxv::jobservice::kResultLibrary, qxv::jobservice::kCodeWrongPassword};

// --- Files ------------------------------------------------------------------

inline Bytes Pattern(size_t size, uint32_t seed) { return Noise(size, seed); }

// What is in a folder besides the files named.
inline std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// --- Texts and jobs -----------------------------------------------------------

// The 932 form of UTF-8 text, which must have one.
inline std::string Cp932(std::string_view utf8)
{
    const auto wide = qxv::platform::Utf16FromUtf8(utf8);
    EXPECT_TRUE(wide.has_value());
    const auto narrow = qxv::platform::Cp932FromUtf16(wide.value_or(u""));
    EXPECT_FALSE(narrow.lostCharacters) << utf8;
    return narrow.bytes;
}
inline std::string Cp932(const char* utf8) { return Cp932(std::string_view(utf8)); }
inline std::string Cp932(const fs::path& path) { return Cp932(std::string_view(path.string())); }
inline std::string Utf8(const std::string& cp932)
{
    return qxv::platform::Utf8FromUtf16(qxv::platform::Utf16FromCp932(cp932).value_or(u"?"));
}

inline std::string Quoted(const fs::path& path) { return "\"" + Cp932(path) + "\""; }

// options are 932 already (a Japanese password goes through Cp932).
inline std::string EncryptJob(const std::string& options, const fs::path& container,
                              const std::vector<fs::path>& inputs)
{
    std::string job = "a " + options + " " + Quoted(container);
    for (const auto& input : inputs) job += " " + Quoted(input);
    return job;
}

// Makes the output folder first, as the callers do: the readers never make it.
inline std::string DecryptJob(const std::string& options, const fs::path& container, const fs::path& output)
{
    fs::create_directories(output);
    return "e " + options + " -edir" + Quoted(output) + " " + Quoted(container);
}

inline Bytes FixedKey()
{
    Bytes key(16);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x31 + 7 * i);
    return key;
}

// A legacy service of its own: a fixed data key if asked, and a clock that
// moves two seconds per reading so that no throttled message is held back.
class Service {
public:
    explicit Service(std::optional<Bytes> fixedKey = std::nullopt)
        : service_(kIdentity, std::make_unique<Engine>(SecretKey(fixedKey)), [this] { return ticks_ += 2000; })
    {
        service_.SetJobThreads(qxv::testing::JobThreadsOfThisRun());
    }
    ResultPair Run(const std::string& job)
    {
        service_.Execute(0, job);
        return service_.LastResult();
    }
    std::string ErrorText() { return Utf8(service_.LastErrorText()); }
    JobService& Raw() { return service_; }

private:
    uint64_t ticks_ = 0;
    JobService service_;
};

// --- A window answering notifications -----------------------------------------

struct Notification {
    int32_t code = 0;
    std::string text;      // 932: item name (progress), path (end, overwrite question)
    int32_t success = -1;  // codes 2 and 12
    uint64_t total = 0, done = 0, itemSize = 0, itemDone = 0;
};

// A window on its own message-loop thread; answers each code as told and
// records what arrived. Sends are synchronous, so the record is complete when
// the job returns.
class ScriptedWindow {
public:
    static constexpr uint32_t kMessage = 0x8401;

    ScriptedWindow() = default;
    ScriptedWindow(const ScriptedWindow&) = delete;
    ScriptedWindow& operator=(const ScriptedWindow&) = delete;

    void Attach(Service& service) { ASSERT_TRUE(service.Raw().SetNotifyWindow(window_.Handle(), kMessage)); }
    const std::vector<Notification>& Received() const { return received_; }
    std::vector<Notification> OfCode(int32_t code) const
    {
        std::vector<Notification> found;
        for (const auto& note : received_)
            if (note.code == code) found.push_back(note);
        return found;
    }
    void Clear() { received_.clear(); }

    std::map<int32_t, intptr_t> replies;
    std::function<void(int32_t code)> onNotify;  // runs on the window's thread, before the reply

private:
    std::vector<Notification> received_;
    // Last: it stops its thread before the members its procedure uses go.
    qxv::testing::WindowThread window_{[this](uint32_t, intptr_t wParam, intptr_t lParam) -> intptr_t {
        using namespace qxv::jobservice;
        using namespace qxv::container;
        Notification note;
        note.code = static_cast<int32_t>(wParam);
        if (note.code == kNotifyEncryptEnd || note.code == kNotifyDecryptEnd) {
            const auto* end = reinterpret_cast<const BasicEndInfo<char>*>(lParam);
            note.success = end->success;
            note.text = end->path;
        } else if (note.code == kNotifyOverwrite) {
            note.text = reinterpret_cast<const BasicOverwriteQuery<char>*>(lParam)->path;
        } else {
            const auto* progress = reinterpret_cast<const ProgressInfo*>(lParam);
            if (progress->itemName) note.text = progress->itemName;
            note.total = progress->totalBytes;
            note.done = progress->doneBytes;
            note.itemSize = progress->itemSize;
            note.itemDone = progress->itemDoneBytes;
        }
        received_.push_back(note);
        if (onNotify) onNotify(note.code);
        const auto it = replies.find(note.code);
        return it == replies.end() ? 0 : it->second;
    }};
};

// --- Reading a container's bytes without the engine ---------------------------

// AES-128-CBC under the data key; the IV is the id, little-endian, zero-extended.
inline Bytes CryptStream(const Bytes& key, uint64_t id, Bytes data, bool encrypt)
{
    qxv::crypto::UCryptor cryptor;
    CreateCryptor(2, 2, cryptor);
    cryptor.SetKey(key.data(), 16, 16);
    uint8_t iv[16] = {};
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<uint8_t>(id >> (8 * i));
    cryptor.SetIV(iv, 16);
    if (encrypt) cryptor.Encrypt(data.data(), data.data(), data.size(), true);
    else cryptor.Decrypt(data.data(), data.data(), data.size(), true);
    return data;
}

inline Bytes Md5(const uint8_t* data, size_t length)
{
    qxv::crypto::UMD5 md5;
    md5.Update(data, length);
    md5.Final();
    return Bytes(md5.Digest(), md5.Digest() + 16);
}

inline uint64_t Padded(uint64_t length) { return (length + 15) / 16 * 16; }

// One directory entry as the bytes lay it out.
struct RawEntry {
    uint32_t size = 0;
    uint64_t id = 0, parent = 0;
    uint8_t flag = 0;
    std::string name;  // 932
    uint64_t dataPosition = 0;
    uint32_t attributes = 0;
    uint64_t creation = 0, access = 0, write = 0;
    uint64_t fileSize = 0;
};

struct Decoded {
    std::vector<RawRecord> records;
    uint64_t dataOffset = 0, dataSize = 0, directorySize = 0;
    bool digestMatches = false;
    std::vector<RawEntry> entries;
};

// A container decoded with a known data key.
inline Decoded Decode(const Bytes& container, const Bytes& key)
{
    Decoded d;
    d.records = RawRecords(container);
    for (const RawRecord& r : d.records) {
        if (r.tag != 18) continue;
        const Bytes plain = CryptStream(key, 0, r.payload, false);
        d.dataOffset = LittleEndian(plain, 0, 8);
        d.dataSize = LittleEndian(plain, 8, 8);
        d.directorySize = LittleEndian(plain, 16, 8);
        d.digestMatches = Md5(plain.data(), 24) == Slice(plain, 24, 16);
    }
    if (d.dataOffset + Padded(d.directorySize) > container.size()) {
        ADD_FAILURE() << "directory past the end";
        return d;
    }
    const Bytes directory = CryptStream(key, 0, Slice(container, d.dataOffset, Padded(d.directorySize)), false);
    for (size_t at = 0; at + 4 <= d.directorySize;) {
        RawEntry e;
        e.size = static_cast<uint32_t>(LittleEndian(directory, at, 4));
        e.id = LittleEndian(directory, at + 4, 8);
        e.parent = LittleEndian(directory, at + 12, 8);
        e.flag = directory.at(at + 20);
        size_t p = at + 21;
        while (directory.at(p) != 0) e.name += static_cast<char>(directory[p++]);
        ++p;
        if (e.flag == 0) {
            e.dataPosition = LittleEndian(directory, p, 8);
            e.attributes = static_cast<uint32_t>(LittleEndian(directory, p + 8, 4));
            e.creation = LittleEndian(directory, p + 12, 8);
            e.access = LittleEndian(directory, p + 20, 8);
            e.write = LittleEndian(directory, p + 28, 8);
            e.fileSize = LittleEndian(directory, p + 36, 4) << 32 | LittleEndian(directory, p + 40, 4);
        }
        d.entries.push_back(e);
        if (e.size == 0) break;
        at += e.size;
    }
    return d;
}

}  // namespace QVTRLibV1::test
