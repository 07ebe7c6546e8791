/*
 * Builds encrypt's English warning for a weak password. EstimatePasswordStrength judges the
 * password against the key's cost and the container comment. TimeWords and KeyWords then turn the
 * estimated guessing time and the key function into words for one sentence.
 */
#include "cli/password_warning.h"

namespace qxv::cli {
namespace {

// Each unit carries its own wording, and count appears only in the counted units: Unit::Hours with
// count 3 gives "about 3 hours".
std::string TimeWords(const app::GuessingTime& time)
{
    using Unit = app::GuessingTime::Unit;
    const std::string count = std::to_string(time.count);
    switch (time.unit) {
    case Unit::LessThanASecond: return "less than a second";
    case Unit::AboutASecond: return "about a second";
    case Unit::Seconds: return "about " + count + " seconds";
    case Unit::Minutes: return "about " + count + " minutes";
    case Unit::Hours: return "about " + count + " hours";
    case Unit::Days: return "about " + count + " days";
    case Unit::Months: return "about " + count + " months";
    case Unit::Years: return "about " + count + " years";
    case Unit::OverAMillionYears: return "over a million years";
    }
    // Reached only for a unit outside the listed enumerators; the warning then has no time words.
    return {};
}

std::string KeyWords(const app::PasswordKeyCost& cost)
{
    // Any function other than Md5 is described as Argon2id with its memory and passes, e.g.
    // "Argon2id at 64 MiB and 3 passes".
    if (cost.function == app::PasswordKeyCost::Function::Md5) return "one MD5";
    return "Argon2id at " + std::to_string(cost.memoryMiB) + " MiB and " + std::to_string(cost.passes) + " passes";
}

}  // namespace

std::string WeakPasswordWarning(std::u16string_view password, const app::PasswordKeyCost& cost,
                                std::u16string_view comment)
{
    // With no password there is nothing to judge, so no warning is given.
    if (password.empty()) return {};
    const app::PasswordStrength strength = app::EstimatePasswordStrength(password, cost, comment);
    if (!strength.Weak()) return {};
    return "warning: this password is easy to guess: " + TimeWords(strength.time) + " for one GPU against " +
           KeyWords(cost) + " (an estimate); a longer, less predictable password is recommended";
}

}  // namespace qxv::cli
