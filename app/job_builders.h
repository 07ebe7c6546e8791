#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qxv::app {

// What an encrypt job asks of the cipher. The defaults are what every encrypt
// job has used so far: AES-128, 16-byte blocks, no compression.
struct EncryptJobParameters {
    int32_t cipherId = 2;  // 2 AES, 4 Blowfish, 6 Camellia
    int32_t keyLength = 16;
    int32_t blockLength = 16;
    bool compress = false;  // only the UTF-16 form can say so
};

inline constexpr EncryptJobParameters kDefaultEncryptJobParameters{};

// The job strings the job service parses. String is std::string (code page
// 932, legacy library) or std::u16string (current library). Quotes in the
// password and comment are doubled; paths go in as they are. The wide forms
// leave an empty password out (see JobStringCanCarryPassword).
// Throws std::invalid_argument for a cipher id other than 2, 4 or 6.
template <typename String>
String BuildEncryptJob(const String& containerPath, const std::vector<String>& inputs, const String& password,
                       const String& comment, const EncryptJobParameters& parameters = kDefaultEncryptJobParameters);

template <typename String>
String BuildDecryptJob(const String& containerPath, const String& password, const String& outputFolder,
                       bool superscriptionConfirm, bool newUpDataFileConfirm, bool autoCreateFolder,
                       bool doubleCreateFolder);

extern template std::string BuildEncryptJob<std::string>(const std::string&, const std::vector<std::string>&,
                                                         const std::string&, const std::string&,
                                                         const EncryptJobParameters&);
extern template std::u16string BuildEncryptJob<std::u16string>(const std::u16string&,
                                                               const std::vector<std::u16string>&,
                                                               const std::u16string&, const std::u16string&,
                                                               const EncryptJobParameters&);
extern template std::string BuildDecryptJob<std::string>(const std::string&, const std::string&, const std::string&,
                                                         bool, bool, bool, bool);
extern template std::u16string BuildDecryptJob<std::u16string>(const std::u16string&, const std::u16string&,
                                                               const std::u16string&, bool, bool, bool, bool);

}  // namespace qxv::app
