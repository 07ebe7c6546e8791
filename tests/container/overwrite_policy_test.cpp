/*
 * Tests the overwrite decision made for each target: a policy built from the confirm and
 * same-or-newer flags and a Notifier either writes, skips, asks a scripted window on its own
 * thread, or throws. Each typed test runs with both narrow and UTF-16 strings. It creates real
 * files with chosen write times in a fresh folder and counts the questions the window received. A
 * policy keeps the last answer it accepted, and later Decide calls consult it, so calls on one
 * policy act as ordered steps of one job. Separate tests cover the local-second comparison,
 * splitting sizes into two words, and the job constructor.
 */
#include "container/overwrite_policy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "container/engine_failures.h"
#include "container/text_width.h"
#include "platform/text_encoding.h"
#include "platform/win32_error.h"
#include "tests/support/window_thread.h"

namespace qxv::container {
namespace {

namespace fs = std::filesystem;
using MFCEx::CFileExceptionW;
using platform::FileTime;
// Times are written here in 100 ns ticks, so they can be added and compared.
using Ticks = platform::WindowsFileTime;

// With 100 ns ticks one second is 10,000,000 ticks, so kTenthSecond is 1,000,000.
constexpr Ticks kSecond = platform::kFileTimeTicksPerSecond;
constexpr Ticks kTenthSecond = kSecond / 10;

Ticks FromUnixSeconds(int64_t seconds)
{
    // The epoch offset is added in seconds before the cast, and the scaling happens in Ticks, so
    // the product uses the tick type's width.
    return static_cast<Ticks>(seconds + platform::kFileTimeEpochOffsetSeconds) * kSecond;
}

FileTime At(Ticks time) { return platform::FileTimeFromWindows(time); }

// 2024-06-15 12:00:00 UTC: no daylight-saving change near it in any zone.
const Ticks kNoon = FromUnixSeconds(1718452800);

// Kept by value so Seen() can still be checked after Decide has returned and the query it pointed
// at is gone.
template <typename Char>
struct SeenQuery {
    std::basic_string<Char> path;
    FileAttributeRecord existing;
    FileAttributeRecord incoming;
};

// A window on its own thread answering overwrite questions from a script and
// copying each question while it is valid. An unscripted question gets 0 (cancel).
template <typename Char>
class QuestionWindow {
public:
    QuestionWindow() = default;
    QuestionWindow(const QuestionWindow&) = delete;
    QuestionWindow& operator=(const QuestionWindow&) = delete;

    // Gives the Notifier under test the handle and message number to send questions to; the
    // procedure below ignores the message number and looks only at the code.
    NotifyTarget Target() const { return {window_.Handle(), 0x8400}; }
    // Replaces any leftover answers, so an answer one case did not use never reaches the next
    // case.
    void Script(std::initializer_list<intptr_t> answers) { answers_.assign(answers); }
    size_t Questions() const { return seen_.size(); }
    const std::vector<SeenQuery<Char>>& Seen() const { return seen_; }

private:
    // Consumed front first, one per question.
    std::deque<intptr_t> answers_;
    std::vector<SeenQuery<Char>> seen_;
    // Last: it stops its thread before the members its procedure uses go.
    qxv::testing::WindowThread window_{[this](uint32_t, intptr_t code, intptr_t payload) -> intptr_t {
        // Any other notification gets 0 and is not recorded.
        if (code != kNotifyOverwrite) return 0;
        const auto* query = reinterpret_cast<const BasicOverwriteQuery<Char>*>(payload);
        // Recorded before the answer is chosen, so a question that gets cancelled still counts in
        // Questions().
        seen_.push_back({query->path, query->existing, query->incoming});
        // An empty script also answers 0, which makes the policy cancel.
        if (answers_.empty()) return 0;
        const intptr_t answer = answers_.front();
        answers_.pop_front();
        return answer;
    }};
};

// A fresh folder per test, unique across processes and fixtures, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        // Shared by every TempFolder in the process; together with the pid and test name it keeps
        // paths apart when fixtures and free tests run in one process.
        static std::atomic<int> counter{0};
        // Null outside a running test, which then uses the name "x".
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() / ("qxv-overwrite-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(counter++) + "-" + (test ? test->name() : "x"));
        // Clears anything left at this path by an earlier run that got the same pid and counter.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder()
    {
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Dereferences the conversion result without a check, so it relies on the temp path being
    // valid UTF-8.
    std::u16string Wide() const { return *platform::Utf16FromUtf8(path_.string()); }

private:
    fs::path path_;
};

// Sets TZ for the test and puts the old one back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        // Kept only when TZ is set, so the destructor can tell an unset variable from one that was
        // set.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again, so later local-time conversions use the new zone.
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// Source record with all three times equal to lastWrite and a 3-byte size; the high size word
// stays at its default.
FileAttributeRecord Incoming(Ticks lastWrite)
{
    FileAttributeRecord record;
    record.attributes = platform::kFileAttributeArchive;
    record.creationTime = At(lastWrite);
    record.lastAccessTime = At(lastWrite);
    record.lastWriteTime = At(lastWrite);
    record.sizeLow = 3;
    return record;
}

// Returns the file exception thrown by action, or nullopt when action returns normally; any other
// exception passes through.
std::optional<CFileExceptionW> FileErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CFileExceptionW& error) {
        return error;
    }
    return std::nullopt;
}

// Returns the _tagEroor value thrown by action, or nullopt when none is thrown.
std::optional<int32_t> CancelOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (UESFile::_tagEroor error) {
        return error;
    }
    return std::nullopt;
}

