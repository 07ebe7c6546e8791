/*
 * Makes a folder text absolute for use, expanding a leading ~ to the home folder; the one-argument
 * overloads take the home folder from the platform.
 */
#include "app/typed_folder.h"

#include "app/message_texts.h"
#include "platform/text_encoding.h"
#include "platform/user_folders.h"

namespace qxv::app {

TypedFolder ReadTypedFolder(std::u16string_view typed, std::u16string_view home)
{
    // Empty and absolute texts pass through unchanged.
    if (typed.empty() || typed.front() == u'/') return {std::u16string(typed), {}};
    if (typed == u"~" || typed.starts_with(u"~/")) return {ExpandHomeFolder(typed, home), {}};
    // Anything else, "~user" included, is refused, with the message's %s replaced by the text.
    std::u16string message = Text(kTextRelativeFolder);
    message.replace(message.find(u"%s"), 2, typed);
    return {{}, std::move(message)};
}

TypedFolder ReadTypedFolder(std::u16string_view typed)
{
    return ReadTypedFolder(typed, platform::Utf16FromFileNameBytes(platform::HomeFolder()));
}

std::u16string ExpandHomeFolder(std::u16string_view folder, std::u16string_view home)
{
    // Only the ~ is dropped, so "~/a" with home "/h" becomes "/h/a".
    if (folder == u"~" || folder.starts_with(u"~/")) return std::u16string(home) + std::u16string(folder.substr(1));
    return std::u16string(folder);
}

std::u16string ExpandHomeFolder(std::u16string_view folder)
{
    return ExpandHomeFolder(folder, platform::Utf16FromFileNameBytes(platform::HomeFolder()));
}

}  // namespace qxv::app
