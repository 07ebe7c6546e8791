/*
 * Checks the XChaCha20Poly1305 context against libsodium's wrappers. Each sealing must match
 * libsodium's output byte for byte, each opening must return the plaintext, and each tampered
 * input must be refused by both with the output zeroed. Keys, nonces and messages come from a
 * fixed-seed generator, so a failure repeats on the next run. One context serves every call in a
 * test, so state left by Seal, Open or the StartOpening, OpenPiece, FinishOpening sequence would
 * show up in later cases.
 */
#include "crypto/xchacha20_poly1305.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qxv::crypto {
namespace {

using sodium::kAeadNonceLength;
using sodium::kAeadTagLength;
using Bytes = std::vector<uint8_t>;

// The fixed seed makes every run draw the same keys, nonces and messages in the same order.
struct Draw {
    std::mt19937_64 random{20261214};
    Bytes Of(size_t length)
    {
        Bytes bytes(length);
        // Keeps the low 8 bits of each 64-bit draw.
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        return bytes;
    }
};

// Views the first kAeadNonceLength bytes as the fixed-extent span the APIs take, so the vector
// must be at least that long.
std::span<const uint8_t, kAeadNonceLength> NonceOf(const Bytes& nonce)
{
    return std::span<const uint8_t, kAeadNonceLength>(nonce.data(), kAeadNonceLength);
}

// libcrypto's composition against libsodium's own, on one context reused for
// every call (as a worker reuses it), so state left by a sealing, an opening or
// a refused opening shows up in the next.
TEST(XChaCha20Poly1305, SealsOpensAndRefusesExactlyAsLibsodium)
{
    Draw draw;
    XChaCha20Poly1305 context;
    // Around 1 KiB too, where short messages go to libsodium itself.
    for (size_t length : {0u, 1u, 15u, 16u, 17u, 64u, 1023u, 1024u, 1025u, 65535u, 65536u}) {
        for (size_t associatedLength : {0u, 8u, 33u}) {
            SCOPED_TRACE(::testing::Message() << length << " bytes, " << associatedLength << " associated");
            // A fresh key and nonce for each case, so a pass cannot rest on one value.
            const Bytes key = draw.Of(sodium::kAeadKeyLength), nonce = draw.Of(kAeadNonceLength);
            const Bytes plain = draw.Of(length), associated = draw.Of(associatedLength);

            Bytes expected(length + kAeadTagLength), sealed(length + kAeadTagLength);
            // libsodium's result is the reference for every comparison that follows.
            sodium::SealXChaCha20Poly1305(expected, plain, associated, NonceOf(nonce), key);
            context.Seal(sealed, plain, associated, NonceOf(nonce), key);
            ASSERT_EQ(sealed, expected);

            Bytes inPlace = plain;
            inPlace.resize(sealed.size());
            context.Seal(inPlace, std::span(inPlace).first(length), associated, NonceOf(nonce), key);
            ASSERT_EQ(inPlace, expected);

            // The 0xAA fill shows that Open wrote every byte.
            Bytes opened(length, 0xAA);
            ASSERT_TRUE(context.Open(opened, sealed, associated, NonceOf(nonce), key));
            ASSERT_EQ(opened, plain);
            ASSERT_TRUE(context.Open(std::span(inPlace).first(length), inPlace, associated, NonceOf(nonce), key));
            ASSERT_TRUE(std::equal(plain.begin(), plain.end(), inPlace.begin()));

            // A flipped bit anywhere (tag, ciphertext, associated data, either half
            // of the nonce) is refused by both, and leaves nothing of the plaintext.
            auto refused = [&](const Bytes& s, const Bytes& ad, const Bytes& n) {
                // theirs is not inspected; only ours must come back zeroed, and its 0xAA fill
                // shows the wipe happened.
                Bytes theirs(length), ours(length, 0xAA);
                const bool sodiumOpened = sodium::OpenXChaCha20Poly1305(theirs, s, ad, NonceOf(n), key);
                const bool ourOpened = context.Open(ours, s, ad, NonceOf(n), key);
                return !sodiumOpened && !ourOpened &&
                       std::all_of(ours.begin(), ours.end(), [](uint8_t b) { return b == 0; });
            };
            Bytes flipped = sealed;
            // 0x80 flips the top bit of the last tag byte.
            flipped.back() ^= 0x80;
            EXPECT_TRUE(refused(flipped, associated, nonce)) << "tag";
            if (length > 0) {
                flipped = sealed;
                // length / 2 picks a ciphertext byte, byte 0 when the length is 1.
                flipped[length / 2] ^= 0x01;
                EXPECT_TRUE(refused(flipped, associated, nonce)) << "ciphertext";
            }
            if (associatedLength > 0) {
                Bytes ad = associated;
                ad[0] ^= 0x01;
                EXPECT_TRUE(refused(sealed, ad, nonce)) << "associated data";
            }
            // Byte 0 lies in the first 16 nonce bytes and byte 20 in the last 8, so both halves
            // must affect the result.
            for (size_t at : {size_t{0}, size_t{20}}) {
                Bytes n = nonce;
                n[at] ^= 0x01;
                EXPECT_TRUE(refused(sealed, associated, n)) << "nonce byte " << at;
            }
        }
    }
}

// Opened a piece at a time (an index compared as it arrives), a sealed
// message gives libsodium's plaintext, and the tag at the end decides: a
// flipped byte in any piece, or in the tag, is refused there.
TEST(XChaCha20Poly1305, OpenedInPiecesItGivesThePlainTextAndTheTagDecides)
{
    Draw draw;
    XChaCha20Poly1305 context;
    const Bytes key = draw.Of(sodium::kAeadKeyLength), nonce = draw.Of(kAeadNonceLength);
    const Bytes associated = draw.Of(41);
    for (size_t length : {0u, 1u, 100u, 1023u, 70000u}) {
        const Bytes plain = draw.Of(length);
        Bytes sealed(length + kAeadTagLength);
        sodium::SealXChaCha20Poly1305(sealed, plain, associated, NonceOf(nonce), key);
        Bytes opened;
        const auto opensInPieces = [&](const Bytes& s, size_t pieceLength) {
            // Zeroed before every attempt, so output left by an earlier attempt cannot make a
            // later one look right.
            opened.assign(length, 0);
            // StartOpening, then OpenPiece for each piece in order, then FinishOpening with the
            // tag that follows the ciphertext.
            context.StartOpening(NonceOf(nonce), key, associated);
            for (size_t at = 0; at < length; at += pieceLength) {
                // The last piece is shorter when pieceLength does not divide length: 100 bytes in
                // pieces of 7 end with a 2-byte piece.
                const size_t piece = std::min(pieceLength, length - at);
                context.OpenPiece(std::span(opened).subspan(at, piece), std::span(s).subspan(at, piece));
            }
            // The tag is the kAeadTagLength bytes after the ciphertext, and its check alone gives
            // the result.
            return context.FinishOpening(std::span<const uint8_t, kAeadTagLength>(s.data() + length, kAeadTagLength));
        };
        for (size_t pieceLength : {size_t{1}, size_t{7}, size_t{64}, size_t{65536}}) {
            SCOPED_TRACE(::testing::Message() << length << " bytes in pieces of " << pieceLength);
            // Skips 1- and 7-byte pieces for the 1023- and 70000-byte messages to keep the run
            // short.
            if (length > 1000 && pieceLength < 64) continue;
            EXPECT_TRUE(opensInPieces(sealed, pieceLength));
            EXPECT_EQ(opened, plain);
            // The middle byte lies in the ciphertext, or in the tag when length is 0, and the last
            // byte is always in the tag.
            for (size_t at : {length / 2, length + kAeadTagLength - 1}) {
                if (at >= sealed.size()) continue;
                Bytes flipped = sealed;
                flipped[at] ^= 0x04;
                EXPECT_FALSE(opensInPieces(flipped, pieceLength)) << "byte " << at;
            }
        }
    }
}

TEST(XChaCha20Poly1305, RefusesLengthsLibsodiumRefuses)
{
    XChaCha20Poly1305 context;
    const Bytes key(sodium::kAeadKeyLength), nonce(kAeadNonceLength), plain(10);
    Bytes out(plain.size() + kAeadTagLength);
    // Output one tag short of plaintext plus tag.
    EXPECT_THROW(context.Seal(std::span(out).first(plain.size()), plain, {}, NonceOf(nonce), key),
                 sodium::SodiumArgumentError);
    // A 16-byte key where kAeadKeyLength bytes are required.
    EXPECT_THROW(context.Seal(out, plain, {}, NonceOf(nonce), std::span(key).first(16)), sodium::SodiumArgumentError);
    // Sealed input shorter than a tag.
    EXPECT_THROW((void)context.Open(out, std::span(out).first(kAeadTagLength - 1), {}, NonceOf(nonce), key),
                 sodium::SodiumArgumentError);
    // Output as long as the whole sealed input, where only the input length minus the tag is
    // accepted.
    EXPECT_THROW((void)context.Open(out, out, {}, NonceOf(nonce), key), sodium::SodiumArgumentError);
}

}  // namespace
}  // namespace qxv::crypto
