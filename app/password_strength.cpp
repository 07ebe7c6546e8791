#include "app/password_strength.h"

#include <zxcvbn.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/text_catalogue.h"
#include "crypto/secret.h"
#include "platform/text_encoding.h"

namespace qxv::app {
namespace {

// Guessing rates for one high-end graphics card (an RTX 4090 class card, 2022).
// Both are estimates, stated as such wherever they are shown.
//
// MD5: hashcat's published benchmark for such a card is about 164 GH/s for raw
// MD5. A guess against a container also deciphers a block to test the key, so
// we count 1e11 guesses a second.
constexpr double kMd5GuessesPerSecond = 1e11;
// Argon2id is bound by memory traffic: every pass reads two 1 KiB blocks and
// writes one for each block of its memory, so one guess moves about
// 3 x memory x passes bytes. Such a card's memory moves about 1 TB/s; the rate
// below is the most that bandwidth allows, so real attacks are slower and the
// times shown err on the safe side.
constexpr double kGraphicsMemoryBytesPerSecond = 1e12;
constexpr double kArgon2idBytesPerBlockPass = 3;

constexpr double kSecondsPerDay = 86400;
constexpr double kSecondsPerYear = 365.25 * kSecondsPerDay;
// Below a day a password falls to one card while its owner sleeps; below a
// century it falls to a few cards, or to one card some years from now.
constexpr double kVeryWeakBelowSeconds = kSecondsPerDay;
constexpr double kWeakBelowSeconds = 100 * kSecondsPerYear;

// zxcvbn's time grows with the square of the length; a longer password is
// judged by its start, which only understates it.
constexpr size_t kLongestJudged = 128;

constexpr std::u16string_view kTextVeryWeak = u"とても弱い";
constexpr std::u16string_view kTextWeak = u"弱い";
constexpr std::u16string_view kTextStrong = u"強い";
// The dialog shows them on one line each, unwrapped; %1 is the time, %2 who
// guesses (the next two texts).
constexpr std::u16string_view kTextGuessingTimeLine = u"推測されるまでの目安: %1（%2）";
constexpr std::u16string_view kTextMd5Guesser = u"GPU 1枚、MD5";
constexpr std::u16string_view kTextArgon2idGuesser = u"GPU 1枚、Argon2id %1 MiB・%2回";
constexpr std::u16string_view kTextLessThanASecond = u"1秒未満";
constexpr std::u16string_view kTextAboutASecond = u"約1秒";
constexpr std::u16string_view kTextSeconds = u"約%1秒";
constexpr std::u16string_view kTextMinutes = u"約%1分";
constexpr std::u16string_view kTextHours = u"約%1時間";
constexpr std::u16string_view kTextDays = u"約%1日";
constexpr std::u16string_view kTextMonths = u"約%1か月";
constexpr std::u16string_view kTextYears = u"約%1年";
constexpr std::u16string_view kTextOverAMillionYears = u"100万年以上";
constexpr std::u16string_view kTextWeakPassword =
    u"推測されやすいパスワードです。\nより長く、予測しにくいパスワードをおすすめします。";

std::u16string Filled(std::u16string_view text, std::u16string_view placeholder, std::u16string_view value)
{
    std::u16string filled(text);
    const size_t at = filled.find(placeholder);
    if (at != std::u16string::npos) filled.replace(at, placeholder.size(), value);
    return filled;
}

// 12345 -> "12,345".
std::u16string Grouped(uint64_t number)
{
    const std::string digits = std::to_string(number);
    std::u16string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += u',';
        grouped += static_cast<char16_t>(digits[i]);
    }
    return grouped;
}

std::u16string GuessingTimeText(const GuessingTime& time)
{
    using Unit = GuessingTime::Unit;
    switch (time.unit) {
    case Unit::LessThanASecond: return Text(kTextLessThanASecond);
    case Unit::AboutASecond: return Text(kTextAboutASecond);
    case Unit::Seconds: return Filled(Text(kTextSeconds), u"%1", Grouped(time.count));
    case Unit::Minutes: return Filled(Text(kTextMinutes), u"%1", Grouped(time.count));
    case Unit::Hours: return Filled(Text(kTextHours), u"%1", Grouped(time.count));
    case Unit::Days: return Filled(Text(kTextDays), u"%1", Grouped(time.count));
    case Unit::Months: return Filled(Text(kTextMonths), u"%1", Grouped(time.count));
    case Unit::Years: return Filled(Text(kTextYears), u"%1", Grouped(time.count));
    case Unit::OverAMillionYears: return Text(kTextOverAMillionYears);
    }
    return {};
}

std::u16string_view Judged(std::u16string_view text)
{
    std::u16string_view start = text.substr(0, kLongestJudged);
    if (start.size() < text.size() && start.back() >= 0xD800 && start.back() < 0xDC00) start.remove_suffix(1);
    return start;
}

// The hint whole and each of its words, for zxcvbn's own dictionary.
std::vector<std::string> HintWords(std::u16string_view hint)
{
    std::vector<std::string> words;
    const auto add = [&](std::u16string_view word) {
        if (word.size() >= 3) words.push_back(platform::Utf8FromUtf16(Judged(word)));
    };
    add(hint);
    size_t start = 0;
    for (size_t i = 0; i <= hint.size(); ++i) {
        const bool separator = i == hint.size() || hint[i] == u' ' || hint[i] == u'\u3000' || hint[i] == u',' ||
                               hint[i] == u'.' || hint[i] == u'、' || hint[i] == u'。' || hint[i] == u'/';
        if (!separator) continue;
        if (i - start < hint.size()) add(hint.substr(start, i - start));
        start = i + 1;
    }
    return words;
}

}  // namespace

