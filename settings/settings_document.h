#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret.h"

namespace qxv::settings {

// The one character a value cannot hold: a line with a second '=' is dropped
// when the text is read back (Parse), and the setting with it.
inline constexpr char16_t kCharacterValuesCannotHold = u'=';

// Sections of key=value lines, kept in the order each section and key was
// first set, which is the order the text shows them in. Names compare exactly.
class SettingsDocument {
public:
    SettingsDocument() = default;
    SettingsDocument(const SettingsDocument&) = default;
    SettingsDocument(SettingsDocument&&) = default;
    SettingsDocument& operator=(const SettingsDocument&) = default;
    SettingsDocument& operator=(SettingsDocument&&) = default;
    // Zeroes the values: one of them is the application password.
    ~SettingsDocument();

    // A key already present keeps its place and takes the new value.
    void Set(std::string_view section, std::string_view key, std::string_view value);
    // nullptr when the section or key is missing.
    const std::string* Find(std::string_view section, std::string_view key) const;

    // "[section]\r\n", "key=value\r\n" for each key, then an empty line.
    crypto::SecretString<char> Text() const;

    // Lines split at "\r\n"; "[name]" opens a section (lines before the first
    // belong to the section ""); a line that splits at '=' into exactly two
    // non-empty parts sets a key; everything else is ignored.
    static SettingsDocument Parse(std::string_view text);

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
        std::map<std::string, size_t, std::less<>> keyIndex;
    };
    Section& SectionNamed(std::string_view name);

    std::vector<Section> sections_;
    std::map<std::string, size_t, std::less<>> sectionIndex_;
};

}  // namespace qxv::settings
