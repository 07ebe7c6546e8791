#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secret.h"
#include "formats/registry.h"
#include "platform/text_encoding.h"

namespace qxv::cli {

// The commands hold texts in UTF-16; a format whose texts are code page 932
// gets them converted. String is the width of the format's calls.
template <typename String>
struct TextIn;

template <>
struct TextIn<std::u16string> {
    static std::optional<std::u16string> From(const std::u16string& text) { return text; }
    static std::optional<crypto::SecretString<char16_t>> SecretFrom(std::u16string_view password)
    {
        return crypto::SecretString<char16_t>(password);
    }
};

template <>
struct TextIn<std::string> {
    // nullopt for text that code page 932 cannot hold.
    static std::optional<std::string> From(const std::u16string& text)
    {
        platform::NarrowText narrow = platform::Cp932FromUtf16(text);
        if (narrow.lostCharacters) return std::nullopt;
        return narrow.bytes;
    }
    // The same for a password or a job string: what the conversion made is wiped either way.
    static std::optional<crypto::SecretString<char>> SecretFrom(std::u16string_view password)
    {
        platform::NarrowText narrow = platform::Cp932FromUtf16(password);
        auto bytes = crypto::SecretString<char>::Take(std::move(narrow.bytes));
        if (narrow.lostCharacters) return std::nullopt;
        return bytes;
    }
};

template <typename Calls>
using TextsOf = TextIn<formats::TextOf<Calls>>;

}  // namespace qxv::cli
