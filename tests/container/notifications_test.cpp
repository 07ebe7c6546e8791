/*
 * Tests how Notifier sends progress codes to a window and turns the window's replies into
 * cancellation. ScriptedWindow runs a window on its own thread, records each code it receives and
 * answers from replies_. CancelledBy runs an action and returns the UESFile error code it threw,
 * if any. The tests drive a ThrottleClock from a local counter to check throttling by time, then
 * cover non-zero replies, the answers accepted for the overwrite question and a window that no
 * longer exists.
 */
#include "container/notifications.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "container/engine_failures.h"
#include "tests/support/window_thread.h"

namespace qxv::container {
namespace {

// A window on its own thread, answering each code as the test says and
// recording what arrived.
class ScriptedWindow {
public:
    // The window's handle plus the message number handed to the notifier; the procedure records
    // whatever message arrives, so the number itself is never checked.
    NotifyTarget Target() const { return {window_.Handle(), 0x8400}; }
    std::vector<int32_t> Codes() const
    {
        std::vector<int32_t> codes;
        for (const auto& [message, code] : received_) codes.push_back(code);
        return codes;
    }

    // The answer for each code; a code absent from the map is answered with 0.
    std::map<int32_t, intptr_t> replies_;

private:
    std::vector<std::pair<uint32_t, int32_t>> received_;
    // Last: it stops its thread before the members its procedure uses go.
    qxv::testing::WindowThread window_{[this](uint32_t message, intptr_t code, intptr_t) -> intptr_t {
        received_.push_back({message, static_cast<int32_t>(code)});
        auto it = replies_.find(static_cast<int32_t>(code));
        return it == replies_.end() ? 0 : it->second;
    }};
};

std::optional<int32_t> CancelledBy(const std::function<void()>& action)
{
    try {
        action();
    } catch (UESFile::_tagEroor error) {
        return error;
    }
    return std::nullopt;
}

TEST(Notifier, ThrottledCodesGoOutFirstThenAtMostOncePerSecondPerCode)
{
    ScriptedWindow window;
    uint64_t now = 5000;
    // The clock reads now by reference, so the test moves time by changing the local variable.
    ThrottleClock clock([&] { return now; });
    Notifier notifier(window.Target(), clock);

    notifier.ProgressThrottled(kNotifyJobBytes, nullptr);   // first ever: sent
    notifier.ProgressThrottled(kNotifyJobBytes, nullptr);   // same moment: skipped
    notifier.ProgressThrottled(kNotifyItemBytes, nullptr);  // another code has its own time
    now += 1000;
    notifier.ProgressThrottled(kNotifyJobBytes, nullptr);  // exactly a second: still skipped
    now += 1;
    notifier.ProgressThrottled(kNotifyJobBytes, nullptr);  // sent
    notifier.Progress(kNotifyItemStart, nullptr);          // unthrottled codes always go
    notifier.Progress(kNotifyItemStart, nullptr);
    now -= 5000;  // a clock that went back does not block
    notifier.ProgressThrottled(kNotifyJobBytes, nullptr);
    // The sends that got through were job, item, job, start, start and job in that order; the two
    // skipped job sends are absent.
    EXPECT_EQ(window.Codes(), (std::vector<int32_t>{4, 5, 4, 3, 3, 4}));

    // The time is shared by every notifier of the library.
    Notifier second(window.Target(), clock);
    // This call comes at the same moment as the first notifier's last job send, so it is skipped
    // and the count stays at 6.
    second.ProgressThrottled(kNotifyJobBytes, nullptr);
    EXPECT_EQ(window.Codes().size(), 6u);
}

TEST(Notifier, NonZeroRepliesCancelAndACancelledSendDoesNotCountAsSent)
{
    ScriptedWindow window;
    uint64_t now = 100;
    ThrottleClock clock([&] { return now; });
    Notifier notifier(window.Target(), clock);
    // -1 is non-zero, so it cancels, and the test expects the cancelled send not to set the
    // last-sent time.
    window.replies_[kNotifyEntryBytes] = -1;
    EXPECT_EQ(CancelledBy([&] { notifier.ProgressThrottled(kNotifyEntryBytes, nullptr); }), UESFile::UESF_CANCELLED);
    window.replies_[kNotifyEntryBytes] = 0;
    notifier.ProgressThrottled(kNotifyEntryBytes, nullptr);  // the cancelled one did not start the second
    EXPECT_EQ(window.Codes(), (std::vector<int32_t>{14, 14}));

    // An unthrottled send also cancels on any non-zero reply, here 1.
    window.replies_[kNotifyItemStart] = 1;
    EXPECT_EQ(CancelledBy([&] { notifier.Progress(kNotifyItemStart, nullptr); }), UESFile::UESF_CANCELLED);
    window.replies_[kNotifyEncryptEnd] = 1;
    EXPECT_EQ(CancelledBy([&] { notifier.End(kNotifyEncryptEnd, nullptr); }), std::nullopt);  // reply ignored
}

TEST(Notifier, OverwriteAnswersOneToFourPassAndAnythingElseCancels)
{
    ScriptedWindow window;
    ThrottleClock clock;
    Notifier notifier(window.Target(), clock);
    for (intptr_t answer : {1, 2, 3, 4}) {
        window.replies_[kNotifyOverwrite] = answer;
        // Each answer from 1 to 4 comes back unchanged as the result.
        EXPECT_EQ(notifier.AskOverwrite(nullptr), answer);
    }
    // 0, 5 and -1 lie outside 1 to 4, so each must throw UESF_CANCELLED.
    for (intptr_t answer : {0, 5, -1}) {
        window.replies_[kNotifyOverwrite] = answer;
        EXPECT_EQ(CancelledBy([&] { notifier.AskOverwrite(nullptr); }), UESFile::UESF_CANCELLED) << answer;
    }
}

TEST(Notifier, AVanishedWindowSkipsProgressButAnOverwriteQuestionThenCancels)
{
    NotifyTarget gone;
    {
        ScriptedWindow window;
        // The target keeps the handle after the window is destroyed at the end of this block.
        gone = window.Target();
    }
    ThrottleClock clock;
    Notifier notifier(gone, clock);
    // Progress to the vanished window is dropped without throwing, for every one of these codes.
    for (int32_t code : {1, 3, 5, 11, 13, 15})
        EXPECT_EQ(CancelledBy([&] { notifier.Progress(code, nullptr); }), std::nullopt);
    EXPECT_EQ(CancelledBy([&] { notifier.ProgressThrottled(kNotifyJobBytes, nullptr); }), std::nullopt);
    EXPECT_EQ(CancelledBy([&] { notifier.End(kNotifyDecryptEnd, nullptr); }), std::nullopt);
    // A question nobody can answer is treated as a cancel rather than as permission.
    EXPECT_EQ(CancelledBy([&] { notifier.AskOverwrite(nullptr); }), UESFile::UESF_CANCELLED);
}

}  // namespace
}  // namespace qxv::container
