/*
 * Seals and opens XChaCha20-Poly1305 (IETF) messages. Those under 1 KiB go to libsodium; larger
 * ones go to libcrypto's ChaCha20-Poly1305, which lacks the extended nonce. Start builds it from
 * an HChaCha20 subkey and a 12-byte nonce, so both paths give the same bytes. Each thread reuses
 * one libcrypto context, given the cipher once and only rekeyed afterwards. Opening can also be
 * streamed: StartOpening, then OpenPiece for each piece, then FinishOpening with the tag, all on
 * one object.
 */
#include "crypto/xchacha20_poly1305.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sodium.h>

#include <array>
#include <limits>
#include <new>
#include <stdexcept>

#include "crypto/secure_wipe.h"

namespace qxv::crypto {
namespace {

constexpr size_t kSubkeyNonceLength = crypto_core_hchacha20_INPUTBYTES;  // 16
constexpr size_t kIetfNonceLength = 12;
// Below this, starting libcrypto's cipher (its parameters go through its
// provider layer) costs more than libsodium's whole call: a file's entry
// record and the smallest chunks go to libsodium, where the same bytes come
// sooner. Measured here: 100 bytes 2.3 against 3.3 us, 1 KiB even, 4 KiB 12
// against 7.5 us.
constexpr size_t kLibcryptoFrom = 1024;

// Fetched once: naming the cipher on every start would look it up again each time.
const EVP_CIPHER* ChaCha20Poly1305()
{
    // If the fetch throws, the static stays uninitialised and the next call tries the fetch again.
    static const EVP_CIPHER* const cipher = [] {
        EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
        if (fetched == nullptr) throw std::runtime_error("libcrypto has no ChaCha20-Poly1305");
        return fetched;
    }();
    return cipher;
}

void RequireLength(size_t length, size_t expected, const char* what)
{
    if (length != expected) throw sodium::SodiumArgumentError(what);
}

void Require(int result, const char* what)
{
    if (result != 1) throw std::runtime_error(what);
}

// The tag through the cipher's parameters: EVP_CIPHER_CTX_ctrl builds the
// same parameter by name on every call, which cost more than a 64-byte
// file's sealing.
bool GetTag(EVP_CIPHER_CTX* context, uint8_t* tag)
{
    OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, sodium::kAeadTagLength),
                           OSSL_PARAM_construct_end()};
    return EVP_CIPHER_CTX_get_params(context, params) == 1;
}

bool SetTag(EVP_CIPHER_CTX* context, uint8_t* tag)
{
    OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, sodium::kAeadTagLength),
                           OSSL_PARAM_construct_end()};
    return EVP_CIPHER_CTX_set_params(context, params) == 1;
}

// libcrypto's update calls take int lengths, so anything above INT_MAX is refused rather than
// truncated.
int ToInt(size_t length)
{
    if (length > static_cast<size_t>(std::numeric_limits<int>::max())) throw sodium::SodiumArgumentError("AEAD length");
    return static_cast<int>(length);
}

}  // namespace

XChaCha20Poly1305::XChaCha20Poly1305() : context_(EVP_CIPHER_CTX_new())
{
    if (context_ == nullptr) throw std::bad_alloc();
}

XChaCha20Poly1305::~XChaCha20Poly1305() { EVP_CIPHER_CTX_free(context_); }

// thread_local gives each thread its own EVP context, so calls on different threads never share
// cipher state.
XChaCha20Poly1305& XChaCha20Poly1305::ThisThread()
{
    thread_local XChaCha20Poly1305 context;
    return context;
}

void XChaCha20Poly1305::Start(std::span<const uint8_t, sodium::kAeadNonceLength> nonce, sodium::KeyView key,
                              bool sealing, std::span<const uint8_t> associated)
{
    RequireLength(key.size(), sodium::kAeadKeyLength, "AEAD key length");
    std::array<uint8_t, sodium::kAeadKeyLength> subkey;
    // The subkey comes from the key and nonce bytes 0 to 15 only.
    crypto_core_hchacha20(subkey.data(), nonce.data(), key.data(), nullptr);
    std::array<uint8_t, kIetfNonceLength> ietfNonce{};
    // The IETF nonce is four zero bytes followed by nonce bytes 16 to 23.
    std::copy(nonce.begin() + kSubkeyNonceLength, nonce.end(), ietfNonce.begin() + 4);
    // Without a cipher the context keeps its own and only takes the new key,
    // nonce and direction: no state is freed or made again.
    const int started = EVP_CipherInit_ex2(context_, keyed_ ? nullptr : ChaCha20Poly1305(), subkey.data(),
                                           ietfNonce.data(), sealing ? 1 : 0, nullptr);
    // Wiped before Require, so a failed start still leaves no subkey on the stack.
    SecureWipe(subkey.data(), subkey.size());
    Require(started, "ChaCha20-Poly1305 could not be started");
    // Set only after a successful start, so a context whose first start failed is given the cipher
    // again next time.
    keyed_ = true;
    int written = 0;
    // A null output buffer makes this update absorb associated data only. Empty associated data is
    // skipped.
    if (!associated.empty())
        Require(EVP_CipherUpdate(context_, nullptr, &written, associated.data(), ToInt(associated.size())),
                "ChaCha20-Poly1305 refused the associated data");
}

