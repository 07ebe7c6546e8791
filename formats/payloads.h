#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "container/notifications.h"

namespace qxv::formats {

// Text of a 932 library as UTF-16; bytes that are not 932 are kept as the
// file layer keeps stray name bytes, so they are shown, not dropped.
std::u16string DecodedText(const char* text);
std::u16string DecodedText(const char16_t* text);

// A text of a progress payload as UTF-16, whatever the library's width. A
// notification comes for every item and names it by its whole path, as long
// as the tree is deep, and most are never shown: a UTF-16 text is read in
// place, and a 932 text is decoded only when asked. Valid only while its
// notification is handled: what outlives it is copied.
class PayloadText {
public:
    PayloadText() = default;
    explicit PayloadText(const char16_t* text) : wide_(text) {}
    explicit PayloadText(const char* text) : narrow_(text) {}

    // The payload's own text where the library's texts are UTF-16.
    std::u16string_view View() const
    {
        if (narrow_ != nullptr) {
            if (!decoded_) decoded_ = DecodedText(narrow_);
            return *decoded_;
        }
        return wide_ != nullptr ? std::u16string_view(wide_) : std::u16string_view();
    }

private:
    const char16_t* wide_ = nullptr;
    const char* narrow_ = nullptr;
    mutable std::optional<std::u16string> decoded_;
};

// A notification's payload, read as UTF-16 whatever the width of the
// library that sent it, so the programs read every format's payloads alike.
struct ProgressPayload {
    PayloadText containerPath;
    PayloadText itemName;  // the item being stored, or the entry being restored
    uint64_t totalBytes = 0;
    uint64_t doneBytes = 0;
    uint64_t itemSize = 0;
    uint64_t itemDoneBytes = 0;
};

struct EndPayload {
    bool success = false;
    std::u16string path;
};

struct OverwritePayload {
    std::u16string path;
    // A library with code page 932 texts names the file in 932; it is looked at by that name.
    std::optional<std::string> narrowPath;
    container::FileAttributeRecord existing;
    container::FileAttributeRecord incoming;
};

// How one format's payloads are read. Each reads the payload of the codes it is for.
struct PayloadDecoder {
    ProgressPayload (*progress)(int32_t code, const void* payload);
    EndPayload (*end)(const void* payload);
    OverwritePayload (*overwrite)(const void* payload);
};

// Every payload is the record of the library's own width.
template <typename Char>
ProgressPayload DecodeProgress(int32_t, const void* payload)
{
    const auto& info = *static_cast<const container::BasicProgressInfo<Char>*>(payload);
    return {PayloadText(info.containerPath),
            PayloadText(info.itemName),
            info.totalBytes,
            info.doneBytes,
            info.itemSize,
            info.itemDoneBytes};
}

// The decryption codes carry ProgressInfoWide, the others ProgressInfo of UTF-16 texts.
ProgressPayload DecodeProgressWithWideEntries(int32_t code, const void* payload);

template <typename Char>
EndPayload DecodeEnd(const void* payload)
{
    const auto& end = *static_cast<const container::BasicEndInfo<Char>*>(payload);
    return {end.success != 0, DecodedText(end.path)};
}

template <typename Char>
OverwritePayload DecodeOverwrite(const void* payload)
{
    const auto& query = *static_cast<const container::BasicOverwriteQuery<Char>*>(payload);
    OverwritePayload decoded{DecodedText(query.path), std::nullopt, query.existing, query.incoming};
    if constexpr (sizeof(Char) == 1) decoded.narrowPath = std::string(query.path ? query.path : "");
    return decoded;
}

template <typename Char>
inline constexpr PayloadDecoder kPayloadsOfWidth{DecodeProgress<Char>, DecodeEnd<Char>, DecodeOverwrite<Char>};

}  // namespace qxv::formats
