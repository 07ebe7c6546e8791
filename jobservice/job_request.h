#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "container/slot_keys.h"
#include "crypto/cipher_table.h"
#include "crypto/secret.h"

namespace qxv::jobservice {

enum JobOperation : int32_t { kNoOperation = 0, kEncrypt = 1, kDecrypt = 2 };

// The libraries speak the same job-string grammar; the current one knows
// more options (compression, user keys) and more ciphers; the third knows the
// current one's options but the cipher ones (it has one cipher of its own),
// and the cost of its password key. Each dialect knows what the ones before it know.
enum class JobDialect { Legacy, Current, Third };

// A parsed job string. String is std::string (code page 932) for the legacy
// library and std::u16string for the current one. The member initialisers are
// the reset values a failed parse leaves behind.
template <typename String>
struct BasicJobRequest {
    int32_t operation = kNoOperation;
    String containerPath;
    crypto::SecretText<String> password;
    String comment;
    std::vector<String> inputs;
    int32_t cipher = crypto::CIPHER_AES;
    int32_t cipherMode = crypto::MODE_CBC;
    int32_t keyLength = 16;
    int32_t blockLength = 16;
    String outputFolder;
    bool confirmOverwrite = true;
    bool skipWhenSameOrNewer = false;
    bool createFolder = true;
    bool noDoubleFolder = false;
    // Current library only.
    bool compress = false;
    std::vector<crypto::SecretBytes> userKeys;  // encrypt: seal under each; decrypt: try each
    bool userKeyDecryption = false;             // decrypt: try the machine key
    // Third library only: its password key's Argon2id cost; 0 is its default.
    uint32_t kdfMemoryMiB = 0;
    uint32_t kdfPasses = 0;
    // Third library only: key files (-kf"FILE"), recipients (-rcpage1...),
    // identities (-id"AGE-SECRET-KEY-1..."), recovery keys (-rk"digits").
    container::SlotKeys slotKeys;
    // Third library only (-sv): restore by walking the entry records from the front, without the index.
    bool salvage = false;
    // Third library only (-si): the container comes on standard input, read once from front to end.
    bool fromStandardInput = false;

    friend bool operator==(const BasicJobRequest&, const BasicJobRequest&) = default;
};

using JobRequestA = BasicJobRequest<std::string>;
using JobRequestW = BasicJobRequest<std::u16string>;

}  // namespace qxv::jobservice
