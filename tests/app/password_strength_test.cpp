/*
 * Checks the password meter from cost to shown text. It covers the guessing rate each key cost
 * allows, the level and bit estimate for sample passwords, how a comment's words lower the
 * estimate, how a number of seconds becomes a unit and a count, and the Japanese line that names
 * both. The tests tie these together by feeding a result's bits back through the rate and
 * GuessingTimeOf and comparing the result with the time the meter reports.
 */
#include "app/password_strength.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qxv::app {
namespace {

using Level = PasswordStrength::Level;
using Unit = GuessingTime::Unit;

// The Argon2id cost used as the newer format's default here: 256 MiB and 3 passes, as the last
// line test confirms.
const PasswordKeyCost kThirdFormatDefault = Argon2idKeyCost(256, 3);

// Narrows each UTF-16 unit to one char, which is enough to name the ASCII passwords of these cases
// in a failure message.
std::string Shown(std::u16string_view text) { return std::string(text.begin(), text.end()); }

TEST(PasswordStrength, OneMd5IsCheapToGuessAndArgon2idCostsByMemoryTimesPasses)
{
    // MD5 is pinned at exactly 1e11 guesses a second, so the MD5 column of the later cases rests
    // on that rate.
    EXPECT_EQ(GuessesPerSecond(kMd5KeyCost), 1e11);
    // 1 TB/s over three 1 KiB block moves per block and pass.
    EXPECT_NEAR(GuessesPerSecond(kThirdFormatDefault), 1e12 / (3.0 * 256 * 3 * 1024 * 1024), 1e-9);
    // The rate is inverse in memory times passes. By the formula above, the default allows about
    // 1e12 / 2,415,919,104, roughly 414 guesses a second. A quarter of the memory gives four times
    // that, and twice the passes give half.
    EXPECT_DOUBLE_EQ(GuessesPerSecond(Argon2idKeyCost(64, 3)), 4 * GuessesPerSecond(Argon2idKeyCost(256, 3)));
    EXPECT_DOUBLE_EQ(GuessesPerSecond(Argon2idKeyCost(256, 6)), GuessesPerSecond(Argon2idKeyCost(256, 3)) / 2);
}

TEST(PasswordStrength, AWeakPasswordIsWeakUnderEveryFormatAndARandomOneOfEightOnlyUnderMd5)
{
    struct Case {
        const char16_t* password;
        Level md5;
        Level argon2id;
    };
    const Case cases[] = {
        {u"password", Level::VeryWeak, Level::VeryWeak},
        {u"Summer2024!", Level::VeryWeak, Level::VeryWeak},
        {u"mysecretvault", Level::VeryWeak, Level::VeryWeak},
        // Eight random characters: seconds against one MD5, a century against Argon2id.
        {u"vtq9rbx2", Level::VeryWeak, Level::Strong},
        {u"k2Mv9xQpLr", Level::Weak, Level::Strong},
        {u"g8Zq-mT4e-Rw2k-Vy7c", Level::Strong, Level::Strong},
    };
    for (const Case& c : cases) {
        const PasswordStrength md5 = EstimatePasswordStrength(c.password, kMd5KeyCost);
        const PasswordStrength argon2id = EstimatePasswordStrength(c.password, kThirdFormatDefault);
        EXPECT_EQ(md5.level, c.md5) << Shown(c.password);
        EXPECT_EQ(argon2id.level, c.argon2id) << Shown(c.password);
        // The bits depend only on the password. The key cost changes only the level and the time.
        EXPECT_EQ(md5.bits, argon2id.bits) << "the meter does not depend on the format";
        EXPECT_EQ(md5.Weak(), c.md5 != Level::Strong);
        // The time is 2^bits guesses over the rate. For example, 40 bits against MD5 is 2^40 /
        // 1e11, about 11 seconds.
        EXPECT_EQ(md5.time, GuessingTimeOf(std::exp2(md5.bits) / GuessesPerSecond(kMd5KeyCost)));
    }
    // An empty password scores zero bits rather than failing.
    EXPECT_EQ(EstimatePasswordStrength(u"", kMd5KeyCost).bits, 0);
    // A password far beyond the dialog's limit is judged quickly, by its start.
    EXPECT_EQ(
        EstimatePasswordStrength(std::u16string(127, u'x') + u"\U0001F600" + std::u16string(65536, u'y'), kMd5KeyCost)
            .level,
        Level::VeryWeak);
}

TEST(PasswordStrength, APasswordMadeOfTheCommentsWordsIsEasyToGuess)
{
    const std::u16string password = u"holidayphotos2024";
    const PasswordStrength alone = EstimatePasswordStrength(password, kThirdFormatDefault);
    const PasswordStrength withComment =
        EstimatePasswordStrength(password, kThirdFormatDefault, u"holiday photos 2024");
    EXPECT_EQ(alone.level, Level::Weak);
    // The comment's words must remove more than 10 bits, enough to drop the level from Weak to
    // VeryWeak.
    EXPECT_LT(withComment.bits, alone.bits - 10);
    EXPECT_EQ(withComment.level, Level::VeryWeak);
}

// The count is the seconds floored in the largest unit reached twice. For example, 7199 s is
// 119.98 minutes, so it stays Minutes 119, and one year reads as Months 12. NaN reads as under a
// second, and a million years or more, including infinity, carries no count.
TEST(PasswordStrength, TheTimeIsReadInTheLargestUnitItHoldsTwice)
{
    constexpr double kDay = 86400;
    constexpr double kYear = 365.25 * kDay;
    struct Case {
        double seconds;
        GuessingTime time;
    };
    const Case cases[] = {
        {0, {Unit::LessThanASecond, 0}},
        {0.999, {Unit::LessThanASecond, 0}},
        {1, {Unit::AboutASecond, 1}},
        {1.99, {Unit::AboutASecond, 1}},
        {2, {Unit::Seconds, 2}},
        {119.9, {Unit::Seconds, 119}},
        {120, {Unit::Minutes, 2}},
        {7199, {Unit::Minutes, 119}},
        {7200, {Unit::Hours, 2}},
        {2 * kDay - 1, {Unit::Hours, 47}},
        {2 * kDay, {Unit::Days, 2}},
        {kYear, {Unit::Months, 12}},
        {2 * kYear - 1, {Unit::Months, 23}},
        {2 * kYear, {Unit::Years, 2}},
        {999999.5 * kYear, {Unit::Years, 999999}},
        {1e6 * kYear, {Unit::OverAMillionYears, 0}},
        {INFINITY, {Unit::OverAMillionYears, 0}},
        {NAN, {Unit::LessThanASecond, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(GuessingTimeOf(c.seconds), c.time) << c.seconds;
}

TEST(PasswordStrength, TheLineNamesTheTimeAndWhatOneGuessCosts)
{
    PasswordStrength strength;
    strength.time = {Unit::Years, 12345};
    // The count gets thousands separators, and an Argon2id cost is named by its MiB and passes.
    EXPECT_EQ(GuessingTimeLine(strength, kMd5KeyCost), u"推測されるまでの目安: 約12,345年（GPU 1枚、MD5）");
    strength.time = {Unit::LessThanASecond, 0};
    EXPECT_EQ(GuessingTimeLine(strength, Argon2idKeyCost(1024, 4)),
              u"推測されるまでの目安: 1秒未満（GPU 1枚、Argon2id 1,024 MiB・4回）");
    strength.time = {Unit::OverAMillionYears, 0};
    EXPECT_EQ(GuessingTimeLine(strength, kThirdFormatDefault),
              u"推測されるまでの目安: 100万年以上（GPU 1枚、Argon2id 256 MiB・3回）");
}

}  // namespace
}  // namespace qxv::app