PasswordKeyCost KeyCostOf(const formats::FormatDescription& format, uint32_t memoryMiB, uint32_t passes)
{
    if (!format.kdfCost) return kMd5KeyCost;
    return Argon2idKeyCost(memoryMiB != 0 ? memoryMiB : format.kdfCost->defaultMemoryMiB,
                           passes != 0 ? passes : format.kdfCost->defaultPasses);
}

double GuessesPerSecond(const PasswordKeyCost& cost)
{
    if (cost.function == PasswordKeyCost::Function::Md5) return kMd5GuessesPerSecond;
    const double bytesPerGuess = kArgon2idBytesPerBlockPass * double(cost.memoryMiB) * 1024 * 1024 * cost.passes;
    return kGraphicsMemoryBytesPerSecond / std::max(bytesPerGuess, 1.0);
}

GuessingTime GuessingTimeOf(double seconds)
{
    using Unit = GuessingTime::Unit;
    if (!(seconds >= 1)) return {Unit::LessThanASecond, 0};
    if (seconds < 2) return {Unit::AboutASecond, 1};
    if (seconds >= 1e6 * kSecondsPerYear) return {Unit::OverAMillionYears, 0};
    struct Step {
        Unit unit;
        double seconds;
    };
    // The largest unit the time holds at least twice.
    static constexpr Step kSteps[] = {{Unit::Years, kSecondsPerYear},
                                      {Unit::Months, kSecondsPerYear / 12},
                                      {Unit::Days, kSecondsPerDay},
                                      {Unit::Hours, 3600},
                                      {Unit::Minutes, 60},
                                      {Unit::Seconds, 1}};
    for (const Step& step : kSteps)
        if (seconds >= 2 * step.seconds) return {step.unit, static_cast<uint64_t>(seconds / step.seconds)};
    return {Unit::Seconds, static_cast<uint64_t>(seconds)};
}

PasswordStrength EstimatePasswordStrength(std::u16string_view password, const PasswordKeyCost& cost,
                                          std::u16string_view hint)
{
    PasswordStrength strength;
    if (password.empty()) return strength;
    crypto::SecretString<char> utf8 = crypto::SecretString<char>::Take(platform::Utf8FromUtf16(Judged(password)));
    utf8.push_back('\0');
    const std::vector<std::string> words = HintWords(hint);
    std::vector<const char*> dictionary;
    for (const std::string& word : words) dictionary.push_back(word.c_str());
    dictionary.push_back(nullptr);
    strength.bits = ZxcvbnMatch(utf8.data(), dictionary.data(), nullptr);
    strength.secondsToGuess = std::exp2(strength.bits) / GuessesPerSecond(cost);
    strength.time = GuessingTimeOf(strength.secondsToGuess);
    strength.level = strength.secondsToGuess < kVeryWeakBelowSeconds ? PasswordStrength::Level::VeryWeak
                     : strength.secondsToGuess < kWeakBelowSeconds   ? PasswordStrength::Level::Weak
                                                                     : PasswordStrength::Level::Strong;
    return strength;
}

std::u16string StrengthLevelText(PasswordStrength::Level level)
{
    switch (level) {
    case PasswordStrength::Level::VeryWeak: return Text(kTextVeryWeak);
    case PasswordStrength::Level::Weak: return Text(kTextWeak);
    case PasswordStrength::Level::Strong: return Text(kTextStrong);
    }
    return {};
}

std::u16string GuessingTimeLine(const PasswordStrength& strength, const PasswordKeyCost& cost)
{
    std::u16string guesser = Text(kTextMd5Guesser);
    if (cost.function == PasswordKeyCost::Function::Argon2id) {
        guesser = Filled(Text(kTextArgon2idGuesser), u"%1", Grouped(cost.memoryMiB));
        guesser = Filled(guesser, u"%2", Grouped(cost.passes));
    }
    return Filled(Filled(Text(kTextGuessingTimeLine), u"%1", GuessingTimeText(strength.time)), u"%2", guesser);
}

std::u16string WeakPasswordWarning() { return Text(kTextWeakPassword); }

}  // namespace qxv::app
