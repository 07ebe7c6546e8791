#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secret.h"
#include "engine_v1/library.h"
#include "engine_v2/library.h"
#include "jobservice/job_status.h"
#include "platform/text_encoding.h"

namespace qxv::cli {

// The two engine libraries as the commands use them: the commands hold texts
// in UTF-16 and convert them for the legacy library, whose texts are code page 932.
struct CurrentLibrary {
    using Service = QVTRLibV2::JobService;
    using String = std::u16string;
    using Char = char16_t;
    static constexpr const char* kFormatName = "current";

    static Service& Get() { return QVTRLibV2::TheJobService(); }
    static std::optional<String> From(const std::u16string& text) { return text; }
    static std::u16string Wide(const String& text) { return text; }
    static std::optional<crypto::SecretString<Char>> SecretFrom(std::u16string_view password)
    {
        return crypto::SecretString<Char>(password);
    }
    static int32_t VerifyPassword(Service& service, jobservice::ContainerFile& file, std::u16string_view password)
    {
        return QVTRLibV2::VerifyPassword(service, file, password);
    }
    static int32_t CheckKeyRecord(Service& service, jobservice::ContainerFile& file)
    {
        return QVTRLibV2::CheckKeyRecord(service, file);
    }
    static int32_t TakeInventory(Service& service, const String& path, std::u16string_view password, bool machineKey,
                                 jobservice::InventoryDepth depth, jobservice::ContainerInventory& inventory)
    {
        return QVTRLibV2::TakeInventory(service, path, password, machineKey, depth, inventory);
    }
};

struct LegacyLibrary {
    using Service = QVTRLibV1::JobService;
    using String = std::string;
    using Char = char;
    static constexpr const char* kFormatName = "legacy";

    static Service& Get() { return QVTRLibV1::TheJobService(); }
    // nullopt for text that code page 932 cannot hold.
    static std::optional<String> From(const std::u16string& text)
    {
        platform::NarrowText narrow = platform::Cp932FromUtf16(text);
        if (narrow.lostCharacters) return std::nullopt;
        return narrow.bytes;
    }
    static std::u16string Wide(const String& text) { return platform::Utf16FromCp932(text).value_or(u"?"); }
    // The same for a password or a job string: what the conversion made is wiped either way.
    static std::optional<crypto::SecretString<Char>> SecretFrom(std::u16string_view password)
    {
        platform::NarrowText narrow = platform::Cp932FromUtf16(password);
        auto bytes = crypto::SecretString<Char>::Take(std::move(narrow.bytes));
        if (narrow.lostCharacters) return std::nullopt;
        return bytes;
    }
    static int32_t VerifyPassword(Service& service, jobservice::ContainerFile& file, std::string_view password)
    {
        return QVTRLibV1::VerifyPassword(service, file, password);
    }
    static int32_t CheckKeyRecord(Service& service, jobservice::ContainerFile& file)
    {
        return QVTRLibV1::CheckKeyRecord(service, file);
    }
    static int32_t TakeInventory(Service& service, const String& path, std::string_view password, bool machineKey,
                                 jobservice::InventoryDepth depth, jobservice::ContainerInventory& inventory)
    {
        return QVTRLibV1::TakeInventory(service, path, password, machineKey, depth, inventory);
    }
};

enum class Format { kCurrent, kLegacy };

// Which library reads the container at path, from its header (current first,
// then legacy, as the program's own command line asks); or why neither does.
struct Detection {
    std::optional<Format> format;
    jobservice::ResultPair result;
    std::u16string fileName;  // the error text of the refusing call
};
Detection DetectFormat(const std::u16string& path);

// Calls body with the library of the format: CurrentLibrary{} or LegacyLibrary{}.
template <typename Body>
decltype(auto) WithLibrary(Format format, Body&& body)
{
    if (format == Format::kLegacy) return body(LegacyLibrary{});
    return body(CurrentLibrary{});
}

}  // namespace qxv::cli
