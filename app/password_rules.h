#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qxv::app {

// Where a typed password ends up decides what it may hold.
enum class PasswordUse {
    // Sealed in a current-format container, or opening one.
    Current,
    // Kept or sealed in code page 932: the legacy format and the application
    // password. A character 932 cannot hold would turn into '?', and the
    // password typed later would never match.
    CodePage932,
};

// The message that refuses `password` for `use`, or nullopt when it can be
// used. Emptiness is the dialogs' own rule.
std::optional<std::u16string> PasswordRefusal(std::u16string_view password, PasswordUse use);

// The message that refuses a text typed for the settings file (an output
// folder, the comment) because the file cannot keep it, naming the character;
// nullopt when it can be stored.
std::optional<std::u16string> SettingsTextRefusal(std::u16string_view text);

// The same for the comment, which a legacy-format container keeps in code
// page 932: there a character 932 cannot hold would turn into '?'.
std::optional<std::u16string> CommentRefusal(std::u16string_view comment, bool legacyFormat);

}  // namespace qxv::app
