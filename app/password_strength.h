#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/format_description.h"

namespace qxv::app {

// How a format turns the password into its key, which sets what one guess
// costs someone who holds the container.
struct PasswordKeyCost {
    enum class Function {
        // The current and legacy formats: one unsalted MD5 of the password.
        Md5,
        // The third format: Argon2id at the memory and passes it writes.
        Argon2id,
    };
    Function function = Function::Md5;
    uint32_t memoryMiB = 0;
    uint32_t passes = 0;
};
inline constexpr PasswordKeyCost kMd5KeyCost{};
inline constexpr PasswordKeyCost Argon2idKeyCost(uint32_t memoryMiB, uint32_t passes)
{
    return {PasswordKeyCost::Function::Argon2id, memoryMiB, passes};
}
// The key a container of the format gets: Argon2id at the given cost (0 for
// the format's default), or one MD5.
PasswordKeyCost KeyCostOf(const formats::FormatDescription& format, uint32_t memoryMiB = 0, uint32_t passes = 0);

// Guesses a second that one high-end graphics card makes against `cost`: an
// estimate, not a measurement (the sources are beside the figures).
double GuessesPerSecond(const PasswordKeyCost& cost);

// How long a password resists guessing, in the unit a person reads it in:
// counts from 2 upwards, so every unit reads as a plural.
struct GuessingTime {
    enum class Unit { LessThanASecond, AboutASecond, Seconds, Minutes, Hours, Days, Months, Years, OverAMillionYears };
    Unit unit = Unit::LessThanASecond;
    uint64_t count = 0;  // for Seconds to Years
    bool operator==(const GuessingTime&) const = default;
};
GuessingTime GuessingTimeOf(double seconds);

// Full scale of the strength meter, in bits of zxcvbn's estimate.
inline constexpr int kStrengthMeterFullBits = 100;

struct PasswordStrength {
    // zxcvbn's estimate: log2 of the guesses an informed attacker needs.
    double bits = 0;
    double secondsToGuess = 0;
    GuessingTime time;
    enum class Level { VeryWeak, Weak, Strong };
    Level level = Level::VeryWeak;
    // Weak passwords get a warning, never a refusal.
    bool Weak() const { return level != Level::Strong; }
};

// `hint` is a text an attacker reads without the password (the comment): a
// password built from its words counts as easy to guess.
PasswordStrength EstimatePasswordStrength(std::u16string_view password, const PasswordKeyCost& cost,
                                          std::u16string_view hint = {});

// The texts the new-password dialog shows, in the user's language.
std::u16string StrengthLevelText(PasswordStrength::Level level);
std::u16string GuessingTimeLine(const PasswordStrength& strength, const PasswordKeyCost& cost);
std::u16string WeakPasswordWarning();

}  // namespace qxv::app
