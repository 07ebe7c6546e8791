#include "crypto/bech32.h"

#include <gtest/gtest.h>

#include <string>

namespace qxv::crypto::bech32 {
namespace {

// The published test vectors of BIP 173.
TEST(Bech32, PublishedValidStringsDecodeAndEncodeBack)
{
    const std::string valid[] = {
        "A12UEL5L",
        "a12uel5l",
        "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
        "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
        "11" + std::string(82, 'q') + "c8247j",
        "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
        "?1ezyfcl",
    };
    for (const std::string& text : valid) {
        const auto decoded = Decode(text);
        ASSERT_TRUE(decoded) << text;
        std::string lower = text;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(Encode(decoded->humanPart, decoded->data), lower);
        // Any one character changed breaks the checksum.
        for (size_t i = text.rfind('1') + 1; i < text.size(); ++i) {
            std::string changed = lower;
            changed[i] = changed[i] == 'q' ? 'p' : 'q';
            EXPECT_FALSE(Decode(changed)) << changed;
        }
    }
}

TEST(Bech32, PublishedInvalidStringsAreRefused)
{
    const std::string invalid[] = {
        std::string("\x20") + "1nwldj5",  // a character of the human-readable part out of range
        std::string("\x7F") + "1axkwrx",
        std::string("\x80") + "1eym55h",
        "an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx",  // too long
        "pzry9x0s0muk",                                                                                 // no separator
        "1pzry9x0s0muk",                   // empty human-readable part
        "x1b4n0q5v",                       // a data character outside the alphabet
        "li1dgmt3",                        // checksum too short
        std::string("de1lg7wt") + "\xFF",  // a checksum character out of range
        "A1G7SGD8",                        // checksum made over the upper-case human-readable part
        "10a06t8",                         // empty human-readable part
        "1qzzfhee",
        "A12uEL5L",  // mixed case
    };
    for (const std::string& text : invalid) EXPECT_FALSE(Decode(text)) << text;
}

TEST(Bech32, BitsRegroupBothWaysAndRefuseBadPadding)
{
    const std::vector<uint8_t> bytes = {0x00, 0xFF, 0x12, 0x34, 0x56};
    const auto five = ConvertBits(bytes, 8, 5, true);
    ASSERT_TRUE(five);
    EXPECT_EQ(five->size(), 8u);
    EXPECT_EQ(ConvertBits(*five, 5, 8, false), bytes);
    std::vector<uint8_t> padded = *five;
    padded.push_back(1);  // five more bits: more padding than a byte leaves
    EXPECT_FALSE(ConvertBits(padded, 5, 8, false));
    const std::vector<uint8_t> oneByte = {0xFF};
    auto groups = *ConvertBits(oneByte, 8, 5, true);  // 11111 11100: padding must be zero
    groups.back() |= 1;
    EXPECT_FALSE(ConvertBits(groups, 5, 8, false));
    EXPECT_FALSE(ConvertBits(std::vector<uint8_t>{32}, 5, 8, true));  // not a 5-bit group
}

}  // namespace
}  // namespace qxv::crypto::bech32
