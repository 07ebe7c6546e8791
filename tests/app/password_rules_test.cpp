#include "app/password_rules.h"

#include <gtest/gtest.h>

#include "app/message_texts.h"

namespace qxv::app {
namespace {

std::u16string Outside932(std::u16string_view characters)
{
    std::u16string message(kTextPasswordOutside932);
    return message.replace(message.find(u"%s"), 2, characters);
}

TEST(PasswordRules, QuotesAloneAreRefusedEverywhereAndCharactersWithout932OnlyWhere932KeepsThem)
{
    const std::u16string quotes(kTextPasswordOnlyQuotes);
    struct Case {
        std::u16string password;
        std::optional<std::u16string> current;
        std::optional<std::u16string> in932;
    };
    const Case cases[] = {
        {u"\"", quotes, quotes},
        {u"\"\"\"", quotes, quotes},
        {u"a\"", std::nullopt, std::nullopt},
        {u"パスワード１", std::nullopt, std::nullopt},
        {u"café", std::nullopt, Outside932(u"é")},
        // Each lost character named once, a surrogate pair as one character.
        {u"é한é\U0001F600x", std::nullopt, Outside932(u"é한\U0001F600")},
        // '?' typed on purpose is no lost character.
        {u"why?", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PasswordRefusal(c.password, PasswordUse::Current), c.current);
        EXPECT_EQ(PasswordRefusal(c.password, PasswordUse::CodePage932), c.in932);
    }
}

}  // namespace
}  // namespace qxv::app
