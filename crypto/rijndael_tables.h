/*
 * Builds the Rijndael S-box, its inverse and the round lookup tables at compile time from GF(2^8)
 * arithmetic. Multiply and a brute-force inverse search give the S-box, and Invert gives its
 * inverse. The entry functions pack a substitution, and a column mix where there is one, into one
 * column word. MakeRotations then makes four rotated copies of each, one per state row.
 */
#pragma once
#include <array>
#include <cstdint>

// Rijndael round tables, computed by the compiler and stored as constant data.
// Words are little-endian columns: byte r of a word is row r of the state.
namespace qxv::crypto::rijndael_tables {

using Table = std::array<uint32_t, 256>;

namespace detail {

// Doubles in GF(2^8): a shift, reduced by 0x1b when the top bit falls out. For example, 0x57 gives
// 0xae and 0x80 gives 0x1b.
constexpr uint8_t Times2(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Shift-and-add product: each set bit of b adds the matching doubling of a. For example, 0x57
// times 0x13 is 0x07 ^ 0xae ^ 0x57 = 0xfe.
constexpr uint8_t Multiply(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    while (b != 0) {
        if (b & 1) product ^= a;
        a = Times2(a);
        b >>= 1;
    }
    return product;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

constexpr std::array<uint8_t, 256> MakeSbox()
{
    std::array<uint8_t, 256> box{};
    for (size_t x = 0; x < 256; ++x) {
        uint8_t inverse = 0;
        // Brute-force search for the multiplicative inverse. x = 0 has none and keeps inverse 0,
        // so box[0] comes out as 0x63.
        for (int y = 1; y < 256 && x != 0; ++y) {
            if (Multiply(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
                inverse = static_cast<uint8_t>(y);
                break;
            }
        }
        box[x] = static_cast<uint8_t>(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^ Rotl8(inverse, 3) ^
                                      Rotl8(inverse, 4) ^ 0x63);
    }
    return box;
}

constexpr std::array<uint8_t, 256> Invert(const std::array<uint8_t, 256>& box)
{
    std::array<uint8_t, 256> inverse{};
    for (size_t x = 0; x < 256; ++x) inverse[box[x]] = static_cast<uint8_t>(x);
    return inverse;
}

constexpr uint32_t Column(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3)
{
    return uint32_t{r0} | (uint32_t{r1} << 8) | (uint32_t{r2} << 16) | (uint32_t{r3} << 24);
}

// Shifting a 32-bit value by 32 is undefined, so rotation 0 is returned as it is.
constexpr uint32_t Rotl32(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

template <typename Entry>
constexpr Table MakeTable(Entry entry, int rotation)
{
    Table table{};
    for (size_t x = 0; x < 256; ++x) table[x] = Rotl32(entry(static_cast<uint8_t>(x)), rotation);
    return table;
}

}  // namespace detail

inline constexpr std::array<uint8_t, 256> kSbox = detail::MakeSbox();
inline constexpr std::array<uint8_t, 256> kInverseSbox = detail::Invert(kSbox);

// MixColumns contribution of a byte in row 0 of a column, after SubBytes.
constexpr uint32_t ForwardEntry(uint8_t x)
{
    const uint8_t s = kSbox[x];
    return detail::Column(detail::Multiply(s, 2), s, s, detail::Multiply(s, 3));
}
constexpr uint32_t InverseEntry(uint8_t x)
{
    const uint8_t s = kInverseSbox[x];
    return detail::Column(detail::Multiply(s, 14), detail::Multiply(s, 9), detail::Multiply(s, 13),
                          detail::Multiply(s, 11));
}
// The inverse column mix of a raw byte, without the inverse substitution that InverseEntry
// applies.
constexpr uint32_t InvMixEntry(uint8_t x)
{
    return detail::Column(detail::Multiply(x, 14), detail::Multiply(x, 9), detail::Multiply(x, 13),
                          detail::Multiply(x, 11));
}
// Last-round entries hold only the substituted byte in row 0, with no column mix. The rotations
// move it to row k, with zeros elsewhere.
constexpr uint32_t ForwardLastEntry(uint8_t x) { return kSbox[x]; }
constexpr uint32_t InverseLastEntry(uint8_t x) { return kInverseSbox[x]; }

// Table k serves the byte in row k; rotating by 8k bits moves the column to it.
template <uint32_t (*Entry)(uint8_t)>
constexpr std::array<Table, 4> MakeRotations()
{
    // Rotating by 8 moves each row down one. ForwardEntry's column (2s, s, s, 3s) becomes (3s, 2s,
    // s, s) in table 1.
    return {detail::MakeTable(Entry, 0), detail::MakeTable(Entry, 8), detail::MakeTable(Entry, 16),
            detail::MakeTable(Entry, 24)};
}

inline constexpr std::array<Table, 4> kForward = MakeRotations<ForwardEntry>();
inline constexpr std::array<Table, 4> kForwardLast = MakeRotations<ForwardLastEntry>();
inline constexpr std::array<Table, 4> kInverse = MakeRotations<InverseEntry>();
inline constexpr std::array<Table, 4> kInverseLast = MakeRotations<InverseLastEntry>();
inline constexpr std::array<Table, 4> kInvMixColumns = MakeRotations<InvMixEntry>();

// Round constants: successive doublings in GF(2^8), enough for the shortest key.
inline constexpr std::array<uint32_t, 10> kRoundConstants = {0x01, 0x02, 0x04, 0x08, 0x10,
                                                             0x20, 0x40, 0x80, 0x1b, 0x36};

}  // namespace qxv::crypto::rijndael_tables
