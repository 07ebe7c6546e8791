#include "cli/libraries.h"

namespace qxv::cli {

Detection DetectFormat(const std::u16string& path)
{
    auto& current = CurrentLibrary::Get();
    if (current.CheckContainer(path) == 1) return {Format::kCurrent, {}, {}};
    const jobservice::ResultPair currentResult = current.LastResult();
    if (currentResult != jobservice::ResultPair{jobservice::kResultLibrary, jobservice::kCodeOtherVersion})
        return {std::nullopt, currentResult, current.LastErrorText()};
    auto& legacy = LegacyLibrary::Get();
    // A path without a 932 form reaches the legacy check as '?': its (1, 3) says so.
    if (legacy.CheckContainer(platform::Cp932FromUtf16(path).bytes) == 1) return {Format::kLegacy, {}, {}};
    return {std::nullopt, legacy.LastResult(), LegacyLibrary::Wide(legacy.LastErrorText())};
}

}  // namespace qxv::cli
