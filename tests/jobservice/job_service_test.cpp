/*
 * Runs BasicJobService in both string widths against a scripted engine and checks what each job
 * string makes it do. Each test's service shares script_ with its engine, so a test reads back the
 * calls, inputs and settings the service passed on. A test can also put an action at a named
 * engine step to block or throw there. The tests cover the order of engine calls for each
 * operation, how each kind of failure becomes a ResultPair and a return value, refusal of a second
 * Execute while a job runs, the buffer rules for error text, and how the thread budget and notify
 * window are copied into each job.
 */
#include "jobservice/job_service.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "container/engine_failures.h"
#include "platform/win32_error.h"
#include "tests/jobservice/fake_engine.h"

namespace qxv::jobservice {

using namespace container;
namespace {

using testing::FakeEngine;
using testing::Script;

// ASCII test text in either library's width.
template <typename String>
String T(const char* ascii)
{
    // Widens each byte to one code unit, so only ASCII text comes out the same in both widths. For
    // example, "pw" becomes two char16_t units with the same values.
    return String(ascii, ascii + std::char_traits<char>::length(ascii));
}

// Typed over std::string and std::u16string. The narrow width runs the service in the legacy
// dialect with version 100, and the wide width runs the current dialect with version 200, which
// the last test reads back through GetVersion.
template <typename String>
class JobServiceTest : public ::testing::Test {
protected:
    static constexpr bool kLegacy = std::is_same_v<String, std::string>;

    // The tests read what the engine recorded through script_. That works because script_ is
    // declared before service_ and so is fully constructed before the engine is made from it.
    JobServiceTest()
        : service_({kLegacy ? JobDialect::Legacy : JobDialect::Current, uint16_t(kLegacy ? 100 : 200),
                    testing::NoContainerHeader},
                   std::make_unique<FakeEngine<String>>(script_))
    {
    }

    // Passes 0 for every other Execute argument. The value returned is the job's result code, 0 on
    // success.
    int32_t Run(const char* job) { return service_.Execute(0, T<String>(job), 0, 0); }

