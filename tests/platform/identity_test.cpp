/*
 * Tests reading a machine identity from sources that can be pointed at a fake tree: a machine-id
 * file, a network class folder with one address file per adapter, a kernel release string and a
 * user id. The fixture builds that tree under a temp folder of its own for each process. Other
 * tests read the live system twice and check the two reads agree, and probe the kernel-version and
 * hardware-address parsers directly.
 */
#include "platform/identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace qxv::platform {
namespace {

namespace fs = std::filesystem;

class IdentityFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps concurrent runs apart, and remove_all clears any tree a crashed run
        // left behind.
        root_ = fs::temp_directory_path() / ("qxv-identity-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "net");
    }
    void TearDown() override { fs::remove_all(root_); }

    void Write(const fs::path& relative, const std::string& text)
    {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << text;
    }

    // Points each file source into the fixture tree; volumeRoot is not set here.
    IdentitySources Sources() const
    {
        IdentitySources sources;
        sources.kernelRelease = "6.1.0-18-amd64";
        sources.machineIdFile = root_ / "machine-id";
        sources.networkClassDir = root_ / "net";
        sources.userId = 1000;
        return sources;
    }

    fs::path root_;
};

TEST_F(IdentityFixture, ReadsEachSourceAndLeavesOutLoopbackAndZeroAddresses)
{
    // The trailing newline must not reach productId.
    Write("machine-id", "0123456789abcdef0123456789abcdef\n");
    // Of these five, lo and dummy0 are all zeros and tun0 is empty, so only eth0 and wlan0 are
    // kept. wlan0's mixed case parses the same as lowercase.
    Write("net/lo/address", "00:00:00:00:00:00\n");
    Write("net/eth0/address", "52:54:00:12:34:56\n");
    Write("net/dummy0/address", "00:00:00:00:00:00\n");
    Write("net/wlan0/address", "AA:bb:cc:dd:ee:ff\n");
    Write("net/tun0/address", "\n");

    const MachineIdentity identity = ReadMachineIdentity(Sources());
    EXPECT_EQ(identity.platformId, 2u);
    // "6.1.0-18-amd64" gives major 6 and minor 1.
    EXPECT_EQ(identity.majorVersion, 6u);
    EXPECT_EQ(identity.minorVersion, 1u);
    EXPECT_EQ(identity.productId, "0123456789abcdef0123456789abcdef");
    // The user id 1000 follows the S-1-22-1- prefix.
    EXPECT_EQ(identity.userSid, "S-1-22-1-1000");
    ASSERT_EQ(identity.adapterAddresses.size(), 2u);
    std::vector<std::array<uint8_t, 6>> expected = {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56},
                                                    {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};
    auto found = identity.adapterAddresses;
    // Sorted because the adapters come in directory order.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}

TEST_F(IdentityFixture, MissingSourcesGiveEmptyFields)
{
    IdentitySources sources = Sources();
    // Each path points at something that does not exist, and the read still returns, with empty or
    // zero fields.
    sources.machineIdFile = root_ / "absent";
    sources.networkClassDir = root_ / "absent-net";
    sources.volumeRoot = root_ / "absent-volume";
    const MachineIdentity identity = ReadMachineIdentity(sources);
    EXPECT_EQ(identity.productId, "");
    EXPECT_EQ(identity.volumeSerial, 0u);
    EXPECT_TRUE(identity.adapterAddresses.empty());
}

TEST(Identity, LiveSourcesAreStableAcrossReads)
{
    const MachineIdentity first = ReadMachineIdentity();
    const MachineIdentity second = ReadMachineIdentity();
    EXPECT_EQ(first.productId, second.productId);
    EXPECT_EQ(first.volumeSerial, second.volumeSerial);
    // The SID follows the real user id.
    EXPECT_EQ(first.userSid, "S-1-22-1-" + std::to_string(::getuid()));
    EXPECT_EQ(first.adapterAddresses.size(), second.adapterAddresses.size());
}

TEST(Identity, ParsesKernelVersionsAndHardwareAddresses)
{
    EXPECT_EQ(ParseKernelVersion("6.1.0-18-amd64"), std::make_pair(6u, 1u));
    EXPECT_EQ(ParseKernelVersion("5.15"), std::make_pair(5u, 15u));
    // A missing minor part reads as 0, and an empty string as 0.0.
    EXPECT_EQ(ParseKernelVersion("7"), std::make_pair(7u, 0u));
    EXPECT_EQ(ParseKernelVersion(""), std::make_pair(0u, 0u));

    std::array<uint8_t, 6> address{};
    // Six colon-separated hex pairs fill address. The bad cases below are too short, use dashes,
    // hold a non-hex digit or have a three-digit group.
    EXPECT_TRUE(ParseHardwareAddress("01:23:45:67:89:ab", address));
    EXPECT_EQ(address, (std::array<uint8_t, 6>{0x01, 0x23, 0x45, 0x67, 0x89, 0xab}));
    EXPECT_TRUE(ParseHardwareAddress("01:23:45:67:89:ab:cd:ef", address));  // longer link addresses
    for (const char* bad : {"", "01:23:45:67:89", "01-23-45-67-89-ab", "0g:23:45:67:89:ab", "01:23:45:67:89:abc"})
        EXPECT_FALSE(ParseHardwareAddress(bad, address)) << bad;
}

}  // namespace
}  // namespace qxv::platform
