/*
 * Checks ReadTypedFolder against a home folder. An empty entry and an absolute path pass through
 * unchanged. A lone tilde, or a tilde before a slash, becomes the home folder. Anything else gets
 * the relative-folder message with the typed text in place of %s, with no folder; that includes a
 * leading space, a dot path or another user's tilde.
 */
#include "app/typed_folder.h"

#include <gtest/gtest.h>

#include "app/message_texts.h"

namespace qxv::app {
namespace {

TEST(TypedFolder, ATildeIsTheHomeFolderAndARelativeFolderIsRefused)
{
    const auto refusal = [](std::u16string_view typed) {
        std::u16string message(kTextRelativeFolder);
        // Only the first %s in the message is replaced. Its two characters give way to the typed
        // text.
        return message.replace(message.find(u"%s"), 2, typed);
    };
    struct Case {
        std::u16string typed;
        std::u16string folder;
        std::u16string refusal;
    };
    const Case cases[] = {
        {u"", u"", u""},
        {u"/srv/出力", u"/srv/出力", u""},
        {u"~", u"/home/ユーザー", u""},
        {u"~/x/", u"/home/ユーザー/x/", u""},
        {u"x", u"", refusal(u"x")},
        {u"./x", u"", refusal(u"./x")},
        {u"~other/x", u"", refusal(u"~other/x")},  // another user's home is not guessed
        {u" /x", u"", refusal(u" /x")},
    };
    for (const Case& c : cases) {
        const TypedFolder read = ReadTypedFolder(c.typed, u"/home/ユーザー");
        EXPECT_EQ(read.folder, c.folder);
        EXPECT_EQ(read.refusal, c.refusal);
    }
}

}  // namespace
}  // namespace qxv::app
