#include "crypto/key_wrap.h"

#include <cstdio>
#include <cstring>

#include "crypto/cryptor.h"
#include "crypto/md5.h"
#include "platform/random.h"

namespace qxv::crypto {
namespace {

constexpr size_t kDigestLength = 16;
constexpr size_t kWrapBlock = 16;

SecretBytes Md5Of(const void* data, size_t length)
{
    UMD5 md5;
    md5.Update(data, length);
    md5.Final();
    SecretBytes digest(kDigestLength);
    md5.GetDigest(digest.data(), digest.size());
    return digest;
}

void AppendLittleEndian(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Key wrapping is always AES-ECB under the wrapping key's own length.
void MakeWrappingCryptor(KeyView wrappingKey, UCryptor& cryptor)
{
    constexpr int32_t kWrappingCipher[] = {CIPHER_AES};
    CryptorFactory::Create(CIPHER_AES, MODE_ECB, cryptor, kWrappingCipher);
    cryptor.SetKey(wrappingKey.data(), static_cast<int32_t>(wrappingKey.size()), 16);
}

}  // namespace

SecretBytes GenerateDataKey(size_t length)
{
    SecretBytes key(length);
    SecretBytes pool(64);
    size_t filled = 0;
    while (filled < length) {
        platform::FillWithKernelRandom(pool.data(), pool.size());
        // Rejecting 0xFF keeps the 0..254 range without the bias a modulo would add.
        for (uint8_t byte : pool) {
            if (byte != 0xFF && filled < length) key.data()[filled++] = byte;
        }
    }
    return key;
}

Bytes WrapDataKey(KeyView wrappingKey, const CipherParameters& parameters, SecretBytes& dataKey)
{
    if (dataKey.empty()) dataKey = GenerateDataKey(parameters.keyLength);
    const SecretBytes digest = Md5Of(dataKey.data(), dataKey.size());
    SecretBytes plain((dataKey.size() + digest.size() + kWrapBlock - 1) / kWrapBlock * kWrapBlock);
    std::memcpy(plain.data(), dataKey.data(), dataKey.size());
    std::memcpy(plain.data() + dataKey.size(), digest.data(), digest.size());

    UCryptor cryptor;
    MakeWrappingCryptor(wrappingKey, cryptor);
    Bytes block(plain.size());
    cryptor.Encrypt(plain.data(), block.data(), block.size(), true);
    return block;
}

bool UnwrapDataKey(KeyView wrappingKey, const CipherParameters& parameters, std::span<const uint8_t> keyBlock,
                   SecretBytes& dataKey)
{
    dataKey.Clear();
    if (keyBlock.empty() || keyBlock.size() % kWrapBlock != 0) return false;
    if (keyBlock.size() < size_t{parameters.keyLength} + kDigestLength) return false;
    SecretBytes plain(keyBlock.size());
    try {
        UCryptor cryptor;
        MakeWrappingCryptor(wrappingKey, cryptor);
        cryptor.Decrypt(keyBlock.data(), plain.data(), plain.size(), true);
    } catch (...) {
        return false;
    }
    const size_t keyLength = parameters.keyLength;
    const SecretBytes digest = Md5Of(plain.data(), keyLength);
    const bool match = std::memcmp(digest.data(), plain.data() + keyLength, kDigestLength) == 0;
    if (match) {
        plain.Resize(keyLength);
        dataKey = std::move(plain);
    }
    return match;
}

SecretBytes PasswordKey(std::u16string_view password)
{
    SecretBytes units(password.size() * 2);
    for (size_t i = 0; i < password.size(); ++i) {
        units.data()[2 * i] = static_cast<uint8_t>(password[i] & 0xff);
        units.data()[2 * i + 1] = static_cast<uint8_t>(password[i] >> 8);
    }
    return Md5Of(units.data(), units.size());
}

SecretBytes PasswordKeyFromBytes(std::string_view password) { return Md5Of(password.data(), password.size()); }

SecretBytes MachineUserKey(const platform::MachineIdentity& identity)
{
    Bytes input;
    AppendLittleEndian(input, identity.platformId);
    AppendLittleEndian(input, identity.majorVersion);
    AppendLittleEndian(input, identity.minorVersion);
    input.insert(input.end(), identity.productId.begin(), identity.productId.end());
    AppendLittleEndian(input, identity.volumeSerial);
    input.insert(input.end(), identity.userSid.begin(), identity.userSid.end());
    if (!identity.adapterAddresses.empty()) {
        // All adapters folded into one address, byte position by byte position.
        std::array<uint8_t, 6> sum{};
        for (const auto& address : identity.adapterAddresses) {
            for (size_t i = 0; i < sum.size(); ++i) sum[i] = static_cast<uint8_t>(sum[i] + address[i]);
        }
        char text[18];
        std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X", sum[0], sum[1], sum[2], sum[3], sum[4],
                      sum[5]);
        input.insert(input.end(), text, text + 17);
    }
    return Md5Of(input.data(), input.size());
}

SecretBytes MachineUserKey() { return MachineUserKey(platform::ReadMachineIdentity()); }

}  // namespace qxv::crypto