    Script<String> script_;
    BasicJobService<String> service_;
};

using Widths = ::testing::Types<std::string, std::u16string>;
// Every TYPED_TEST below runs once per width.
TYPED_TEST_SUITE(JobServiceTest, Widths);

// Encryption job with two inputs, a comment and a password. Every test that runs it unchanged
// expects it to succeed.
const char* const kEncryptJob = R"(a -etAES -ekl16 -ebl16 -p"pw" -c"note" "out.lock" "one" "two")";
// Decryption job. In the decryption test, -ao2 shows up as skipWhenSameOrNewer set and -edo0 as
// createFolder cleared.
const char* const kDecryptJob = R"(e -p"pw" -edir"dest" -ao2 -edo0 "in.lock")";

TYPED_TEST(JobServiceTest, EncryptionDrivesTheWriterInOrderAndSucceeds)
{
    using String = TypeParam;
    EXPECT_EQ(this->Run(kEncryptJob), 0);
    // The writer sees the inputs in job order, then the comment, the key settings and the
    // container path, and only then Prepare, Write and SendEnd.
    EXPECT_EQ(this->script_.calls,
              (std::vector<std::string>{"AddInput", "AddInput", "SetComment", "SetPasswordAndCipher",
                                        "SetContainerPath", "Prepare", "Write", "SendEnd"}));
    EXPECT_EQ(this->script_.inputs, (std::vector<String>{T<String>("one"), T<String>("two")}));
    EXPECT_EQ(this->script_.comment, T<String>("note"));
    EXPECT_EQ(this->script_.containerPath, T<String>("out.lock"));
    EXPECT_EQ(this->script_.settings.password.Text(), T<String>("pw"));
    EXPECT_TRUE(this->script_.endSuccess);
    // A success leaves kResultNone with code 0 and no error text. Asking for the text with a null
    // buffer therefore reports zero bytes needed.
    EXPECT_EQ(this->service_.LastResult(), (ResultPair{kResultNone, 0}));
    EXPECT_EQ(this->service_.GetLastErrorText(nullptr, 0), 0);
    EXPECT_FALSE(this->service_.IsBusy());
}

TYPED_TEST(JobServiceTest, DecryptionDrivesTheReaderWithTheJobsSettings)
{
    using String = TypeParam;
    EXPECT_EQ(this->Run(kDecryptJob), 0);
    // The reader steps run in this order: SendStart comes only after the entry list is parsed, and
    // SendEnd comes after CloseContainer.
    EXPECT_EQ(this->script_.calls, (std::vector<std::string>{"OpenContainer", "ReadRecords", "CheckKeyRecord",
                                                             "UnlockDataKey", "CreateExtractor", "ParseEntryList",
                                                             "SendStart", "ExtractAll", "CloseContainer", "SendEnd"}));
    const auto& job = this->script_.decryptionJob;
    EXPECT_EQ(job.containerPath, T<String>("in.lock"));
    EXPECT_EQ(job.outputFolder, T<String>("dest"));
    EXPECT_EQ(job.password.Text(), T<String>("pw"));
    // With -ao2, confirmOverwrite stays at its default of true. With -edo0, both folder flags end
    // up false.
    EXPECT_TRUE(job.confirmOverwrite);
    EXPECT_TRUE(job.skipWhenSameOrNewer);
    EXPECT_FALSE(job.createFolder);
    EXPECT_FALSE(job.noDoubleFolder);
}

// The budget belongs to the service that runs the job, as a compression
// context's count of workers does: another service keeps its own, and each job
// copies the budget its service had when it started.
TYPED_TEST(JobServiceTest, EachJobTakesItsOwnServicesThreadBudget)
{
    using String = TypeParam;
    using container::pipeline::ThreadBudget;
    EXPECT_EQ(this->service_.JobThreads(), ThreadBudget{});  // one a core until set

    // A second service with its own script and a budget of 5 checks that setting one service's
    // budget leaves the other's alone.
    Script<String> otherScript;
    BasicJobService<String> other({JobDialect::Current, 200, testing::NoContainerHeader},
                                  std::make_unique<FakeEngine<String>>(otherScript));
    other.SetJobThreads(ThreadBudget(5));
    // Both operations copy the budget in effect when the job starts, so each change between runs
    // shows up in the next job's settings.
    for (unsigned threads : {1u, 3u}) {
        this->service_.SetJobThreads(ThreadBudget(threads));
        EXPECT_EQ(this->Run(kEncryptJob), 0);
        EXPECT_EQ(this->script_.settings.threads, ThreadBudget(threads));
        EXPECT_EQ(this->Run(kDecryptJob), 0);
        EXPECT_EQ(this->script_.decryptionJob.threads, ThreadBudget(threads));
    }
    // other still has 5, although this service went through 1 and then 3.
    EXPECT_EQ(other.Execute(0, T<String>(kDecryptJob), 0, 0), 0);
    EXPECT_EQ(otherScript.decryptionJob.threads, ThreadBudget(5));
}

TYPED_TEST(JobServiceTest, InvalidJobStringsReturnFiveAndTouchNoEngine)
{
    // Each string is refused: empty text, an unknown command, a command with nothing after it, a
    // decrypt with no -edir folder, and an encrypt whose -et names no cipher.
    for (const char* job : {"", "x -p\"pw\" \"a\" \"b\"", "a", "e -p\"pw\" \"in.lock\"", "a -et \"x.lock\" \"in\""}) {
        EXPECT_EQ(this->Run(job), kCodeInvalidJob) << job;
        // A refusal is reported as a library result carrying the same code that Execute returned.
        EXPECT_EQ(this->service_.LastResult(), (ResultPair{kResultLibrary, kCodeInvalidJob})) << job;
    }
    // calls stays empty across all five strings, so the refusal comes before any engine method
    // runs.
    EXPECT_TRUE(this->script_.calls.empty());
    EXPECT_FALSE(this->service_.IsBusy());
}

TYPED_TEST(JobServiceTest, EveryFailureFormMapsToItsPairAndStillEndsTheJob)
{
    using String = TypeParam;
    constexpr bool legacy = TestFixture::kLegacy;
    // One failure form: the engine step where it is thrown, the pair it must map to, and the error
    // text expected afterwards.
    struct Case {
        const char* what;
        const char* step;
        std::function<void()> action;
        ResultPair expected;
        const char* text;
    };
    // For example, the file exception with code 5 at AddInput gives {kResultSystem, 5} with its
    // path as the error text, and Execute returns -1. The lost-character form is the only one
    // whose pair depends on the width: 3 narrow, -1 wide.
    const Case cases[] = {
        {"cancelled", "Write", [] { throw UESFile::UESF_CANCELLED; }, {kResultLibrary, 12}, ""},
        {"format", "Prepare", [] { throw UESFile::UESF_FORMAT; }, {kResultLibrary, 10}, ""},
        {"compression", "Write", [] { throw UESFile::UESF_COMPRESSION; }, {kResultLibrary, 10}, ""},
        {"file exception",
         "AddInput",
         [] { throw MFCEx::CFileExceptionW(MFCEx::CFileExceptionW::accessDenied, 5, u"/data/secret"); },
         {kResultSystem, 5},
         "/data/secret"},
        {"lost character", "AddInput", [] { throw UUnicodeUtility::kNoSystemCodePageForm; },
         legacy ? ResultPair{kResultLibrary, 3} : ResultPair{kResultLibrary, -1}, ""},
        {"other conversion code",
         "AddInput",
         [] { throw static_cast<UUnicodeUtility::_ThrowCode>(2); },
         {kResultLibrary, -1},
         ""},
        {"unknown with a system error",
         "Write",
         [] {
             // An unknown exception thrown after the step sets a system error maps to that error
             // as a system result. The next case, with no error set by its step, maps to library
             // -1.
             platform::SetLastError(112);
             throw std::runtime_error("x");
         },
         {kResultSystem, 112},
         ""},
        {"unknown without one", "Write", [] { throw std::runtime_error("x"); }, {kResultLibrary, -1}, ""},
    };
    for (const auto& c : cases) {
        // Resets the whole script, so each case starts with no actions, calls or end count left
        // over from the one before.
        this->script_ = {};
        this->script_.actions[c.step] = c.action;
        const int32_t returned = this->Run(kEncryptJob);
        EXPECT_EQ(this->service_.LastResult(), c.expected) << c.what;
        // Execute returns the code only for library results; system results return -1.
        EXPECT_EQ(returned, c.expected.kind == kResultLibrary ? c.expected.code : -1) << c.what;
        EXPECT_EQ(this->service_.LastErrorText(), T<String>(c.text)) << c.what;
        // Whatever the failure, the job still ends with exactly one SendEnd reporting failure, and
        // the service is no longer busy.
        EXPECT_EQ(this->script_.calls.back(), "SendEnd") << c.what;
        EXPECT_EQ(this->script_.endCount, 1) << c.what;
        EXPECT_FALSE(this->script_.endSuccess) << c.what;
        EXPECT_FALSE(this->service_.IsBusy()) << c.what;
    }
}

TYPED_TEST(JobServiceTest, RefusedStepsFailAsUnknownEvenAfterAStaleSystemError)
{
    // The refusing step itself leaves a system error behind, as a handled failed call would.
    const auto staleError = [] { platform::SetLastError(5); };
    // The error is set both before the run and inside the refusing step, yet the expected result
    // is library -1, not a system 5.
    platform::SetLastError(5);
    // A rejected password makes SetPasswordAndCipher refuse rather than throw.
    this->script_.passwordAccepted = false;
    this->script_.actions["SetPasswordAndCipher"] = staleError;
    EXPECT_EQ(this->Run(kEncryptJob), -1);
    EXPECT_EQ(this->service_.LastResult(), (ResultPair{kResultLibrary, -1}));

    for (int which = 0; which < 2; ++which) {
        this->script_ = {};
        (which == 0 ? this->script_.keyRecordSupported : this->script_.dataKeyUnlocked) = false;
        this->script_.actions[which == 0 ? "CheckKeyRecord" : "UnlockDataKey"] = staleError;
        EXPECT_EQ(this->Run(kDecryptJob), -1);
        EXPECT_EQ(this->service_.LastResult(), (ResultPair{kResultLibrary, -1}));
        EXPECT_EQ(this->script_.calls.back(), "SendEnd");
        EXPECT_FALSE(this->script_.endSuccess);
    }
}

TYPED_TEST(JobServiceTest, ASecondExecuteWhileOneRunsGetsFour)
{
    // writing tells the test that Write has begun. release holds Write open, so the first job is
    // still running during the second Execute.
    std::promise<void> writing, release;
    // A shared_future can be waited on by the Write action on the job's thread while the test
    // thread sets the promise.
    std::shared_future<void> released = release.get_future().share();
    this->script_.actions["Write"] = [&] {
        writing.set_value();
        released.wait();
    };
    // std::launch::async guarantees a separate thread, so the test thread is free to call Run
    // while the first job blocks in Write.
    auto first = std::async(std::launch::async, [&] { return this->Run(kEncryptJob); });
    writing.get_future().wait();
    EXPECT_TRUE(this->service_.IsBusy());
    // The second job is refused at once with kCodeBusy rather than queued, and LastResult shows
    // the refusal while the first job is still running.
    EXPECT_EQ(this->Run(kDecryptJob), kCodeBusy);
    EXPECT_EQ(this->service_.LastResult(), (ResultPair{kResultLibrary, kCodeBusy}));
    // Releasing Write lets the first job finish with 0.
    release.set_value();
    EXPECT_EQ(first.get(), 0);
    EXPECT_FALSE(this->service_.IsBusy());
    EXPECT_EQ(this->script_.endCount, 1);  // the refused job touched nothing
}

TYPED_TEST(JobServiceTest, ErrorTextFollowsTheBufferProtocol)
{
    using Char = typename TypeParam::value_type;
    // The file exception's path, "abcdef", becomes the error text.
    this->script_.actions["Write"] = [] { throw MFCEx::CFileExceptionW(2, 2, u"abcdef"); };
    this->Run(kEncryptJob);
    // Sizes are in bytes with the terminator included: six characters plus one gives 7 bytes
    // narrow and 14 wide.
    const int32_t needed = static_cast<int32_t>(7 * sizeof(Char));
    EXPECT_EQ(this->service_.GetLastErrorText(nullptr, 0), needed);

    Char tiny[1] = {Char('x')};
    // Every call returns the full size needed, whatever buffer is given. A one-character buffer
    // receives only the terminator.
    EXPECT_EQ(this->service_.GetLastErrorText(tiny, sizeof(Char)), needed);  // room for the terminator only
    EXPECT_EQ(tiny[0], Char(0));

    Char part[4];
    std::fill(std::begin(part), std::end(part), Char('x'));
    // A four-character buffer receives three characters and a terminator, so the text is cut short
    // but always terminated.
    EXPECT_EQ(this->service_.GetLastErrorText(part, sizeof part), needed);
    EXPECT_EQ(std::basic_string<Char>(part), T<TypeParam>("abc"));

    Char whole[7];
    // Seven characters hold the whole text and its terminator.
    EXPECT_EQ(this->service_.GetLastErrorText(whole, sizeof whole), needed);
    EXPECT_EQ(std::basic_string<Char>(whole), T<TypeParam>("abcdef"));
}

TYPED_TEST(JobServiceTest, NotifyWindowMustExistAndIsCopiedWhenTheJobStarts)
{
    auto loop = platform::MessageLoop::Create();
    const platform::WindowHandle window =
        platform::RegisterWindow([](uint32_t, intptr_t, intptr_t) { return 0; }, loop);
    // A live window is accepted, and the job copies the window and message into the engine's
    // target when it starts.
    EXPECT_TRUE(this->service_.SetNotifyWindow(window, 0x8123));
    this->Run(kEncryptJob);
    EXPECT_EQ(this->script_.target.window, window);
    EXPECT_EQ(this->script_.target.message, 0x8123u);

    platform::DestroyWindow(window);
    // Once the window is destroyed, setting it is refused and the earlier target is cleared as
    // well, so the next job gets window 0 and message 0.
    EXPECT_FALSE(this->service_.SetNotifyWindow(window, 0x8123));
    this->Run(kEncryptJob);
    EXPECT_EQ(this->script_.target.window, 0u);  // cleared, not left at the old window
    EXPECT_EQ(this->script_.target.message, 0u);

    EXPECT_TRUE(this->service_.ClearNotifyWindow());
    // GetVersion returns the version given to the constructor.
    EXPECT_EQ(this->service_.GetVersion(), TestFixture::kLegacy ? 100 : 200);
}

}  // namespace
}  // namespace qxv::jobservice
