/*
 * Keeps sections in a vector, each holding its key/value pairs in a vector, with a
 * name-to-position map beside each vector so lookups need no scan. Set and Parse both go through
 * SectionNamed, which finds a section or appends it, so a header seen twice in the text adds to
 * the first section of that name. Text writes the vectors out in order, and Parse reads that form
 * back.
 */
#include "settings/settings_document.h"

namespace qxv::settings {

SettingsDocument::~SettingsDocument()
{
    // Only values are wiped; keys and section names are left as they are.
    for (Section& section : sections_)
        for (auto& [key, value] : section.keys) crypto::SecureWipe(value.data(), value.size());
}

SettingsDocument::Section& SettingsDocument::SectionNamed(std::string_view name)
{
    // Indexed, so a hostile file of many sections or keys parses in n log n.
    if (auto found = sectionIndex_.find(name); found != sectionIndex_.end()) return sections_[found->second];
    // The index is taken before push_back, so it equals the new element's position. push_back may
    // reallocate, so a Section& from an earlier call must not be kept across a later one.
    sectionIndex_.emplace(std::string(name), sections_.size());
    sections_.push_back(Section{std::string(name), {}, {}});
    return sections_.back();
}

void SettingsDocument::Set(std::string_view sectionName, std::string_view key, std::string_view value)
{
    Section& section = SectionNamed(sectionName);
    if (auto found = section.keyIndex.find(key); found != section.keyIndex.end()) {
        // The pair stays in its slot, so Text still shows the key where it was first set.
        section.keys[found->second].second.assign(value);
        return;
    }
    // keys.size() before emplace_back is the slot the new pair takes.
    section.keyIndex.emplace(std::string(key), section.keys.size());
    section.keys.emplace_back(std::string(key), std::string(value));
}

const std::string* SettingsDocument::Find(std::string_view sectionName, std::string_view key) const
{
    // Unlike SectionNamed, a lookup here never adds a section.
    const auto section = sectionIndex_.find(sectionName);
    if (section == sectionIndex_.end()) return nullptr;
    const Section& s = sections_[section->second];
    const auto found = s.keyIndex.find(key);
    return found == s.keyIndex.end() ? nullptr : &s.keys[found->second].second;
}

crypto::SecretString<char> SettingsDocument::Text() const
{
    crypto::SecretString<char> text;
    for (const Section& section : sections_) {
        text += '[';
        text += section.name;
        text += "]\r\n";
        for (const auto& [key, value] : section.keys) {
            text += key;
            text += '=';
            text += value;
            text += "\r\n";
        }
        // Parse skips this empty line, so reading the text back gives the same sections and keys.
        text += "\r\n";
    }
    return text;
}

SettingsDocument SettingsDocument::Parse(std::string_view text)
{
    SettingsDocument document;
    std::string current;  // lines before the first section header belong to ""
    while (!text.empty()) {
        const size_t end = text.find("\r\n");
        const std::string_view line = text.substr(0, end);
        // A last line without "\r\n" is still read whole. A bare "\n" stays inside its line, so
        // "a=b\nc=d" is one line with two '=' and is dropped.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
        if (line.empty()) continue;
        // "[]" names the section "", the same one lines before any header go to. "[x" with no
        // closing bracket is tried as a key line instead.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            current.assign(line.substr(1, line.size() - 2));
            // Called even when no key follows, so an empty section still appears in Text.
            document.SectionNamed(current);
            continue;
        }
        // Exactly one '=' with text on both sides: "a=", "=b", "a=b=c" and "a==b" are all dropped.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == line.size()) continue;
        if (line.find('=', equals + 1) != std::string_view::npos) continue;
        document.Set(current, line.substr(0, equals), line.substr(equals + 1));
    }
    return document;
}

}  // namespace qxv::settings
