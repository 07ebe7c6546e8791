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

// The settings file drops a line holding a second '=', and the setting with
// it: such a folder or comment is refused where it is typed, naming the
// character. A legacy container keeps its comment in 932.
TEST(PasswordRules, SettingsTextsAndCommentsThatCouldNotBeKeptAreRefused)
{
    std::u16string equals(kTextSettingsCannotHold);
    equals.replace(equals.find(u"%s"), 2, u"=");
    std::u16string outside(kTextCommentOutside932);
    outside.replace(outside.find(u"%s"), 2, u"é");
    struct Case {
        std::u16string text;
        std::optional<std::u16string> setting, current, legacy;  // folder, then comment by format
    };
    const Case cases[] = {
        {u"/home/u/out", std::nullopt, std::nullopt, std::nullopt},
        {u"/home/u/a=b", equals, equals, equals},
        {u"café", std::nullopt, std::nullopt, outside},
        {u"メモ ?", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SettingsTextRefusal(c.text), c.setting);
        EXPECT_EQ(CommentRefusal(c.text, false), c.current);
        EXPECT_EQ(CommentRefusal(c.text, true), c.legacy);
    }
}

}  // namespace
}  // namespace qxv::app
