#include "crypto/camellia.h"

#include <array>
#include <cstring>

#include "crypto/cipher_error.h"
#include "crypto/secure_wipe.h"

namespace qxv::crypto {
namespace {

constexpr uint8_t kSbox1[256] = {
    112, 130, 44,  236, 179, 39,  192, 229, 228, 133, 87,  53,  234, 12,  174, 65,  35,  239, 107, 147, 69,  25,
    165, 33,  237, 14,  79,  78,  29,  101, 146, 189, 134, 184, 175, 143, 124, 235, 31,  206, 62,  48,  220, 95,
    94,  197, 11,  26,  166, 225, 57,  202, 213, 71,  93,  61,  217, 1,   90,  214, 81,  86,  108, 77,  139, 13,
    154, 102, 251, 204, 176, 45,  116, 18,  43,  32,  240, 177, 132, 153, 223, 76,  203, 194, 52,  126, 118, 5,
    109, 183, 169, 49,  209, 23,  4,   215, 20,  88,  58,  97,  222, 27,  17,  28,  50,  15,  156, 22,  83,  24,
    242, 34,  254, 68,  207, 178, 195, 181, 122, 145, 36,  8,   232, 168, 96,  252, 105, 80,  170, 208, 160, 125,
    161, 137, 98,  151, 84,  91,  30,  149, 224, 255, 100, 210, 16,  196, 0,   72,  163, 247, 117, 219, 138, 3,
    230, 218, 9,   63,  221, 148, 135, 92,  131, 2,   205, 74,  144, 51,  115, 103, 246, 243, 157, 127, 191, 226,
    82,  155, 216, 38,  200, 55,  198, 59,  129, 150, 111, 75,  19,  190, 99,  46,  233, 121, 167, 140, 159, 110,
    188, 142, 41,  245, 249, 182, 47,  253, 180, 89,  120, 152, 6,   106, 231, 70,  113, 186, 212, 37,  171, 66,
    136, 162, 141, 250, 114, 7,   185, 85,  248, 238, 172, 10,  54,  73,  42,  104, 60,  56,  241, 164, 64,  40,
    211, 123, 187, 201, 67,  193, 21,  227, 173, 244, 119, 199, 128, 158,
};

constexpr uint32_t RotateByteLeft(uint32_t b, int n) { return ((b << n) | (b >> (8 - n))) & 0xff; }
constexpr uint32_t Sbox1(uint32_t x) { return kSbox1[x]; }
constexpr uint32_t Sbox2(uint32_t x) { return RotateByteLeft(kSbox1[x], 1); }
constexpr uint32_t Sbox3(uint32_t x) { return RotateByteLeft(kSbox1[x], 7); }
constexpr uint32_t Sbox4(uint32_t x) { return kSbox1[RotateByteLeft(x, 1)]; }

using Table = std::array<uint32_t, 256>;

// Each table spreads one S-box output over the output bytes of the P layer it
// feeds (named by the byte pattern, most significant first), so one round is
// eight look-ups and a few XORs.
template <uint32_t (*Box)(uint32_t), uint32_t Pattern>
constexpr Table MakeTable()
{
    Table table{};
    for (uint32_t x = 0; x < 256; ++x) table[x] = Box(x) * Pattern;
    return table;
}

constexpr Table kSp1110 = MakeTable<Sbox1, 0x01010100>();
constexpr Table kSp0222 = MakeTable<Sbox2, 0x00010101>();
constexpr Table kSp3033 = MakeTable<Sbox3, 0x01000101>();
constexpr Table kSp4404 = MakeTable<Sbox4, 0x01010001>();

inline uint32_t RotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The round function on a 64-bit half held as two words (x0 the high one),
// XORed into the other half (y0, y1).
inline void Round(uint32_t x0, uint32_t x1, const uint32_t* k, uint32_t& y0, uint32_t& y1)
{
    x0 ^= k[0];
    x1 ^= k[1];
    const uint32_t a = kSp1110[x0 >> 24] ^ kSp0222[(x0 >> 16) & 0xff] ^ kSp3033[(x0 >> 8) & 0xff] ^ kSp4404[x0 & 0xff];
    const uint32_t b = kSp1110[x1 & 0xff] ^ kSp0222[x1 >> 24] ^ kSp3033[(x1 >> 16) & 0xff] ^ kSp4404[(x1 >> 8) & 0xff];
    const uint32_t d = a ^ b;
    y0 ^= d;
    y1 ^= d ^ RotateRight(a, 8);
}

inline void FL(uint32_t& x0, uint32_t& x1, const uint32_t* k)
{
    x1 ^= RotateLeft(x0 & k[0], 1);
    x0 ^= x1 | k[1];
}

inline void FLInverse(uint32_t& y0, uint32_t& y1, const uint32_t* k)
{
    y0 ^= y1 | k[1];
    y1 ^= RotateLeft(y0 & k[0], 1);
}

inline uint32_t LoadBig(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

inline void StoreBig(uint32_t w, uint8_t* p)
{
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
}

// Subkey layout, 64-bit subkeys as (high, low) word pairs in encryption order:
// kw1 kw2, then per six-round group k(6), followed by ke(2) for every group but
// the last, then kw3 kw4. Groups: 3 for 128-bit keys, 4 for longer ones.
template <int Groups>
inline void EncryptWords(const uint32_t* k, uint32_t (&v)[4])
{
    uint32_t l0 = v[0] ^ k[0], l1 = v[1] ^ k[1], r0 = v[2] ^ k[2], r1 = v[3] ^ k[3];
    k += 4;
    for (int g = 0; g < Groups; ++g) {
        Round(l0, l1, k + 0, r0, r1);
        Round(r0, r1, k + 2, l0, l1);
        Round(l0, l1, k + 4, r0, r1);
        Round(r0, r1, k + 6, l0, l1);
        Round(l0, l1, k + 8, r0, r1);
        Round(r0, r1, k + 10, l0, l1);
        k += 12;
        if (g + 1 < Groups) {
            FL(l0, l1, k);
            FLInverse(r0, r1, k + 2);
            k += 4;
        }
    }
    v[0] = r0 ^ k[0];
    v[1] = r1 ^ k[1];
    v[2] = l0 ^ k[2];
    v[3] = l1 ^ k[3];
}

// The same network with the subkeys taken from the end.
template <int Groups>
inline void DecryptWords(const uint32_t* k, uint32_t (&v)[4])
{
    k += 4 + Groups * 12 + (Groups - 1) * 4 + 4;
    uint32_t l0 = v[0] ^ k[-4], l1 = v[1] ^ k[-3], r0 = v[2] ^ k[-2], r1 = v[3] ^ k[-1];
    k -= 4;
    for (int g = 0; g < Groups; ++g) {
        Round(l0, l1, k - 2, r0, r1);
        Round(r0, r1, k - 4, l0, l1);
        Round(l0, l1, k - 6, r0, r1);
        Round(r0, r1, k - 8, l0, l1);
        Round(l0, l1, k - 10, r0, r1);
        Round(r0, r1, k - 12, l0, l1);
        k -= 12;
        if (g + 1 < Groups) {
            FL(l0, l1, k - 2);
            FLInverse(r0, r1, k - 4);
            k -= 4;
        }
    }
    v[0] = r0 ^ k[-4];
    v[1] = r1 ^ k[-3];
    v[2] = l0 ^ k[-2];
    v[3] = l1 ^ k[-1];
}

inline void Load(const uint8_t* p, uint32_t (&v)[4])
{
    for (int i = 0; i < 4; ++i) v[i] = LoadBig(p + 4 * i);
}

inline void Store(const uint32_t (&v)[4], uint8_t* p)
{
    for (int i = 0; i < 4; ++i) StoreBig(v[i], p + 4 * i);
}

template <int Groups>
void EncryptMany(const uint32_t* k, const uint8_t* in, uint8_t* out, size_t blockCount)
{
    for (size_t i = 0; i < blockCount; ++i, in += 16, out += 16) {
        uint32_t v[4];
        Load(in, v);
        EncryptWords<Groups>(k, v);
        Store(v, out);
    }
}

template <int Groups>
void DecryptMany(const uint32_t* k, const uint8_t* in, uint8_t* out, size_t blockCount)
{
    for (size_t i = 0; i < blockCount; ++i, in += 16, out += 16) {
        uint32_t v[4];
        Load(in, v);
        DecryptWords<Groups>(k, v);
        Store(v, out);
    }
}

template <int Groups>
void EncryptChain(const uint32_t* k, const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain)
{
    uint32_t v[4];
    Load(chain, v);
    for (size_t i = 0; i < blockCount; ++i, in += 16, out += 16) {
        for (int w = 0; w < 4; ++w) v[w] ^= LoadBig(in + 4 * w);
        EncryptWords<Groups>(k, v);
        Store(v, out);
    }
    Store(v, chain);
}

// 128-bit values for the key schedule.
struct U128 {
    uint64_t hi;
    uint64_t lo;
};

U128 RotateLeft128(U128 x, int n)
{
    if (n >= 64) {
        x = {x.lo, x.hi};
        n -= 64;
    }
    if (n == 0) return x;
    return {(x.hi << n) | (x.lo >> (64 - n)), (x.lo << n) | (x.hi >> (64 - n))};
}

uint64_t F64(uint64_t x, uint64_t key)
{
    uint32_t y0 = 0;
    uint32_t y1 = 0;
    const uint32_t k[2] = {static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key)};
    Round(static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x), k, y0, y1);
    return static_cast<uint64_t>(y0) << 32 | y1;
}

uint64_t Load64(const uint8_t* p) { return static_cast<uint64_t>(LoadBig(p)) << 32 | LoadBig(p + 4); }

constexpr uint64_t kSigma[6] = {
    0xa09e667f3bcc908bULL, 0xb67ae8584caa73b2ULL, 0xc6ef372fe94f82beULL,
    0x54ff53a5f1d36f1cULL, 0x10e527fade682d1dULL, 0xb05688c2b3e6c1fdULL,
};

// Which of KL, KR, KA, KB and what rotation gives each subkey half, in the
// layout order above (one entry per 128-bit rotation, giving two subkeys).
struct Source {
    int value;  // 0 KL, 1 KR, 2 KA, 3 KB
    int rotation;
    int halves;  // 3 both, 2 high only, 1 low only
};

// 128-bit keys: kw1-2, k1-6, ke1-2, k7-12, ke3-4, k13-18, kw3-4.
constexpr Source kSchedule128[] = {
    {0, 0, 3},  {2, 0, 3},  {0, 15, 3}, {2, 15, 3}, {2, 30, 3}, {0, 45, 3},  {2, 45, 2},
    {0, 60, 1}, {2, 60, 3}, {0, 77, 3}, {0, 94, 3}, {2, 94, 3}, {0, 111, 3}, {2, 111, 3},
};

// 192- and 256-bit keys: kw1-2, k1-6, ke1-2, k7-12, ke3-4, k13-18, ke5-6, k19-24, kw3-4.
constexpr Source kSchedule256[] = {
    {0, 0, 3},  {3, 0, 3},  {1, 15, 3}, {2, 15, 3}, {1, 30, 3}, {3, 30, 3}, {0, 45, 3},  {2, 45, 3},  {0, 60, 3},
    {1, 60, 3}, {3, 60, 3}, {0, 77, 3}, {2, 77, 3}, {1, 94, 3}, {2, 94, 3}, {0, 111, 3}, {3, 111, 3},
};

}  // namespace

