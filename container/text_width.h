#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/text_encoding.h"

namespace qxv::container {

// The legacy library's texts are code page 932, the current library's UTF-16;
// the file layer works in UTF-16. These convert between a library's width and it.
inline std::u16string ToUtf16(const std::u16string& text) { return text; }
inline std::optional<std::u16string> ToUtf16Checked(const std::u16string& text) { return text; }
inline std::optional<std::u16string> ToUtf16Checked(const std::string& text) { return platform::Utf16FromCp932(text); }
// Bytes that are not 932 become U+FFFD, so the text can still name the file in a message.
inline std::u16string ToUtf16(std::string_view text)
{
    if (auto wide = platform::Utf16FromCp932(text)) return *wide;
    std::u16string lossy;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        lossy += c < 0x80 ? static_cast<char16_t>(c) : u'\uFFFD';
    }
    return lossy;
}

template <typename String>
String FromUtf16(const std::u16string& text);
template <>
inline std::u16string FromUtf16<std::u16string>(const std::u16string& text)
{
    return text;
}
template <>
inline std::string FromUtf16<std::string>(const std::u16string& text)
{
    return platform::Cp932FromUtf16(text).bytes;
}

}  // namespace qxv::container