template <typename String>
class OverwritePolicyTest : public ::testing::Test {
protected:
    using Char = typename String::value_type;
    using Policy = BasicOverwritePolicy<String>;

    // Paths in the library's width; names outside ASCII show the width is kept.
    String Path(const std::u16string& name) const { return FromUtf16<String>(temp_.Wide() + u"/" + name); }

    // Writes "old" and sets only the last write time, passing null for creation and access; EXPECT
    // rather than ASSERT lets the case go on and fail at its own check.
    String MakeFile(const std::u16string& name, Ticks lastWrite)
    {
        const std::u16string wide = temp_.Wide() + u"/" + name;
        std::ofstream(fs::path(platform::Utf8FromUtf16(wide))) << "old";
        const FileTime time = At(lastWrite);
        EXPECT_TRUE(platform::SetFileTimes(wide, nullptr, nullptr, &time));
        return FromUtf16<String>(wide);
    }

    // The link target need not exist, which lets tests make dangling links and links that point at
    // themselves.
    String MakeLink(const std::u16string& name, const std::u16string& target)
    {
        const std::u16string wide = temp_.Wide() + u"/" + name;
        fs::create_symlink(fs::path(platform::Utf8FromUtf16(target)), fs::path(platform::Utf8FromUtf16(wide)));
        return FromUtf16<String>(wide);
    }

    // Every policy shares the fixture's notifier, so questions from successive policies reach one
    // window and its count keeps growing.
    Policy MakePolicy(bool confirmOverwrite, bool skipWhenSameOrNewer)
    {
        return Policy(confirmOverwrite, skipWhenSameOrNewer, notifier_);
    }

    TempFolder temp_;
    QuestionWindow<Char> window_;
    ThrottleClock clock_;
    // Declared after window_ and clock_ because it is built from both; it is destroyed before
    // them.
    Notifier notifier_{window_.Target(), clock_};
};

using Widths = ::testing::Types<std::string, std::u16string>;
// Each TYPED_TEST below runs once with narrow and once with UTF-16 paths.
TYPED_TEST_SUITE(OverwritePolicyTest, Widths);

// One row of the decision table: flags, times on both sides, and the reply scripted for the single
// expected question.
struct DecisionCase {
    const char* what;
    bool confirmOverwrite;
    bool skipWhenSameOrNewer;
    std::optional<Ticks> existingWrite;  // nullopt: nothing at the target
    Ticks incomingWrite;
    std::optional<intptr_t> reply;  // set: exactly one question, answered so
    OverwriteDecision expected;
};