UCamellia::UCamellia() { std::memset(subkeys_, 0, sizeof subkeys_); }

UCamellia::~UCamellia()
{
    // Key material should not outlive the object in freed memory.
    SecureWipe(subkeys_, sizeof subkeys_);
}

int UCamellia::SetKey(const uint8_t* key, int32_t keyLength, int32_t blockLength)
{
    blockLength_ = blockLength;
    keyLength_ = keyLength;
    std::memset(subkeys_, 0, sizeof subkeys_);
    if (keyLength != 16 && keyLength != 24 && keyLength != 32) throw EDE_BAD_KEY_LENGTH;
    if (blockLength != 16) throw EDE_BAD_LENGTH;

    U128 values[4];
    U128& kl = values[0];
    U128& kr = values[1];
    U128& ka = values[2];
    U128& kb = values[3];
    kl = {Load64(key), Load64(key + 8)};
    kr = {0, 0};
    if (keyLength == 24) {
        // A 192-bit key completes its right half with the complement of its last 64 bits.
        kr.hi = Load64(key + 16);
        kr.lo = ~kr.hi;
    } else if (keyLength == 32) {
        kr = {Load64(key + 16), Load64(key + 24)};
    }

    uint64_t d1 = kl.hi ^ kr.hi;
    uint64_t d2 = kl.lo ^ kr.lo;
    d2 ^= F64(d1, kSigma[0]);
    d1 ^= F64(d2, kSigma[1]);
    d1 ^= kl.hi;
    d2 ^= kl.lo;
    d2 ^= F64(d1, kSigma[2]);
    d1 ^= F64(d2, kSigma[3]);
    ka = {d1, d2};
    d1 = ka.hi ^ kr.hi;
    d2 = ka.lo ^ kr.lo;
    d2 ^= F64(d1, kSigma[4]);
    d1 ^= F64(d2, kSigma[5]);
    kb = {d1, d2};

    const Source* schedule = keyLength == 16 ? kSchedule128 : kSchedule256;
    const size_t entries = keyLength == 16 ? std::size(kSchedule128) : std::size(kSchedule256);
    uint32_t* out = subkeys_;
    for (size_t i = 0; i < entries; ++i) {
        const U128 rotated = RotateLeft128(values[schedule[i].value], schedule[i].rotation);
        if (schedule[i].halves & 2) {
            *out++ = static_cast<uint32_t>(rotated.hi >> 32);
            *out++ = static_cast<uint32_t>(rotated.hi);
        }
        if (schedule[i].halves & 1) {
            *out++ = static_cast<uint32_t>(rotated.lo >> 32);
            *out++ = static_cast<uint32_t>(rotated.lo);
        }
    }

    SecureWipe(values, sizeof values);
    return 0;
}

int UCamellia::EncryptBlock(const uint8_t* in, uint8_t* out) { return EncryptBlocks(in, out, 1); }

int UCamellia::DecryptBlock(const uint8_t* in, uint8_t* out) { return DecryptBlocks(in, out, 1); }

int UCamellia::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount)
{
    if (keyLength_ == 16) EncryptMany<3>(subkeys_, in, out, blockCount);
    else EncryptMany<4>(subkeys_, in, out, blockCount);
    return 0;
}

int UCamellia::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blockCount)
{
    if (keyLength_ == 16) DecryptMany<3>(subkeys_, in, out, blockCount);
    else DecryptMany<4>(subkeys_, in, out, blockCount);
    return 0;
}

int UCamellia::EncryptChained(const uint8_t* in, uint8_t* out, size_t blockCount, uint8_t* chain)
{
    if (keyLength_ == 16) EncryptChain<3>(subkeys_, in, out, blockCount, chain);
    else EncryptChain<4>(subkeys_, in, out, blockCount, chain);
    return 0;
}

}  // namespace qxv::crypto
