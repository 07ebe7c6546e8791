// Input: two bytes choosing a split position, then decrypted directory bytes.
// The directory parsed whole and parsed in two pieces must give the same result.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "container/engine_failures.h"
#include "engine_v2/container_format.h"
#include "fuzz_container.h"

namespace {

using namespace QVTRLibV2;
using qxv::container::UESFile;
using qxv::fuzz::Violation;

// nullopt when refused as malformed.
template <typename Parse>
std::optional<std::vector<DirectoryEntry>> Outcome(Parse parse)
{
    // Only a UESF_FORMAT error counts as a refusal. Any other error code, or any other exception,
    // is a violation.
    try {
        return parse();
    } catch (UESFile::_tagEroor error) {
        if (error != UESFile::UESF_FORMAT) Violation("directory refused with another error than a format error");
        return std::nullopt;
    } catch (...) {
        Violation("exception escaped the directory parser");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The two split bytes are required; shorter inputs are ignored.
    if (size < 2) return 0;
    const std::span<const uint8_t> directory(data + 2, size - 2);
    // A little-endian u16 taken modulo size+1, so split runs from 0 to the whole length. For
    // example, bytes 0x05,0x01 give 261, and with a 100-byte directory 261 % 101 = 59.
    const size_t split = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8) % (directory.size() + 1);

    const auto whole = Outcome([&] { return ParseDirectory(directory, directory.size()); });
    const auto pieces = Outcome([&] {
        // The parser is given the full length up front, and Finish runs after both pieces, so a
        // refusal raised there belongs to the split outcome.
        DirectoryParser parser(directory.size());
        std::vector<DirectoryEntry> entries = parser.Feed(directory.first(split));
        for (DirectoryEntry& entry : parser.Feed(directory.subspan(split))) entries.push_back(std::move(entry));
        parser.Finish();
        return entries;
    });
    if (whole.has_value() != pieces.has_value()) Violation("whole and split parsing disagree on refusal");
    // Both sides hold values here, because a mismatch in refusal was already reported.
    if (whole && *whole != *pieces) Violation("whole and split parsing give different entries");
    return 0;
}
