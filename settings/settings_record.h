#pragma once
#include <cstdint>
#include <string>

#include "crypto/secret.h"

namespace qxv::settings {

// Where containers (and decrypted files) go; the values are stored in the settings file.
enum EncOutputType : int32_t {
    OUTPUT_GIVEN_FOLDER = 0,  // the folder in the settings; blank means the desktop
    OUTPUT_SOURCE_FOLDER = 1,
    OUTPUT_ASK_USER = 2,
    OUTPUT_PROGRAM_FOLDER = 3,
};

// `EncodeVertion` 1 writes the legacy format; 3 the third format, which only
// this program reads; 2, and every other value, the current one.
inline constexpr int32_t kEncodeVertionLegacy = 1;
inline constexpr int32_t kEncodeVertionCurrent = 2;
inline constexpr int32_t kEncodeVertionModern = 3;

// Every user setting, one instance per run. Members carry the names of their
// keys in the settings file. Narrow texts are code page 932 bytes, wide texts
// UTF-16; each narrow/wide pair holds the same text.
struct SettingsRecord {
    // "ENCRYPTION"
    int32_t EncFileOutputType = 0;
    std::string EncFileOutputPath;
    std::u16string EncFileOutputPathW;
    int32_t AutoEncType = 0;  // stored only
    int32_t EncType = 0;      // stored only: encryption always uses AES
    int32_t KeySize = 0;      // stored only
    int32_t BlockSize = 0;    // stored only
    // "DECRYPTION"
    int32_t DecFileOutputType = 0;
    std::string DecFileOutputPath;
    std::u16string DecFileOutputPathW;
    int32_t AutoCreateFolder = 0;
    int32_t DoubleCreateFolder = 0;
    int32_t SuperscriptionConfirm = 0;
    int32_t NewUpDataFileConfirm = 0;
    // "APPLICATION"
    int32_t IsOpenPassword = 0;
    int32_t IsOpenPasswordUseEnc = 0;
    crypto::SecretString<char> AppOpenPassword;  // not enciphered itself: the file as a whole is
    std::string Comment;
    std::u16string CommentW;
    // "RELATION": stored only
    int32_t DoubleClickDec = 0;
    int32_t ShortCutEncryption = 0;
    int32_t ShortCutDecryption = 0;
    int32_t ContextEncryption = 0;
    int32_t ContextDecryption = 0;
    // "ENCRYPTION"
    int32_t EncodeVertion = 0;
    // Containers of a format that takes one also get a recovery key, shown once.
    int32_t RecoveryKey = 0;

    // What start-up sets before the file is loaded over it. EncodeVertion is
    // left as it is, so a file that never stored it means the current format.
    void ApplyDefaults();

    bool WritesLegacyFormat() const { return EncodeVertion == kEncodeVertionLegacy; }

    friend bool operator==(const SettingsRecord&, const SettingsRecord&) = default;
};

// A record as start-up has it before any file is read.
SettingsRecord DefaultSettings();

}  // namespace qxv::settings
