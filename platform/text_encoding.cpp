#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <system_error>

namespace qxv::platform {
namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// One iconv descriptor per direction and thread: iconv_t is not safe to share.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::system_error(errno, std::generic_category(), "iconv_open CP932");
        }
    }
    ~Iconv() { iconv_close(cd_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // Converts all of input, appending to output; false on an invalid or cut-off sequence.
    bool Convert(std::string_view input, std::string& output)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // drop state left by an earlier failure
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        size_t start = output.size();
        output.resize(start + 2 * input.size() + 8);
        char* out = output.data() + start;
        size_t outLeft = output.size() - start;
        while (inLeft > 0) {
            if (iconv(cd_, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) continue;
            if (errno != E2BIG) {
                output.resize(start);
                return false;
            }
            size_t used = output.size() - outLeft;
            output.resize(output.size() * 2);
            out = output.data() + used;
            outLeft = output.size() - used;
        }
        output.resize(output.size() - outLeft);
        return true;
    }

private:
    iconv_t cd_;
};

Iconv& ToCp932()
{
    thread_local Iconv converter("CP932", "UTF-16LE");
    return converter;
}

Iconv& FromCp932()
{
    thread_local Iconv converter("UTF-16LE", "CP932");
    return converter;
}

void AppendUtf16Le(std::string& out, std::u16string_view units)
{
    for (char16_t c : units) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
}

std::u16string Utf16FromLe(std::string_view bytes)
{
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] =
            static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return text;
}

// The 932 form of one character, or nullopt when 932 has none that reads back
// as the same character.
std::optional<std::string> Cp932Character(std::u16string_view character)
{
    std::string le;
    AppendUtf16Le(le, character);
    std::string narrow;
    if (!ToCp932().Convert(le, narrow)) return std::nullopt;
    std::string back;
    if (!FromCp932().Convert(narrow, back) || back != le) return std::nullopt;
    return narrow;
}

void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One well-formed UTF-8 sequence at bytes[i]; advances i past it. nullopt
// leaves i where it was.
std::optional<char32_t> DecodeUtf8(std::string_view bytes, size_t& i)
{
    const auto lead = static_cast<uint8_t>(bytes[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t length;
    char32_t c;
    char32_t smallest;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() - i < length) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<uint8_t>(bytes[i + k]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += length;
    return c;
}

// The one UTF-16 -> UTF-8 walk; loneSurrogate(unit, out) decides what a lone
// surrogate becomes and returns false to give up.
template <class LoneSurrogate>
bool EncodeUtf8(std::u16string_view text, std::string& out, LoneSurrogate loneSurrogate)
{
    out.reserve(out.size() + text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            // Names are ASCII as a rule: a run of it is copied as it is.
            size_t end = i + 1;
            while (end < text.size() && text[end] < 0x80) ++end;
            const size_t start = out.size();
            out.resize(start + (end - i));
            for (size_t k = i; k < end; ++k) out[start + (k - i)] = static_cast<char>(text[k]);
            i = end - 1;
        } else if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            if (!loneSurrogate(c, out)) return false;
        } else {
            AppendUtf8(out, c);
        }
    }
    return true;
}

// The one UTF-8 -> UTF-16 walk; invalidByte(byte, out) handles a byte that
// starts no well-formed sequence and returns false to give up.
template <class InvalidByte>
bool DecodeUtf8Text(std::string_view bytes, std::u16string& out, InvalidByte invalidByte)
{
    out.reserve(out.size() + bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        if (static_cast<uint8_t>(bytes[i]) < 0x80) {
            // Names are ASCII as a rule: a run of it is copied as it is.
            size_t end = i + 1;
            while (end < bytes.size() && static_cast<uint8_t>(bytes[end]) < 0x80) ++end;
            const size_t start = out.size();
            out.resize(start + (end - i));
            for (size_t k = i; k < end; ++k) out[start + (k - i)] = static_cast<char16_t>(bytes[k]);
            i = end;
        } else if (auto c = DecodeUtf8(bytes, i)) {
            AppendUtf16(out, *c);
        } else {
            if (!invalidByte(static_cast<uint8_t>(bytes[i]), out)) return false;
            ++i;
        }
    }
    return true;
}

}  // namespace

NarrowText Cp932FromUtf16(std::u16string_view text)
{
    NarrowText result;
    result.bytes.reserve(text.size() * 2);
    for (size_t i = 0; i < text.size();) {
        const char16_t c = text[i];
        if (c < 0x80) {  // 932 keeps ASCII as is, 0x5C and 0x7E included
            result.bytes += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t length = 1;
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) length = 2;
        std::optional<std::string> narrow;
        if (length == 2 || !(IsHighSurrogate(c) || IsLowSurrogate(c))) {
            narrow = Cp932Character(text.substr(i, length));
        }
        if (narrow) {
            result.bytes += *narrow;
        } else {
            result.bytes += '?';
            result.lostCharacters = true;
        }
        i += length;
    }
    return result;
}

std::optional<std::u16string> Utf16FromCp932(std::string_view bytes)
{
    std::string le;
    if (!FromCp932().Convert(bytes, le)) return std::nullopt;
    return Utf16FromLe(le);
}

std::string Utf8FromUtf16(std::u16string_view text)
{
    std::string out;
    EncodeUtf8(text, out, [](char16_t, std::string& o) {
        AppendUtf8(o, kReplacementCharacter);
        return true;
    });
    return out;
}

std::optional<std::u16string> Utf16FromUtf8(std::string_view bytes)
{
    std::u16string out;
    if (!DecodeUtf8Text(bytes, out, [](uint8_t, std::u16string&) { return false; })) {
        return std::nullopt;
    }
    return out;
}

std::u16string Utf16FromFileNameBytes(std::string_view bytes)
{
    std::u16string out;
    DecodeUtf8Text(bytes, out, [](uint8_t byte, std::u16string& o) {
        // Bytes below 0x80 always decode, so only 0x80..0xFF land here.
        o += static_cast<char16_t>(0xDC00 + byte);
        return true;
    });
    return out;
}

std::optional<std::string> FileNameBytesFromUtf16(std::u16string_view text)
{
    std::string out;
    bool ok = EncodeUtf8(text, out, [](char16_t c, std::string& o) {
        if (c < 0xDC80 || c > 0xDCFF) return false;
        o += static_cast<char>(c - 0xDC00);
        return true;
    });
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace qxv::platform