void XChaCha20Poly1305::Seal(std::span<uint8_t> sealed, std::span<const uint8_t> plain,
                             std::span<const uint8_t> associated,
                             std::span<const uint8_t, sodium::kAeadNonceLength> nonce, sodium::KeyView key)
{
    // The path is chosen by plain length: 100 bytes go to libsodium, 1024 and more to libcrypto.
    if (plain.size() < kLibcryptoFrom) {
        sodium::SealXChaCha20Poly1305(sealed, plain, associated, nonce, key);
        return;
    }
    RequireLength(sealed.size(), plain.size() + sodium::kAeadTagLength, "AEAD sealed length");
    Start(nonce, key, true, associated);
    int written = 0;
    if (!plain.empty())
        Require(EVP_EncryptUpdate(context_, sealed.data(), &written, plain.data(), ToInt(plain.size())),
                "ChaCha20-Poly1305 could not seal");
    int last = 0;
    // The stream cipher has nothing left to write here. The pointer only marks the tag position,
    // which GetTag then fills.
    Require(EVP_EncryptFinal_ex(context_, sealed.data() + plain.size(), &last), "ChaCha20-Poly1305 could not seal");
    if (!GetTag(context_, sealed.data() + plain.size())) throw std::runtime_error("ChaCha20-Poly1305 gave no tag");
}

bool XChaCha20Poly1305::Open(std::span<uint8_t> plain, std::span<const uint8_t> sealed,
                             std::span<const uint8_t> associated,
                             std::span<const uint8_t, sodium::kAeadNonceLength> nonce, sodium::KeyView key)
{
    if (sealed.size() < sodium::kAeadTagLength) throw sodium::SodiumArgumentError("AEAD sealed length");
    RequireLength(plain.size(), sealed.size() - sodium::kAeadTagLength, "AEAD plain length");
    if (plain.size() < kLibcryptoFrom) return sodium::OpenXChaCha20Poly1305(plain, sealed, associated, nonce, key);
    // libcrypto takes the expected tag through a writable pointer.
    std::array<uint8_t, sodium::kAeadTagLength> tag;
    std::copy(sealed.end() - sodium::kAeadTagLength, sealed.end(), tag.begin());
    Start(nonce, key, false, associated);
    int written = 0;
    if (!plain.empty())
        Require(EVP_DecryptUpdate(context_, plain.data(), &written, sealed.data(), ToInt(plain.size())),
                "ChaCha20-Poly1305 could not open");
    if (!SetTag(context_, tag.data())) throw std::runtime_error("ChaCha20-Poly1305 took no tag");
    int last = 0;
    const bool opened = EVP_DecryptFinal_ex(context_, plain.data() + plain.size(), &last) == 1;
    // Zeroed on a wrong tag, as on the libsodium path, so both sizes leave plain alike.
    if (!opened) SecureWipe(plain.data(), plain.size());
    return opened;
}

// Streamed opening always uses libcrypto, whatever the message size.
void XChaCha20Poly1305::StartOpening(std::span<const uint8_t, sodium::kAeadNonceLength> nonce, sodium::KeyView key,
                                     std::span<const uint8_t> associated)
{
    Start(nonce, key, false, associated);
}

// Each piece's plaintext is written at once, before any tag is checked, so it can be trusted only
// after FinishOpening returns true. Calls must follow StartOpening on the same object.
void XChaCha20Poly1305::OpenPiece(std::span<uint8_t> plain, std::span<const uint8_t> sealed)
{
    RequireLength(plain.size(), sealed.size(), "AEAD piece length");
    int written = 0;
    if (!sealed.empty())
        Require(EVP_DecryptUpdate(context_, plain.data(), &written, sealed.data(), ToInt(sealed.size())),
                "ChaCha20-Poly1305 could not open");
    // The cipher must return exactly as many bytes as it took; anything else throws.
    RequireLength(static_cast<size_t>(written), sealed.size(), "AEAD piece opened");
}

bool XChaCha20Poly1305::FinishOpening(std::span<const uint8_t, sodium::kAeadTagLength> tag)
{
    // libcrypto takes the expected tag through a writable pointer.
    std::array<uint8_t, sodium::kAeadTagLength> expected;
    std::copy(tag.begin(), tag.end(), expected.begin());
    if (!SetTag(context_, expected.data())) throw std::runtime_error("ChaCha20-Poly1305 took no tag");
    // Finalising writes nothing for this cipher, so a one-byte scratch stands in for the output.
    std::array<uint8_t, 1> none;
    int last = 0;
    // Unlike Open, nothing is wiped on a wrong tag, because the pieces were already handed back to
    // the caller.
    return EVP_DecryptFinal_ex(context_, none.data(), &last) == 1;
}

}  // namespace qxv::crypto
