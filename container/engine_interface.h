#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/job_warning.h"
#include "container/notifications.h"
#include "container/pipeline/thread_budget.h"
#include "container/slot_keys.h"
#include "crypto/cipher_table.h"
#include "crypto/secret.h"

namespace qxv::container {

// What a format makes of the first bytes of a regular file.
enum class HeaderMatch {
    kThisFormat,
    kNotAContainer,  // another signature, or too short for a header: another format may read it
    kOtherVersion,   // its signature, a version this library does not read
    kNewerVersion,   // its signature, a version a newer program writes
};

// What an encryption job hands its writer, beside the inputs.
template <typename String>
struct EncryptionSettings {
    crypto::SecretText<String> password;
    int32_t keyLength = 16;
    int32_t blockLength = 16;
    int32_t cipher = crypto::CIPHER_AES;
    int32_t cipherMode = crypto::MODE_CBC;
    std::vector<crypto::SecretBytes> userKeys;  // current library only
    bool compress = false;                      // current library only
    uint32_t kdfMemoryMiB = 0;                  // third library only; 0: its default
    uint32_t kdfPasses = 0;                     // third library only; 0: its default
    SlotKeys slotKeys;                          // third library only
    pipeline::ThreadBudget threads;             // the job's, for its stages
};

// The keys besides a password that a reading job tries on a container's
// user-key wraps.
struct ReadingKeys {
    bool machineKey = false;                    // this user's key on this machine
    std::vector<crypto::SecretBytes> userKeys;  // keys given as bytes, in the order given
    bool Any() const { return machineKey || !userKeys.empty(); }
};

// Everything a decryption job tells its reader.
template <typename String>
struct DecryptionJob {
    String containerPath;
    String outputFolder;
    crypto::SecretText<String> password;
    bool userKeyDecryption = false;             // the machine key; not the legacy library
    std::vector<crypto::SecretBytes> userKeys;  // not the legacy library
    SlotKeys slotKeys;                          // third library only
    bool salvage = false;  // third library only: walk the entry records from the front, without the index
    // Third library only: the container is standard input (a pipe), read once
    // from front to end; containerPath is then only the name it is reported by.
    bool fromStandardInput = false;
    NotifyTarget target;
    bool confirmOverwrite = true;
    bool skipWhenSameOrNewer = false;
    bool createFolder = true;
    bool noDoubleFolder = false;
    pipeline::ThreadBudget threads;  // the job's, for its stages
};

// The writer of one encryption job. Failures are thrown only as
// UESFile::_tagEroor, MFCEx::CFileExceptionW or (legacy) UUnicodeUtility::_ThrowCode.
template <typename String>
class BasicContainerWriter {
public:
    virtual ~BasicContainerWriter() = default;
    virtual void AddInput(const String& path) = 0;
    virtual void SetComment(const String& comment) = 0;
    // False when the parameters are refused.
    virtual bool SetPasswordAndCipher(const EncryptionSettings<String>& settings) = 0;
    virtual void SetContainerPath(const String& path) = 0;
    // Expands folders and computes the job total.
    virtual void Prepare() = 0;
    // Writes the container, sending kNotifyEncryptStart, kNotifyItemStart,
    // kNotifyJobBytes and kNotifyItemBytes.
    virtual void Write() = 0;
    // kNotifyEncryptEnd; must not throw.
    virtual void SendEnd(bool success) noexcept = 0;
    // What the job left out or cut, in the order met.
    virtual JobWarnings Warnings() const { return {}; }
};

// The reader of one decryption job, made for the job it serves.
template <typename String>
class BasicContainerReader {
public:
    virtual ~BasicContainerReader() = default;
    virtual void OpenContainer() = 0;
    virtual void ReadRecords() = 0;
    virtual bool CheckKeyRecord() = 0;
    // Derives the data key from the job's password (or user key); false when nothing opens it.
    virtual bool UnlockDataKey() = 0;
    virtual void CreateExtractor() = 0;
    // Parses the entry list; returns the sum of the entry sizes.
    virtual uint64_t ParseEntryList() = 0;
    virtual void SendStart(uint64_t totalBytes) = 0;
    // Writes every entry, sending kNotifyEntryStart to kNotifyOverwrite.
    virtual void ExtractAll() = 0;
    virtual void CloseContainer() = 0;
    // kNotifyDecryptEnd; must not throw.
    virtual void SendEnd(bool success) noexcept = 0;
    // What the job left out, in container order, whether it ended or failed.
    virtual UnrestoredEntries Unrestored() const { return {}; }
    // What it restored short of what was stored, in container order.
    virtual JobWarnings Warnings() const { return {}; }
};

template <typename String>
class BasicEngine {
public:
    virtual ~BasicEngine() = default;
    virtual std::unique_ptr<BasicContainerWriter<String>> CreateWriter(const NotifyTarget& target,
                                                                       ThrottleClock& clock) = 0;
    // The reader takes the job, its password with it.
    virtual std::unique_ptr<BasicContainerReader<String>> CreateReader(DecryptionJob<String> job,
                                                                       ThrottleClock& clock) = 0;
};

// An engine made of one writer class and one reader class. fixedDataKey is a
// test seam: every container written gets that data key instead of a fresh one.
template <typename String, typename Writer, typename Reader>
class EngineOf : public BasicEngine<String> {
public:
    explicit EngineOf(std::optional<crypto::SecretBytes> fixedDataKey = std::nullopt)
        : fixedDataKey_(std::move(fixedDataKey))
    {
    }
    std::unique_ptr<BasicContainerWriter<String>> CreateWriter(const NotifyTarget& target,
                                                               ThrottleClock& clock) override
    {
        std::optional<crypto::SecretBytes> key;
        if (fixedDataKey_) key = fixedDataKey_->Clone();
        return std::make_unique<Writer>(target, clock, std::move(key));
    }
    std::unique_ptr<BasicContainerReader<String>> CreateReader(DecryptionJob<String> job, ThrottleClock& clock) override
    {
        return std::make_unique<Reader>(std::move(job), clock);
    }

private:
    std::optional<crypto::SecretBytes> fixedDataKey_;
};

}  // namespace qxv::container