TYPED_TEST(OverwritePolicyTest, DecidesEachEntryByFlagsTimesAndTheAnswer)
{
    using W = OverwriteDecision;
    // Times are compared in whole seconds, cut and not rounded. In "same second" noon+0.9 s and
    // noon+0.1 s both cut to noon, so the file is written. In "0.2 s older" noon+1.1 s cuts to
    // noon+1 and noon+0.9 s cuts to noon, so the user is asked; rounding would give noon+1 on both
    // sides and write without asking.
    const std::vector<DecisionCase> cases = {
        {"confirm off overwrites a newer file silently", false, false, kNoon + 100 * kSecond, kNoon, {}, W::Write},
        {"confirm off wins over the time check", false, true, kNoon + 100 * kSecond, kNoon, {}, W::Write},
        {"nothing at the target", true, false, std::nullopt, kNoon, {}, W::Write},
        {"nothing at the target, time check on", true, true, std::nullopt, kNoon, {}, W::Write},
        {"one second later", true, true, kNoon, kNoon + kSecond, {}, W::Write},
        {"same instant", true, true, kNoon, kNoon, {}, W::Write},
        {"same second, incoming earlier in it",
         true,
         true,
         kNoon + 9 * kTenthSecond,
         kNoon + kTenthSecond,
         {},
         W::Write},
        {"one second older, yes", true, true, kNoon, kNoon - kSecond, 1, W::Write},
        {"one second older, no", true, true, kNoon, kNoon - kSecond, 3, W::Skip},
        {"0.2 s older across a second: cut, not rounded", true, true, kNoon + 11 * kTenthSecond,
         kNoon + 9 * kTenthSecond, 3, W::Skip},
        {"time check off asks even for a newer file", true, false, kNoon, kNoon + 100 * kSecond, 3, W::Skip},
        {"yes to all", true, false, kNoon, kNoon, 2, W::Write},
        {"no to all", true, false, kNoon, kNoon, 4, W::Skip},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const DecisionCase& c = cases[i];
        // A different name per case (non-ASCII prefix plus 'a'+i) gives each case a fresh target.
        const std::u16string name = u"既存" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u".txt";
        const TypeParam target = c.existingWrite ? this->MakeFile(name, *c.existingWrite) : this->Path(name);
        // The window is shared across cases, so each case checks only the questions it added.
        const size_t before = this->window_.Questions();
        if (c.reply) this->window_.Script({*c.reply});

        auto policy = this->MakePolicy(c.confirmOverwrite, c.skipWhenSameOrNewer);
        EXPECT_EQ(policy.Decide(target, Incoming(c.incomingWrite)), c.expected) << c.what;
        EXPECT_EQ(this->window_.Questions() - before, c.reply ? 1u : 0u) << c.what;
        // A fresh policy per case remembers 0 until a question is answered.
        EXPECT_EQ(policy.RememberedAnswer(), c.reply.value_or(0)) << c.what;
    }
}

TYPED_TEST(OverwritePolicyTest, TheQuestionCarriesThePathAndBothRecords)
{
    const std::u16string wide = this->temp_.Wide() + u"/大きい.bin";
    const fs::path disk(platform::Utf8FromUtf16(wide));
    std::ofstream(disk) << "x";
    fs::resize_file(disk, 0x1'0000'0005ull);  // sparse; the high word must be 1, the low word 5
    const FileTime access = At(kNoon - 50 * kSecond);
    // The extra 1,234,567 ticks give a fraction of a second, so the check proves the exact stored
    // time is passed on, not a rounded one.
    const FileTime write = At(kNoon - 20 * kSecond + 1234567);
    ASSERT_TRUE(platform::SetFileTimes(wide, nullptr, &access, &write));
    platform::FileAttributeData onDisk;
    // Read back because SetFileTimes was given no creation time, so the expected value is whatever
    // the disk holds.
    ASSERT_TRUE(platform::GetFileAttributesEx(wide, onDisk));

    FileAttributeRecord incoming;
    incoming.attributes = platform::kFileAttributeArchive | platform::kFileAttributeReadOnly;
    incoming.creationTime = At(kNoon - 3 * kSecond);
    incoming.lastAccessTime = At(kNoon - 2 * kSecond);
    incoming.lastWriteTime = At(kNoon - kSecond);
    incoming.sizeHigh = 7;
    incoming.sizeLow = 9;

    this->window_.Script({kOverwriteYes});
    auto policy = this->MakePolicy(true, false);
    EXPECT_EQ(policy.Decide(FromUtf16<TypeParam>(wide), incoming), OverwriteDecision::Write);

    ASSERT_EQ(this->window_.Questions(), 1u);
    const auto& seen = this->window_.Seen()[0];
    EXPECT_EQ(seen.path, FromUtf16<TypeParam>(wide));
    EXPECT_EQ(seen.existing.attributes, platform::kFileAttributeArchive);
    EXPECT_EQ(seen.existing.creationTime, onDisk.creationTime);
    EXPECT_EQ(seen.existing.lastAccessTime, access);
    EXPECT_EQ(seen.existing.lastWriteTime, write);
    EXPECT_EQ(seen.existing.sizeHigh, 1u);
    EXPECT_EQ(seen.existing.sizeLow, 5u);
    EXPECT_EQ(seen.incoming.attributes, incoming.attributes);
    EXPECT_EQ(seen.incoming.creationTime, incoming.creationTime);
    EXPECT_EQ(seen.incoming.lastAccessTime, incoming.lastAccessTime);
    EXPECT_EQ(seen.incoming.lastWriteTime, incoming.lastWriteTime);
    EXPECT_EQ(seen.incoming.sizeHigh, 7u);
    EXPECT_EQ(seen.incoming.sizeLow, 9u);
}

