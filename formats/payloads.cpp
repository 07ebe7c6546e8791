/*
 * Turns a library's payload texts into UTF-16 and reads progress payloads for formats whose
 * decryption notifications carry ProgressInfoWide records.
 */
#include "formats/payloads.h"

#include "platform/text_encoding.h"

namespace qxv::formats {

std::u16string DecodedText(const char* text)
{
    if (text == nullptr) return {};
    // Bytes that are not valid code page 932 fall back to the file layer's name decoding, so they
    // are shown rather than lost.
    return platform::Utf16FromCp932(text).value_or(platform::Utf16FromFileNameBytes(text));
}

std::u16string DecodedText(const char16_t* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

ProgressPayload DecodeProgressWithWideEntries(int32_t code, const void* payload)
{
    // Only codes from decryption start through entry end carry the wide record; its entry fields
    // fill the item fields.
    if (code < container::kNotifyDecryptStart || code > container::kNotifyEntryEnd)
        return DecodeProgress<char16_t>(code, payload);
    const auto& info = *static_cast<const container::ProgressInfoWide*>(payload);
    return {PayloadText(info.containerPath),
            PayloadText(info.entryName),
            info.totalBytes,
            info.doneBytes,
            info.entrySize,
            info.entryDoneBytes};
}

}  // namespace qxv::formats
