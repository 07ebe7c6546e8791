#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/cipher_table.h"
#include "crypto/secret.h"
#include "formats/format_description.h"

namespace qxv::app {

// What an encrypt job asks of the cipher. The defaults are what every encrypt
// job has used so far: AES-128, 16-byte blocks, no compression.
struct EncryptJobParameters {
    int32_t cipherId = crypto::CIPHER_AES;
    int32_t keyLength = 16;
    int32_t blockLength = 16;
    bool compress = false;  // only the UTF-16 form can say so
    // False for a format with one cipher of its own: the job names none.
    bool namesCipher = true;
    // A format whose password key is Argon2id: its cost; 0 is the library's default.
    uint32_t kdfMemoryMiB = 0;
    uint32_t kdfPasses = 0;
};

// The parameters for a cipher of the table at one of its key lengths, its
// block length from the table.
constexpr EncryptJobParameters CipherJobParameters(const crypto::CipherDescription& cipher, int32_t keyLength)
{
    return {cipher.id, keyLength, cipher.blockLength, false};
}

inline constexpr EncryptJobParameters kDefaultEncryptJobParameters{};

// What the program writes in a format: its default cipher, or none to name.
EncryptJobParameters FormatJobParameters(const formats::FormatDescription& format);

// A job string carries the password, so it wipes itself like one.
template <typename String>
using JobString = crypto::SecretString<typename String::value_type>;
template <typename String>
using PasswordView = std::basic_string_view<typename String::value_type>;

// The job strings the job service parses. String is std::string (code page
// 932, legacy library) or std::u16string (current library). Quotes in the
// password and comment are doubled; paths go in as they are. The wide forms
// leave an empty password out (see JobStringCanCarryPassword).
// Throws std::invalid_argument for a cipher id the cipher table lacks.
template <typename String>
JobString<String> BuildEncryptJob(const String& containerPath, const std::vector<String>& inputs,
                                  PasswordView<String> password, const String& comment,
                                  const EncryptJobParameters& parameters = kDefaultEncryptJobParameters);

template <typename String>
JobString<String> BuildDecryptJob(const String& containerPath, PasswordView<String> password,
                                  const String& outputFolder, bool superscriptionConfirm, bool newUpDataFileConfirm,
                                  bool autoCreateFolder, bool doubleCreateFolder);

extern template JobString<std::string> BuildEncryptJob<std::string>(const std::string&, const std::vector<std::string>&,
                                                                    std::string_view, const std::string&,
                                                                    const EncryptJobParameters&);
extern template JobString<std::u16string> BuildEncryptJob<std::u16string>(const std::u16string&,
                                                                          const std::vector<std::u16string>&,
                                                                          std::u16string_view, const std::u16string&,
                                                                          const EncryptJobParameters&);
extern template JobString<std::string> BuildDecryptJob<std::string>(const std::string&, std::string_view,
                                                                    const std::string&, bool, bool, bool, bool);
extern template JobString<std::u16string> BuildDecryptJob<std::u16string>(const std::u16string&, std::u16string_view,
                                                                          const std::u16string&, bool, bool, bool,
                                                                          bool);

}  // namespace qxv::app