TYPED_TEST(OverwritePolicyTest, YesToAllWritesLaterEntriesWithoutAsking)
{
    auto policy = this->MakePolicy(true, true);
    const Ticks older = kNoon - 10 * kSecond;
    this->window_.Script({kOverwriteYesToAll});
    EXPECT_EQ(policy.Decide(this->MakeFile(u"a", kNoon), Incoming(older)), OverwriteDecision::Write);
    EXPECT_EQ(policy.Decide(this->MakeFile(u"b", kNoon), Incoming(older)), OverwriteDecision::Write);
    EXPECT_EQ(policy.Decide(this->MakeFile(u"c", kNoon), Incoming(older)), OverwriteDecision::Write);
    // The incoming entry is one second newer, so the time check alone writes it.
    EXPECT_EQ(policy.Decide(this->MakeFile(u"d", kNoon), Incoming(kNoon + kSecond)), OverwriteDecision::Write);
    EXPECT_EQ(this->window_.Questions(), 1u);
    EXPECT_EQ(policy.RememberedAnswer(), kOverwriteYesToAll);

    // The time check still comes first: a target it cannot read stops the job
    // even with "yes to all" remembered.
    const TypeParam dangling = this->MakeLink(u"e", this->temp_.Wide() + u"/missing");
    // Reading the target for the time check fails before the remembered answer is looked at, and
    // no question is sent.
    EXPECT_TRUE(FileErrorOf([&] { policy.Decide(dangling, Incoming(older)); }).has_value());
    EXPECT_EQ(this->window_.Questions(), 1u);
}

// A plain "no" becomes the remembered answer, yet each later entry is still asked.
TYPED_TEST(OverwritePolicyTest, NoSkipsOnlyThatEntryAndTheNextOneIsAskedAgain)
{
    auto policy = this->MakePolicy(true, false);
    this->window_.Script({kOverwriteNo, kOverwriteYes, kOverwriteNo});
    EXPECT_EQ(policy.Decide(this->MakeFile(u"a", kNoon), Incoming(kNoon)), OverwriteDecision::Skip);
    EXPECT_EQ(policy.Decide(this->MakeFile(u"b", kNoon), Incoming(kNoon)), OverwriteDecision::Write);
    EXPECT_EQ(policy.Decide(this->MakeFile(u"c", kNoon), Incoming(kNoon)), OverwriteDecision::Skip);
    EXPECT_EQ(this->window_.Questions(), 3u);
    EXPECT_EQ(policy.RememberedAnswer(), kOverwriteNo);
}

TYPED_TEST(OverwritePolicyTest, NoToAllSkipsLaterEntriesButNewerOnesStillPassTheTimeCheck)
{
    auto policy = this->MakePolicy(true, true);
    const Ticks older = kNoon - 10 * kSecond;
    this->window_.Script({kOverwriteNoToAll});
    EXPECT_EQ(policy.Decide(this->MakeFile(u"a", kNoon), Incoming(older)), OverwriteDecision::Skip);
    EXPECT_EQ(policy.Decide(this->MakeFile(u"b", kNoon), Incoming(older)), OverwriteDecision::Skip);
    // Same write time passes the same-or-newer check and is written without a question, despite
    // the remembered "no to all".
    EXPECT_EQ(policy.Decide(this->MakeFile(u"c", kNoon), Incoming(kNoon)), OverwriteDecision::Write);
    // Nothing at the target means nothing to protect, so it is written.
    EXPECT_EQ(policy.Decide(this->Path(u"nothing"), Incoming(older)), OverwriteDecision::Write);
    EXPECT_EQ(this->window_.Questions(), 1u);
}

