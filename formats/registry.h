#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "formats/format_description.h"
#include "jobservice/job_status.h"

namespace qxv::formats {

// Every format, in the order their headers are tried.
std::span<const FormatDescription* const> Formats();

// nullptr for an id or a name no format has.
const FormatDescription* FindFormat(uint32_t id);
const FormatDescription* FindFormat(std::string_view name);

// The two formats the Windows program reads and writes; its command line,
// flows and settings (`EncodeVertion`) speak of them by these roles.
inline constexpr uint32_t kCurrentFormatId = 2;
inline constexpr uint32_t kLegacyFormatId = 1;
const FormatDescription& CurrentFormat();
const FormatDescription& LegacyFormat();

// The format a stored `EncodeVertion` writes: the one whose id it is; any
// other value (none stored, a value no format has) means the current format.
const FormatDescription& FormatOfSetting(int32_t encodeVertion);

// Which format reads the container at path, from its header: each format in
// turn while the ones before refuse it as another version (1, 2); or why none does.
struct Detection {
    const FormatDescription* format = nullptr;
    jobservice::ResultPair result;
    std::u16string fileName;  // the error text of the refusing call
};
Detection DetectFormat(const std::u16string& path);

}  // namespace qxv::formats
