/*
 * Tests that an activation identity survives EncodeActivation and DecodeActivation, and which
 * fields and lines each of them refuses. Also tests how StartupIdTime takes the time from a
 * startup id. The last test covers LaunchActivation reading two environment variables and
 * ForgetLaunchActivation removing them.
 */
#include "app/activation.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qxv::app {
namespace {

TEST(Activation, AnIdentityComesThroughItsEncodingWhole)
{
    // Covers quotes, backslashes, '=', ':' and '+' inside fields, empty fields, and an all-default
    // identity.
    const ActivationIdentity cases[] = {
        {"host-4711-qxvaultine2-0_TIME123456", 987654, "a.b:c=d/e+f"},
        {"", 0, "token only"},
        {"id \"quoted\" \\ back", 0, ""},
        {},
    };
    for (const ActivationIdentity& identity : cases) {
        EXPECT_EQ(DecodeActivation(EncodeActivation(identity)), identity) << identity.startupId;
    }
}

TEST(Activation, DecodingKeepsWhatItKnowsAndNothingAFieldCouldSmuggleIn)
{
    // A line break in a field would otherwise forge a line of its own.
    EXPECT_EQ(EncodeActivation({"launch\nx11-time=5", 0, "t\x1b[0m"}), "");
    // The over-long startup id is left out, while the time is still written. The empty token adds
    // no line.
    EXPECT_EQ(EncodeActivation({std::string(kMaxActivationField + 1, 'a'), 7, ""}), "x11-time=7\n");

    struct Case {
        const char* bytes;
        ActivationIdentity expected;
    };
    // "12a" and a value past 4294967295 both decode to time 0. "-1" followed by an empty x11-time
    // also gives 0. A token ending in '\r' is refused, while "a=b" keeps everything after the
    // first '='.
    const Case cases[] = {
        // Keys of later copies and stray lines are skipped.
        {"colour=blue\nno equals sign\nstartup-id=s_TIME9\n\nx11-time=44", {"s_TIME9", 44, ""}},
        {"x11-time=12a\nactivation-token=", {"", 0, ""}},
        {"x11-time=4294967296", {"", 0, ""}},
        {"x11-time=-1\nx11-time=", {"", 0, ""}},
        {"activation-token=a=b\r", {"", 0, ""}},
        {"activation-token=a=b", {"", 0, "a=b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeActivation(c.bytes), c.expected) << c.bytes;
    }
    EXPECT_EQ(DecodeActivation("startup-id=" + std::string(kMaxActivationField + 1, 'a')), ActivationIdentity{});
}

TEST(Activation, TheLaunchTimeIsTheNumberAfterTheLastTimeMarker)
{
    // The number after the last "_TIME" counts, so "a_TIME1_TIME22" gives 22. A value past the
    // 32-bit range, a missing number, or a trailing blank gives 0.
    const std::pair<const char*, uint32_t> cases[] = {
        {"host-4711-qxvaultine2-0_TIME123456", 123456},
        {"a_TIME1_TIME22", 22},
        {"_TIME4294967295", 4294967295u},
        {"_TIME4294967296", 0},
        {"launch_TIME", 0},
        {"launch_TIME12 ", 0},
        {"launch-without-time", 0},
        {"", 0},
    };
    for (const auto& [id, time] : cases) {
        EXPECT_EQ(StartupIdTime(id), time) << id;
    }
}

TEST(Activation, TheLaunchIdentityIsReadFromTheEnvironmentUntilItIsSpent)
{
    // The final 1 overwrites any value already in the environment.
    setenv("DESKTOP_STARTUP_ID", "launch_TIME5", 1);
    setenv("XDG_ACTIVATION_TOKEN", "token-1", 1);
    EXPECT_EQ(LaunchActivation(), (ActivationIdentity{"launch_TIME5", 0, "token-1"}));
    // Both variables are removed, so the next LaunchActivation finds nothing and returns an empty
    // identity.
    ForgetLaunchActivation();
    EXPECT_EQ(std::getenv("DESKTOP_STARTUP_ID"), nullptr);
    EXPECT_EQ(std::getenv("XDG_ACTIVATION_TOKEN"), nullptr);
    EXPECT_EQ(LaunchActivation(), ActivationIdentity{});
}

}  // namespace
}  // namespace qxv::app