TYPED_TEST(OverwritePolicyTest, AnyOtherReplyCancelsTheJobAndChangesNothingRemembered)
{
    auto policy = this->MakePolicy(true, false);
    const TypeParam target = this->MakeFile(u"a", kNoon);
    this->window_.Script({kOverwriteNo});
    EXPECT_EQ(policy.Decide(target, Incoming(kNoon)), OverwriteDecision::Skip);
    // Replies outside the four known answers each cancel with UESF_CANCELLED.
    for (intptr_t reply : {0, 5, -1}) {
        this->window_.Script({reply});
        EXPECT_EQ(CancelOf([&] { policy.Decide(target, Incoming(kNoon)); }), UESFile::UESF_CANCELLED) << reply;
        EXPECT_EQ(policy.RememberedAnswer(), kOverwriteNo) << reply;
    }
    // One answered question plus three cancelled ones.
    EXPECT_EQ(this->window_.Questions(), 4u);
}

TYPED_TEST(OverwritePolicyTest, AnExistingTargetWhoseAttributesCannotBeReadStopsTheJob)
{
    const std::u16string dir = this->temp_.Wide();
    const TypeParam dangling = this->MakeLink(u"壊れた", dir + u"/missing");
    // A link to itself cannot be resolved, which gives a different OS error and cause than the
    // missing target.
    const TypeParam loop = this->MakeLink(u"loop", dir + u"/loop");
    struct Case {
        TypeParam target;
        platform::Win32Error error;
        int32_t cause;
    };
    const std::vector<Case> cases = {
        {dangling, platform::kErrorFileNotFound, CFileExceptionW::fileNotFound},
        {loop, platform::kErrorCantResolveFilename, CFileExceptionW::genericException},
    };
    for (bool timeCheck : {true, false}) {  // read for the time check, or for the question
        for (const Case& c : cases) {
            auto policy = this->MakePolicy(true, timeCheck);
            const auto error = FileErrorOf([&] { policy.Decide(c.target, Incoming(kNoon)); });
            ASSERT_TRUE(error.has_value()) << timeCheck;
            EXPECT_EQ(error->m_lOsError, static_cast<int32_t>(c.error));
            EXPECT_EQ(error->m_cause, c.cause);
            // The exception names the target in UTF-16 whatever the policy's string width.
            EXPECT_EQ(error->m_strFileName, ToUtf16(c.target));
        }
    }
    // Four failing Decide calls and not one question, because attributes are read before any
    // question is built.
    EXPECT_EQ(this->window_.Questions(), 0u);
}

