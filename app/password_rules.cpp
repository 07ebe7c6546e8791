/*
 * Decides whether a typed password, a settings text or a comment can be kept, and returns the
 * message to show when it cannot. A password must first pass the job-string check. Only the
 * CodePage932 use and legacy-format comments are then tried against code page 932. Each character
 * that would be lost is named through the message's %s placeholder. A comment is checked for the
 * settings file's forbidden character before the 932 test.
 */
#include "app/password_rules.h"

#include "app/message_texts.h"
#include "jobservice/job_string.h"
#include "platform/text_encoding.h"
#include "settings/settings_document.h"

namespace qxv::app {

namespace {

// Each character is tried on its own, so the message can name the ones lost.
std::u16string CharactersOutside932(std::u16string_view text)
{
    std::u16string lost;
    for (size_t i = 0; i < text.size(); ++i) {
        // A high surrogate followed by another unit is taken as a pair, so a character outside the
        // basic plane is converted whole; a lone high surrogate at the end is tried alone.
        const size_t length = (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size()) ? 2 : 1;
        const std::u16string_view character = text.substr(i, length);
        // A lost character repeated in the text is named only once, in the order it first appears.
        if (platform::Cp932FromUtf16(character).lostCharacters && lost.find(character) == std::u16string::npos) {
            lost += character;
        }
        i += length - 1;
    }
    return lost;
}

std::u16string Naming(std::u16string_view text, std::u16string_view characters)
{
    std::u16string message = Text(text);
    message.replace(message.find(u"%s"), 2, characters);
    return message;
}

}  // namespace

std::optional<std::u16string> PasswordRefusal(std::u16string_view password, PasswordUse use)
{
    if (!jobservice::JobStringCanCarryPassword(password)) return Text(kTextPasswordOnlyQuotes);
    if (use != PasswordUse::CodePage932) return std::nullopt;
    const std::u16string lost = CharactersOutside932(password);
    if (lost.empty()) return std::nullopt;
    return Naming(kTextPasswordOutside932, lost);
}

std::optional<std::u16string> SettingsTextRefusal(std::u16string_view text)
{
    if (text.find(settings::kCharacterValuesCannotHold) == std::u16string_view::npos) return std::nullopt;
    return Naming(kTextSettingsCannotHold, std::u16string(1, settings::kCharacterValuesCannotHold));
}

std::optional<std::u16string> CommentRefusal(std::u16string_view comment, bool legacyFormat)
{
    if (std::optional<std::u16string> refusal = SettingsTextRefusal(comment)) return refusal;
    if (!legacyFormat) return std::nullopt;
    const std::u16string lost = CharactersOutside932(comment);
    if (lost.empty()) return std::nullopt;
    return Naming(kTextCommentOutside932, lost);
}

}  // namespace qxv::app
