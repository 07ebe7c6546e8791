#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qxv::platform {
namespace {

// Text that 932 holds exactly, with its bytes.
struct Cp932Case {
    std::u16string text;
    std::string bytes;
};

const Cp932Case kExactCases[] = {
    {u"", ""},
    {u"plain ASCII \\ ~ ?", "plain ASCII \\ ~ ?"},  // 0x5C and 0x7E stay themselves
    {u"暗号ファイル", "\x88\xC3\x8D\x86\x83\x74\x83\x40\x83\x43\x83\x8B"},
    {u"ソ表.lock", "\x83\x5C\x95\x5C.lock"},  // trail byte 0x5C
    {u"ｱｶﾅ", "\xB1\xB6\xC5"},                 // half-width katakana, one byte each
    {u"①～", "\x87\x40\x81\x60"},             // NEC row 13, U+FF5E as 0x8160
    {u"Ⅰ∵￢", "\x87\x54\x81\xE6\x81\xCA"},    // NEC row 13 and the JIS forms
    {u"ⅰ髙纊", "\xFA\x40\xFB\xFC\xFA\x5C"},   // IBM extensions
    {u"\uE000", "\xF0\x40"},                  // user-defined area
};

TEST(Cp932, ConvertsJapaneseTextBothWays)
{
    for (const auto& c : kExactCases) {
        const NarrowText narrow = Cp932FromUtf16(c.text);
        EXPECT_EQ(narrow.bytes, c.bytes);
        EXPECT_FALSE(narrow.lostCharacters);
        EXPECT_EQ(Utf16FromCp932(c.bytes), c.text);
    }
}

TEST(Cp932, ReadsDuplicateCodesAsTheirOneCharacter)
{
    // NEC-selected IBM rows and the NEC row 13 copies of JIS symbols.
    const Cp932Case cases[] = {
        {u"ⅰ", "\xEE\xEF"},
        {u"Ⅰ", "\xFA\x4A"},
        {u"≒", "\x87\x90"},
        {u"纊", "\xED\x40"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf16FromCp932(c.bytes), c.text);
}

TEST(Cp932, MarksCharactersWithoutA932FormAsLost)
{
    const struct {
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"한국", "??"},
        {u"a😀b", "a?b"},                    // one '?' for the surrogate pair
        {u"\u00A5100", "?100"},             // not 0x5C: that is a backslash when read back
        {u"\u301C", "?"},                   // wave dash; only U+FF5E reads back from 0x8160
        {u"x\xD800", "x?"},                 // lone high surrogate at the end
        {u"\xDC00y", "?y"},                 // lone low surrogate
        {u"\xDBFF\xD800暗", "??\x88\xC3"},  // two highs are no pair
    };
    for (const auto& c : cases) {
        const NarrowText narrow = Cp932FromUtf16(c.text);
        EXPECT_EQ(narrow.bytes, c.bytes);
        EXPECT_TRUE(narrow.lostCharacters);
    }
    const NarrowText real = Cp932FromUtf16(u"本当?");
    EXPECT_EQ(real.bytes, "\x96\x7B\x93\x96?");
    EXPECT_FALSE(real.lostCharacters);
}

TEST(Cp932, RejectsBytesThatAreNot932)
{
    const std::string cases[] = {
        "\x81",      // lead byte cut off
        "ab\x88",    // the same after text
        "\x81\x20",  // trail byte out of range
        "\x81\x7F",  // 0x7F is never a trail byte
        "\x85\x40",  // unassigned row
        "\x80",     "\xA0", "\xFD",
    };
    for (const auto& bytes : cases) EXPECT_EQ(Utf16FromCp932(bytes), std::nullopt) << testing::PrintToString(bytes);
}

TEST(Cp932, ConvertsOnManyThreadsAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < 500; ++i) {
                const auto& c = kExactCases[(t + i) % std::size(kExactCases)];
                if (Cp932FromUtf16(c.text).bytes != c.bytes || Utf16FromCp932(c.bytes) != c.text) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(Utf8, ConvertsEveryLengthBothWays)
{
    const std::u16string text = u"A é 暗 😀 \U0010FFFF";
    const std::string bytes = "A \xC3\xA9 \xE6\x9A\x97 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF";
    EXPECT_EQ(Utf8FromUtf16(text), bytes);
    EXPECT_EQ(Utf16FromUtf8(bytes), text);
}

TEST(Utf8, ReplacesLoneSurrogates)
{
    EXPECT_EQ(Utf8FromUtf16(u"a\xD800"
                            "b\xDC00"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

TEST(Utf8, RejectsMalformedInput)
{
    const std::string cases[] = {
        "\x80",                  // stray continuation
        "\xC3",                  // cut off
        "\xE6\x9A",              // cut off
        "\xC3\x28",              // continuation missing
        "\xC0\xAF",              // overlong '/'
        "\xE0\x80\xAF",          // overlong '/'
        "\xF0\x80\x80\xAF",      // overlong '/'
        "\xED\xA0\x80",          // encoded surrogate
        "\xF4\x90\x80\x80",      // past U+10FFFF
        "\xF8\x88\x80\x80\x80",  // five-byte form
        "ok\xFF",
    };
    for (const auto& bytes : cases) EXPECT_EQ(Utf16FromUtf8(bytes), std::nullopt) << testing::PrintToString(bytes);
}

TEST(FileNameBytes, CarryBytesThatAreNotUtf8AndLeadBackToThem)
{
    const std::string raw = "\x83\x74\x83\x40.txt";  // "ファ.txt" written in 932 by an old system
    const std::u16string name = Utf16FromFileNameBytes(raw);
    EXPECT_EQ(name, u"\xDC83t\xDC83@.txt");
    EXPECT_EQ(FileNameBytesFromUtf16(name), raw);
    // Some 932 byte pairs happen to be UTF-8 ("暗号": C3 8D reads as U+00CD); still the same bytes back.
    const std::string lucky = "\x88\xC3\x8D\x86";
    EXPECT_EQ(Utf16FromFileNameBytes(lucky), u"\xDC88\u00CD\xDC86");
    EXPECT_EQ(FileNameBytesFromUtf16(Utf16FromFileNameBytes(lucky)), lucky);

    const std::string mixed = "\xE6\x9A\x97\xED\xA0\x80";  // UTF-8 kanji, then an encoded surrogate
    EXPECT_EQ(Utf16FromFileNameBytes(mixed), u"暗\xDCED\xDCA0\xDC80");
    EXPECT_EQ(FileNameBytesFromUtf16(Utf16FromFileNameBytes(mixed)), mixed);

    EXPECT_EQ(FileNameBytesFromUtf16(u"暗😀"), "\xE6\x9A\x97\xF0\x9F\x98\x80");
    // Lone surrogates that no byte turns into have no bytes.
    EXPECT_EQ(FileNameBytesFromUtf16(u"a\xD800"), std::nullopt);
    EXPECT_EQ(FileNameBytesFromUtf16(u"a\xDC41"), std::nullopt);
}

}  // namespace
}  // namespace qxv::platform
