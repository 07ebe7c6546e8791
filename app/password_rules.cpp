#include "app/password_rules.h"

#include "app/message_texts.h"
#include "jobservice/job_string.h"
#include "platform/text_encoding.h"

namespace qxv::app {

std::optional<std::u16string> PasswordRefusal(std::u16string_view password, PasswordUse use)
{
    if (!jobservice::JobStringCanCarryPassword(password)) return Text(kTextPasswordOnlyQuotes);
    if (use != PasswordUse::CodePage932) return std::nullopt;
    // Each character is tried on its own, so the message can name the ones lost.
    std::u16string lost;
    for (size_t i = 0; i < password.size(); ++i) {
        const size_t length = (password[i] >= 0xD800 && password[i] < 0xDC00 && i + 1 < password.size()) ? 2 : 1;
        const std::u16string_view character = password.substr(i, length);
        if (platform::Cp932FromUtf16(character).lostCharacters && lost.find(character) == std::u16string::npos) {
            lost += character;
        }
        i += length - 1;
    }
    if (lost.empty()) return std::nullopt;
    std::u16string message = Text(kTextPasswordOutside932);
    message.replace(message.find(u"%s"), 2, lost);
    return message;
}

}  // namespace qxv::app
