#include "crypto/cipher_table.h"

#include <algorithm>

#include "crypto/blowfish.h"
#include "crypto/camellia.h"
#include "crypto/rijndael.h"

namespace qxv::crypto {
namespace {

template <typename Cipher>
std::unique_ptr<UBlockCipher> Make()
{
    return std::make_unique<Cipher>();
}

constexpr int32_t kAesKeyLengths[] = {32, 16};
constexpr int32_t kCamelliaKeyLengths[] = {32, 16};
constexpr int32_t kBlowfishKeyLengths[] = {56, 32, 16};

const CipherDescription kCiphers[] = {
    {CIPHER_AES, "AES", "AES", 16, kAesKeyLengths, Make<URijndael>},
    {CIPHER_CAMELLIA, "Camellia", "CAMELLIA", 16, kCamelliaKeyLengths, Make<UCamellia>},
    {CIPHER_BLOWFISH, "Blowfish", "BLOWFISH", 8, kBlowfishKeyLengths, Make<UBlowfish>},
};

constexpr int32_t kEveryCipherId[] = {CIPHER_AES, CIPHER_CAMELLIA, CIPHER_BLOWFISH};

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

}  // namespace

std::span<const CipherDescription> CipherTable() { return kCiphers; }

const CipherDescription* FindCipher(int32_t id)
{
    for (const CipherDescription& cipher : kCiphers)
        if (cipher.id == id) return &cipher;
    return nullptr;
}

const CipherDescription* FindCipherByJobName(std::u16string_view jobName)
{
    for (const CipherDescription& cipher : kCiphers) {
        if (jobName.size() != cipher.jobName.size()) continue;
        if (std::equal(jobName.begin(), jobName.end(), cipher.jobName.begin(),
                       [](char16_t a, char b) { return AsciiUpper(a) == static_cast<unsigned char>(b); }))
            return &cipher;
    }
    return nullptr;
}

bool Admits(CipherIds admitted, int32_t id)
{
    return std::find(admitted.begin(), admitted.end(), id) != admitted.end();
}

CipherIds EveryCipher() { return kEveryCipherId; }

bool IsSupportedCipherParameters(const CipherParameters& p, CipherIds admitted)
{
    if (p.modeId != MODE_CBC || !Admits(admitted, static_cast<int32_t>(p.cipherId))) return false;
    const CipherDescription* cipher = FindCipher(static_cast<int32_t>(p.cipherId));
    if (cipher == nullptr || p.blockLength != static_cast<uint32_t>(cipher->blockLength)) return false;
    return std::ranges::find(cipher->keyLengths, static_cast<int32_t>(p.keyLength)) != cipher->keyLengths.end();
}

}  // namespace qxv::crypto
