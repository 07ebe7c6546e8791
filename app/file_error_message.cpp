#include "app/file_error_message.h"

#include <string_view>

#include "app/message_texts.h"

namespace qxv::app {
namespace {

// Built in UTF-16 and converted once, so both widths read the same.
std::u16string MessageBody(platform::Win32Error error)
{
    std::u16string systemText = platform::SystemMessageText(error);
    while (!systemText.empty() && (systemText.back() == u'\n' || systemText.back() == u'\r')) systemText.pop_back();
    if (systemText.empty()) return Text(kTextFileAccessError);
    std::u16string body = Text(kTextFileAccessErrorNamed);
    body.replace(body.find(u"%s"), 2, Text(systemText));
    return body;
}

}  // namespace

template <typename String>
String FileErrorMessage(platform::Win32Error error, const String& fileName, bool longPathAdvice)
{
    String message;
    if (!fileName.empty()) {
        // The name stays in its own bytes: a 932 name need not survive a round trip.
        message = fileName;
        message.push_back('\n');
    }
    message += InWidth<String>(MessageBody(error));
    if (longPathAdvice) {
        const bool missing = error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
        message.push_back('\n');
        message += InWidth<String>(Text(missing ? kTextMissingPathAdvice : kTextLongNameAdvice));
    }
    return message;
}

template std::string FileErrorMessage<std::string>(platform::Win32Error, const std::string&, bool);
template std::u16string FileErrorMessage<std::u16string>(platform::Win32Error, const std::u16string&, bool);

}  // namespace qxv::app
