/*
 * Gathers the machine-and-user identity from Linux sources: the kernel release, a machine-id file,
 * the file-system id of a volume, the user id and the hardware addresses of network adapters.
 * ReadMachineIdentity reads each source on its own, so one that cannot be read leaves only its
 * field empty or zero. The kernel-release and hardware-address parsers are public as well.
 */
#include "platform/identity.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <tuple>

namespace qxv::platform {
namespace {

// The first line without its trailing carriage returns, spaces or tabs; a missing or empty file
// gives an empty string.
std::string ReadFirstLine(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}

// Reads decimal digits from position on and leaves position at the first non-digit; "6.1.0" from 0
// gives 6 with position 1, and no digits gives 0 with position unchanged.
uint32_t ParseNumber(const std::string& text, size_t& position)
{
    uint32_t value = 0;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
        value = value * 10 + static_cast<uint32_t>(text[position] - '0');
        ++position;
    }
    return value;
}

std::vector<std::array<uint8_t, 6>> ReadAdapterAddresses(const std::filesystem::path& classDir)
{
    std::vector<std::array<uint8_t, 6>> addresses;
    std::error_code error;
    // A folder that cannot be listed sets error instead of throwing and yields no addresses; each
    // entry's "address" file is read, and the one named "lo" is skipped.
    for (const auto& entry : std::filesystem::directory_iterator(classDir, error)) {
        if (entry.path().filename() == "lo") continue;
        std::array<uint8_t, 6> address{};
        if (!ParseHardwareAddress(ReadFirstLine(entry.path() / "address"), address)) continue;
        if (std::all_of(address.begin(), address.end(), [](uint8_t b) { return b == 0; })) continue;
        addresses.push_back(address);
    }
    return addresses;
}

}  // namespace

std::pair<uint32_t, uint32_t> ParseKernelVersion(const std::string& release)
{
    size_t position = 0;
    const uint32_t major = ParseNumber(release, position);
    uint32_t minor = 0;
    // The minor number is read only after a '.' following the major: "6" gives {6, 0}, "6.1.0-18"
    // gives {6, 1}.
    if (position < release.size() && release[position] == '.') {
        ++position;
        minor = ParseNumber(release, position);
    }
    return {major, minor};
}

bool ParseHardwareAddress(const std::string& text, std::array<uint8_t, 6>& address)
{
    // Six two-digit hex groups joined by ':'; longer addresses (InfiniBand) keep their first six bytes.
    if (text.size() < 17) return false;
    for (size_t i = 0; i < 6; ++i) {
        // Group i starts at i*3: for i = 2 its digits are at 6 and 7 and the separator checked is
        // at 5.
        const size_t at = i * 3;
        if (i > 0 && text[at - 1] != ':') return false;
        unsigned value = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char c = text[at + k];
            unsigned digit;
            if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
            else return false;
            value = value * 16 + digit;
        }
        address[i] = static_cast<uint8_t>(value);
    }
    // A seventh character other than ':' after the sixth group rejects the text.
    return text.size() == 17 || text[17] == ':';
}

MachineIdentity ReadMachineIdentity(const IdentitySources& sources)
{
    MachineIdentity identity;
    std::string release = sources.kernelRelease;
    // If uname fails too, release stays empty and both version numbers parse to 0.
    if (release.empty()) {
        struct utsname names {};
        if (uname(&names) == 0) release = names.release;
    }
    std::tie(identity.majorVersion, identity.minorVersion) = ParseKernelVersion(release);

    identity.productId = ReadFirstLine(sources.machineIdFile);

    struct statvfs volume {};
    // A failed statvfs leaves volumeSerial at 0.
    if (statvfs(sources.volumeRoot.c_str(), &volume) == 0)
        identity.volumeSerial = static_cast<uint32_t>(volume.f_fsid & 0xffffffffu);

    // A negative userId takes this process's real user id.
    const long uid = sources.userId >= 0 ? sources.userId : static_cast<long>(getuid());
    identity.userSid = "S-1-22-1-" + std::to_string(uid);

    identity.adapterAddresses = ReadAdapterAddresses(sources.networkClassDir);
    return identity;
}

}  // namespace qxv::platform
