/*
 * Escapes UTF-16 text for a terminal by scanning it one unit at a time. Runs of printable text are
 * copied through as UTF-8, and each control unit, backslash or lone surrogate is replaced by an
 * escape.
 */
#include "cli/display_text.h"

#include <cstdio>

#include "platform/text_encoding.h"

namespace qxv::cli {
namespace {

bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

void AppendEscape(std::string& out, const char* format, unsigned value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
}

}  // namespace

std::string Printable(std::u16string_view text)
{
    std::string out;
    size_t run = 0;  // start of the text not yet written
    const auto flush = [&](size_t end) { out += platform::Utf8FromUtf16(text.substr(run, end - run)); };
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // Only a high surrogate followed by a low one is a valid pair; either half on its own
        // falls through to be escaped.
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            ++i;  // a pair prints as itself
            continue;
        }
        const bool surrogate = IsHighSurrogate(unit) || IsLowSurrogate(unit);
        if (!surrogate && !IsControl(unit) && unit != u'\\') continue;
        // flush writes the pending run up to i, then run moves past the escaped unit.
        flush(i);
        run = i + 1;
        if (unit == u'\\') out += "\\\\";
        else if (unit >= 0xDC80 && unit <= 0xDCFF) AppendEscape(out, "\\x%02X", unit - 0xDC00u);  // a raw name byte
        else if (unit < 0x80) AppendEscape(out, "\\x%02X", unit);
        else AppendEscape(out, "\\u{%04X}", unit);
    }
    // The text after the last escape is written here, or all of it when nothing needed escaping.
    flush(text.size());
    return out;
}

std::string Printable(std::string_view utf8) { return Printable(platform::Utf16FromFileNameBytes(utf8)); }

}  // namespace qxv::cli
