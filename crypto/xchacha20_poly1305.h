#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/sodium.h"

struct evp_cipher_ctx_st;

namespace qxv::crypto {

// XChaCha20-Poly1305 (IETF) exactly as libsodium builds it: ChaCha20-Poly1305
// with a 96-bit nonce under the key HChaCha20(key, nonce[0, 16)), with the
// nonce 0^4 || nonce[16, 24). The ChaCha20-Poly1305 part runs on libcrypto,
// whose vector code seals and opens several times as fast as libsodium's on
// the same core; the bytes and the tag are libsodium's. Messages shorter
// than 1 KiB, which libsodium's one call seals sooner, go to libsodium.
//
// A context holds libcrypto's cipher state and is reused for every chunk, so
// nothing is allocated per chunk. It is for one thread at a time: ThisThread()
// gives each thread its own.
class XChaCha20Poly1305 {
public:
    XChaCha20Poly1305();
    ~XChaCha20Poly1305();
    XChaCha20Poly1305(const XChaCha20Poly1305&) = delete;
    XChaCha20Poly1305& operator=(const XChaCha20Poly1305&) = delete;

    static XChaCha20Poly1305& ThisThread();

    // As sodium::SealXChaCha20Poly1305, with the same lengths and the same
    // bytes out; sealed may start where plain starts.
    void Seal(std::span<uint8_t> sealed, std::span<const uint8_t> plain, std::span<const uint8_t> associated,
              std::span<const uint8_t, sodium::kAeadNonceLength> nonce, sodium::KeyView key);
    // As sodium::OpenXChaCha20Poly1305: false, and plain zeroed, when the tag
    // does not match.
    [[nodiscard]] bool Open(std::span<uint8_t> plain, std::span<const uint8_t> sealed,
                            std::span<const uint8_t> associated,
                            std::span<const uint8_t, sodium::kAeadNonceLength> nonce, sodium::KeyView key);

    // The same opening in pieces, for a message too large to hold twice:
    // what OpenPiece gives is unproven until FinishOpening returns true.
    void StartOpening(std::span<const uint8_t, sodium::kAeadNonceLength> nonce, sodium::KeyView key,
                      std::span<const uint8_t> associated);
    // The next piece of the sealed text (the tag left out) into plain, as long.
    void OpenPiece(std::span<uint8_t> plain, std::span<const uint8_t> sealed);
    [[nodiscard]] bool FinishOpening(std::span<const uint8_t, sodium::kAeadTagLength> tag);

private:
    void Start(std::span<const uint8_t, sodium::kAeadNonceLength> nonce, sodium::KeyView key, bool sealing,
               std::span<const uint8_t> associated);

    evp_cipher_ctx_st* context_;
    bool keyed_ = false;  // the cipher is set; later starts only change key, nonce and direction
};

}  // namespace qxv::crypto
