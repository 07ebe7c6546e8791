/*
 * Checks the table of supported cipher parameter combinations. IsSupportedCipherParameters is
 * swept over a grid of values and must agree with the seven rows listed here. It is also run with
 * a shorter admitted-id list. Each table row must be findable by id and by its lower-cased job
 * name, and must build a cipher that takes every key length it lists.
 */
#include "crypto/cipher_table.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qxv::crypto {
namespace {

// Fields are key length, block length, cipher id and mode, as the grid below builds them. Every
// row is CBC.
const CipherParameters kAccepted[] = {
    {16, 16, CIPHER_AES, MODE_CBC},      {32, 16, CIPHER_AES, MODE_CBC},     {16, 8, CIPHER_BLOWFISH, MODE_CBC},
    {32, 8, CIPHER_BLOWFISH, MODE_CBC},  {56, 8, CIPHER_BLOWFISH, MODE_CBC}, {16, 16, CIPHER_CAMELLIA, MODE_CBC},
    {32, 16, CIPHER_CAMELLIA, MODE_CBC},
};

TEST(CipherTable, AcceptsExactlyTheSevenCombinations)
{
    // Every combination of a small grid around the accepted ones.
    int accepted = 0;
    // The grid mixes valid values with 0 and values near the 32-bit limit, so no out-of-range
    // field is accepted.
    for (uint32_t cipher : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0xFFFFFFFEu})
        for (uint32_t mode : {0u, 1u, 2u, 3u})
            for (uint32_t key : {0u, 8u, 16u, 20u, 24u, 32u, 48u, 56u, 64u, 0xFFFFFFF0u})
                for (uint32_t block : {0u, 8u, 16u, 32u}) {
                    const CipherParameters p{key, block, cipher, mode};
                    // A combination counts as listed only if all four fields equal one row.
                    const bool listed = std::find(std::begin(kAccepted), std::end(kAccepted), p) != std::end(kAccepted);
                    EXPECT_EQ(IsSupportedCipherParameters(p, EveryCipher()), listed)
                        << "key " << key << " block " << block << " cipher " << cipher << " mode " << mode;
                    accepted += listed;
                }
    // Each match adds one, so seven shows that every listed row lies on the grid.
    EXPECT_EQ(accepted, 7);
    EXPECT_TRUE(IsSupportedCipherParameters(CipherParameters{}, EveryCipher()));  // the default: AES-128-CBC
}

TEST(CipherTable, ALibraryAdmitsOnlyItsOwnIds)
{
    constexpr int32_t kAesOnly[] = {CIPHER_AES};
    for (const CipherParameters& p : kAccepted)
        EXPECT_EQ(IsSupportedCipherParameters(p, kAesOnly), p.cipherId == CIPHER_AES) << p.cipherId;
    // An empty admitted list refuses even the default parameters.
    EXPECT_FALSE(IsSupportedCipherParameters(CipherParameters{}, {}));
}

TEST(CipherTable, EveryRowMakesItsCipherAndIsFoundByIdAndJobName)
{
    ASSERT_EQ(EveryCipher().size(), CipherTable().size());
    for (const CipherDescription& cipher : CipherTable()) {
        EXPECT_EQ(FindCipher(cipher.id), &cipher);
        std::u16string lower;
        // Only ASCII capitals are lowered, widening each char to char16_t, so a match shows the
        // lookup accepts the lower-case form of the job name.
        for (char c : cipher.jobName) lower += static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        EXPECT_EQ(FindCipherByJobName(lower), &cipher) << cipher.name;
        EXPECT_TRUE(Admits(EveryCipher(), cipher.id));
        const auto made = cipher.create();
        for (const int32_t keyLength : cipher.keyLengths) {
            const std::vector<uint8_t> key(static_cast<size_t>(keyLength), 0x42);
            EXPECT_EQ(made->SetKey(key.data(), keyLength, cipher.blockLength), 0) << cipher.name << keyLength;
            EXPECT_EQ(made->BlockLength(), cipher.blockLength);
        }
    }
    // Id 3 is not in the table, and names one character shorter or longer than a job name are not
    // found.
    EXPECT_EQ(FindCipher(3), nullptr);
    EXPECT_EQ(FindCipherByJobName(u"AE"), nullptr);
    EXPECT_EQ(FindCipherByJobName(u"AESX"), nullptr);
}

}  // namespace
}  // namespace qxv::crypto
