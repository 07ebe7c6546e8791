#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qxv::platform {

// What the machine-and-user key is made from. Every field has a Linux source;
// a source that cannot be read leaves its field empty or zero.
struct MachineIdentity {
    uint32_t platformId = 2;
    uint32_t majorVersion = 0;                             // kernel release, "6.1.0-..." -> 6
    uint32_t minorVersion = 0;                             //                              -> 1
    std::string productId;                                 // /etc/machine-id without its line break
    uint32_t volumeSerial = 0;                             // low 32 bits of the file-system id of /
    std::string userSid;                                   // "S-1-22-1-<uid>"
    std::vector<std::array<uint8_t, 6>> adapterAddresses;  // loopback and all-zero left out
};

// Where the identity is read from; tests point these at fixtures.
struct IdentitySources {
    std::string kernelRelease;  // empty: ask uname
    std::filesystem::path machineIdFile = "/etc/machine-id";
    std::filesystem::path volumeRoot = "/";
    std::filesystem::path networkClassDir = "/sys/class/net";
    long userId = -1;  // negative: the real user id of this process
};

MachineIdentity ReadMachineIdentity(const IdentitySources& sources = {});

// "6.1.0-18-amd64" -> {6, 1}; missing numbers are 0.
std::pair<uint32_t, uint32_t> ParseKernelVersion(const std::string& release);

// "52:54:00:12:34:56" -> bytes; false for anything else.
bool ParseHardwareAddress(const std::string& text, std::array<uint8_t, 6>& address);

}  // namespace qxv::platform