TEST(OverwritePolicy, ATargetTheFileLayerCannotNameIsAnErrorNotABlindWrite)
{
    QuestionWindow<char> window;
    ThrottleClock clock;
    Notifier notifier(window.Target(), clock);
    OverwritePolicyA policy(true, false, notifier);
    const std::string notCp932 = "/tmp/\x81";  // a lead byte with no second byte
    // A name the narrow file layer cannot convert fails with kErrorInvalidName rather than being
    // treated as an absent target and written.
    const auto error = FileErrorOf([&] { policy.Decide(notCp932, Incoming(kNoon)); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->m_lOsError, static_cast<int32_t>(platform::kErrorInvalidName));
    EXPECT_EQ(window.Questions(), 0u);
}

TYPED_TEST(OverwritePolicyTest, AroundADaylightSavingChangeTheWallClockDecides)
{
    // A POSIX TZ rule for Central European time, so around the October change the local wall clock
    // does not follow the UTC order.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // 2023-10-29: 00:30 UTC is 02:30 CEST; 01:10 UTC is 02:10 CET, an hour after the change.
    const Ticks at0030 = FromUnixSeconds(1698539400);
    // 00:40 UTC, which is 02:40 CEST.
    const Ticks at0040 = at0030 + 600 * kSecond;
    // 00:40 UTC plus a further 30 minutes, which is 01:10 UTC, or 02:10 CET.
    const Ticks at0110 = at0030 + 2400 * kSecond;

    // Later instant, earlier wall clock: asked.
    this->window_.Script({kOverwriteNo});
    auto policy = this->MakePolicy(true, true);
    // Existing 02:30 against incoming 02:10 local: the incoming wall clock is earlier, so the user
    // is asked and "no" skips it.
    EXPECT_EQ(policy.Decide(this->MakeFile(u"a", at0030), Incoming(at0110)), OverwriteDecision::Skip);
    EXPECT_EQ(this->window_.Questions(), 1u);

    // Earlier instant, later wall clock: written without a question.
    EXPECT_EQ(policy.Decide(this->MakeFile(u"b", at0110), Incoming(at0040)), OverwriteDecision::Write);
    EXPECT_EQ(this->window_.Questions(), 1u);
}

TEST(OverwritePolicy, LocalSecondComparisonAtTheEndsOfTheRange)
{
    // The largest tick count, to check that the comparison does not overflow at the top of the
    // range.
    const FileTime largest = At(std::numeric_limits<Ticks>::max());
    EXPECT_TRUE(IsSameOrLaterLocalSecond(At(0), At(0)));
    // kSecond - 1 ticks still lies in second 0, so it counts as the same second.
    EXPECT_TRUE(IsSameOrLaterLocalSecond(At(kSecond - 1), At(0)));
    EXPECT_FALSE(IsSameOrLaterLocalSecond(At(0), At(kSecond)));
    EXPECT_TRUE(IsSameOrLaterLocalSecond(largest, At(kNoon)));
    EXPECT_FALSE(IsSameOrLaterLocalSecond(At(kNoon), largest));
    // Past any calendar: proves nothing, so the user is asked.
    const FileTime pastTheCalendar{std::numeric_limits<int64_t>::max(), 0};
    EXPECT_FALSE(IsSameOrLaterLocalSecond(pastTheCalendar, At(kNoon)));
}

TEST(OverwritePolicy, RecordSplitsTheSizeIntoHighAndLowWords)
{
    platform::FileAttributeData data;
    data.attributes = platform::kFileAttributeReadOnly | platform::kFileAttributeArchive;
    data.creationTime = {11, 1};
    data.lastAccessTime = {22, 2};
    data.lastWriteTime = {33, 3};
    // The high word is 0xAB; the low word 0xFFFF'FFFE sits just under its maximum, so a carry or a
    // sign error would show.
    data.size = 0x0000'00AB'FFFF'FFFEull;
    const FileAttributeRecord record = RecordFromAttributes(data);
    EXPECT_EQ(record.attributes, data.attributes);
    EXPECT_EQ(record.creationTime, data.creationTime);
    EXPECT_EQ(record.lastAccessTime, data.lastAccessTime);
    EXPECT_EQ(record.lastWriteTime, data.lastWriteTime);
    EXPECT_EQ(record.sizeHigh, 0xABu);
    EXPECT_EQ(record.sizeLow, 0xFFFF'FFFEu);
}

TEST(OverwritePolicy, TheJobConstructorTakesTheJobsFlags)
{
    QuestionWindow<char16_t> window;
    ThrottleClock clock;
    Notifier notifier(window.Target(), clock);
    TempFolder temp;
    const std::u16string target = temp.Wide() + u"/a";
    std::ofstream(fs::path(platform::Utf8FromUtf16(target))) << "old";
    // Times are set relative to the present because the file was just written and carries the
    // current time.
    const Ticks now = platform::WindowsFileTimeFrom(platform::CurrentFileTime());

    DecryptionJob<std::u16string> job;
    job.confirmOverwrite = false;
    // Confirm off writes even an incoming entry 100 s older than the target.
    EXPECT_EQ(OverwritePolicyW(job, notifier).Decide(target, Incoming(now - 100 * kSecond)), OverwriteDecision::Write);
    job.confirmOverwrite = true;
    job.skipWhenSameOrNewer = true;
    // An incoming entry 100 s newer passes the same-or-newer check, so nothing is asked.
    EXPECT_EQ(OverwritePolicyW(job, notifier).Decide(target, Incoming(now + 100 * kSecond)), OverwriteDecision::Write);
    EXPECT_EQ(window.Questions(), 0u);
    window.Script({kOverwriteNo});
    job.skipWhenSameOrNewer = false;
    // With the time check off the same entry is asked about, and "no" skips it.
    EXPECT_EQ(OverwritePolicyW(job, notifier).Decide(target, Incoming(now + 100 * kSecond)), OverwriteDecision::Skip);
    EXPECT_EQ(window.Questions(), 1u);
}

}  // namespace
}  // namespace qxv::container
