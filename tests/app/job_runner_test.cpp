// The job runner without widgets: a recording view, and a plain message loop
// standing in for the GUI thread.
#include "app/job_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/file_error_message.h"
#include "app/job_builders.h"
#include "app/message_texts.h"
#include "formats/registry.h"
#include "platform/text_encoding.h"
#include "tests/support/temp_folder.h"

namespace qxv::app {
namespace {

namespace fs = std::filesystem;

// Records every call the runner makes on its view. Overwrite questions are answered from the
// answers queue, cancel turns on after a set number of progress events, and JobFinished stops the
// loop that RunJob is blocked in.
class RecordingView : public JobView {
public:
    std::vector<ProgressEvent> events;
    std::vector<std::u16string> messages;
    std::vector<MessageIcon> icons;
    std::vector<OverwriteQuestion> questions;
    // Consumed front first, one entry per question; once empty, every further question gets -1,
    // which stops the whole job.
    std::deque<int> answers;
    // SIZE_MAX means cancel is never requested; with 1, CancelRequested is false before the first
    // event and true from then on.
    size_t cancelAfterEvents = SIZE_MAX;
    bool finished = false;
    // Must be set before the job ends, because JobFinished quits through it; RunJob sets it.
    platform::MessageLoop* loop = nullptr;

    void ShowProgress(const ProgressEvent& event) override { events.push_back(event); }
    int AskOverwrite(const OverwriteQuestion& question) override
    {
        questions.push_back(question);
        // With answers {-1}, the first question gets -1 and empties the queue, so a second
        // question would also get -1.
        const int answer = answers.empty() ? -1 : answers.front();
        if (!answers.empty()) answers.pop_front();
        return answer;
    }
    bool CancelRequested() const override { return events.size() >= cancelAfterEvents; }
    void ShowJobMessage(const std::u16string& text, MessageIcon icon) override
    {
        messages.push_back(text);
        icons.push_back(icon);
    }
    void JobFinished() override
    {
        finished = true;
        // Quitting is the only thing here that makes RunJob's loop->Run() return, so a runner that
        // never calls JobFinished hangs the test.
        loop->Quit();
    }

    // The last value each part of the dialog was given.
    std::u16string Last(std::optional<std::u16string> ProgressEvent::*field) const
    {
        // Keeps the value from the latest event that set this field; events that leave it empty do
        // not clear it, and an empty string means no event ever set it.
        std::u16string last;
        for (const ProgressEvent& event : events)
            if (event.*field) last = *(event.*field);
        return last;
    }
    int Last(std::optional<int> ProgressEvent::*field) const
    {
        // -1 marks a field that no event set, so it cannot be mistaken for a real 0 percent.
        int last = -1;
        for (const ProgressEvent& event : events)
            if (event.*field) last = *(event.*field);
        return last;
    }
    int64_t Last(std::optional<uint64_t> ProgressEvent::*field) const
    {
        // Widened to a signed type so that -1 can mean never set, as in the int overload.
        int64_t last = -1;
        for (const ProgressEvent& event : events)
            if (event.*field) last = static_cast<int64_t>(*(event.*field));
        return last;
    }
};

void RunJob(JobKind kind, ProgressJob job, RecordingView& view)
{
    // The view quits the same loop the runner is given, so the Run below ends when the runner
    // reports the job finished.
    const std::shared_ptr<platform::MessageLoop> loop = platform::MessageLoop::Create();
    view.loop = loop.get();
    JobRunner runner(kind, std::move(job), view, loop);
    runner.Start();
    runner.Start();  // once only
    loop->Run();
    // Fails if the loop stopped without JobFinished having been called.
    EXPECT_TRUE(view.finished);
}

std::string N(const fs::path& path)
{
    // The legacy jobs use code page 932 bytes: the file-name bytes go to UTF-16 first, then to
    // that code page.
    return platform::Cp932FromUtf16(platform::Utf16FromFileNameBytes(path.string())).bytes;
}
std::u16string W(const fs::path& path) { return platform::Utf16FromFileNameBytes(path.string()); }

// Legacy jobs pair the legacy format with a narrow job string, and the rest pair the current
// format with a wide one. Both use password "pw", an empty comment and the builder's default
// parameters.
ProgressJob EncryptJob(const fs::path& container, const std::vector<fs::path>& inputs, bool legacy = false)
{
    if (legacy) {
        std::vector<std::string> narrow;
        for (const fs::path& input : inputs) narrow.push_back(N(input));
        return {formats::LegacyFormat(), BuildEncryptJob<std::string>(N(container), narrow, "pw", "")};
    }
    std::vector<std::u16string> wide;
    for (const fs::path& input : inputs) wide.push_back(W(input));
    return {formats::CurrentFormat(), BuildEncryptJob<std::u16string>(W(container), wide, u"pw", u"")};
}

// confirm is the first overwrite flag. The skip-newer and folder-creation flags stay off, so
// callers create the output folder themselves.
ProgressJob DecryptJob(const fs::path& container, const fs::path& output, bool confirm, bool legacy = false)
{
    if (legacy)
        return {formats::LegacyFormat(),
                BuildDecryptJob<std::string>(N(container), "pw", N(output), confirm, false, false, false)};
    return {formats::CurrentFormat(),
            BuildDecryptJob<std::u16string>(W(container), u"pw", W(output), confirm, false, false, false)};
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A file that cannot be opened reads as "<missing>", so it never compares equal to an empty
    // file, which reads as "".
    return in ? text.str() : "<missing>";
}

class JobRunnerTest : public ::testing::Test {
protected:
    qxv::testing::TempFolder folder_{"runner"};
    // Declared after folder_, so folder_ is already built when its path is read here.
    const fs::path root_ = folder_.Path();
};

TEST(ProgressPercentage, ScalesSmallTotalsAndKeepsToTheBar)
{
    struct Case {
        int64_t done;
        int64_t total;
        int percent;
    };
    // A total of 0 counts as done, done past the total stays at 100, negative done stays at 0, and
    // the extremes near INT64_MAX must not overflow. The cases fix the exact results, e.g. 512 of
    // 1024 gives 51, not the plain 50.
    const Case cases[] = {
        {0, 0, 100},
        {5, 0, 100},
        {10, 10, 100},
        {5, 10, 50},
        {0, 99, 0},
        {99, 99, 100},
        {50, 100, 50},
        {512, 1024, 51},
        {1, 1000, 0},
        {1000, 1000, 100},
        {15, 10, 100},  // a file that grew
                        // past its size
        {INT64_MAX, 1, 100},
        {1, INT64_MAX, 0},
        {-5, 10, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ProgressPercentage(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

// Both libraries, both directions: the labels name the container and the
// item, and the bars end full, for an empty file too.
TEST_F(JobRunnerTest, EachLibrarysNotificationsBecomeTheSameEvents)
{
    Write(root_ / "ten.txt", "0123456789");
    Write(root_ / "空.txt", "");
    // Each library writes and reads a 10-byte file and an empty one, so four encrypt and decrypt
    // pairs run in all.
    for (const bool legacy : {false, true}) {
        for (const char* name : {"ten.txt", "空.txt"}) {
            SCOPED_TRACE(std::string(name) + (legacy ? " legacy" : ""));
            const fs::path container = root_ / (std::string(name) + ".lock");
            RecordingView encrypt;
            RunJob(JobKind::Encryption, EncryptJob(container, {root_ / name}, legacy), encrypt);
            ASSERT_FALSE(encrypt.events.empty());
            // The very first event carries only the container path and a zero, with every other
            // field left empty.
            EXPECT_EQ(encrypt.events.front(), (ProgressEvent{W(container), {}, 0, {}, {}, {}}));
            EXPECT_EQ(encrypt.Last(&ProgressEvent::lowerLabel), W(root_ / name));
            EXPECT_EQ(encrypt.Last(&ProgressEvent::upperPercent), 100);
            // The byte counts the dialog shows and times by end whole, but for
            // the legacy writer, whose throttle may hold back its last piece.
            ASSERT_GE(encrypt.Last(&ProgressEvent::totalBytes), 0);
            if (legacy) EXPECT_LE(encrypt.Last(&ProgressEvent::doneBytes), encrypt.Last(&ProgressEvent::totalBytes));
            else EXPECT_EQ(encrypt.Last(&ProgressEvent::doneBytes), encrypt.Last(&ProgressEvent::totalBytes));
            // The legacy writer counts an item's bytes as it reads them: none for an empty file.
            const bool noBytes = legacy && fs::file_size(root_ / name) == 0;
            EXPECT_EQ(encrypt.Last(&ProgressEvent::lowerPercent), noBytes ? 0 : 100);
            EXPECT_TRUE(encrypt.messages.empty());

            // A separate output folder per format and name, e.g. "out-c空.txt", keeps runs from
            // overwriting each other.
            const fs::path restored = root_ / ("out-" + std::string(legacy ? "l" : "c") + name);
            fs::create_directories(restored);
            RecordingView decrypt;
            RunJob(JobKind::Decryption, DecryptJob(container, restored, false, legacy), decrypt);
            EXPECT_EQ(decrypt.Last(&ProgressEvent::upperLabel), W(container));
            // When decrypting, the lower label is the item's name as stored, not the full source
            // path shown while encrypting.
            EXPECT_EQ(decrypt.Last(&ProgressEvent::lowerLabel), platform::Utf16FromUtf8(name));
            EXPECT_EQ(decrypt.Last(&ProgressEvent::upperPercent), 100);
            EXPECT_EQ(decrypt.Last(&ProgressEvent::lowerPercent), 100);
            const auto size = static_cast<int64_t>(fs::file_size(root_ / name));
            EXPECT_EQ(decrypt.Last(&ProgressEvent::doneBytes), size);
            EXPECT_EQ(decrypt.Last(&ProgressEvent::totalBytes), size);
            EXPECT_TRUE(decrypt.messages.empty());
            EXPECT_EQ(Read(restored / name), Read(root_ / name));
        }
    }
}

// The overwrite question carries the path in the job's width; -1 stops the
// whole job with string 136, files written before stay.
TEST_F(JobRunnerTest, OverwriteQuestionsAreAnsweredByTheViewAndMinusOneStops)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) Write(root_ / name, std::string("new ") + name);
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "current");
        const fs::path container = root_ / (legacy ? "l.lock" : "c.lock");
        RecordingView encrypt;
        RunJob(JobKind::Encryption, EncryptJob(container, {root_ / "a.txt", root_ / "b.txt", root_ / "c.txt"}, legacy),
               encrypt);
        const fs::path restored = root_ / (legacy ? "out-l" : "out-c");
        fs::create_directories(restored);
        // Only b.txt exists beforehand, so the first decryption asks exactly one question.
        Write(restored / "b.txt", "old b");

        RecordingView decrypt;
        decrypt.answers = {-1};
        RunJob(JobKind::Decryption, DecryptJob(container, restored, true, legacy), decrypt);
        ASSERT_EQ(decrypt.questions.size(), 1u);
        EXPECT_EQ(decrypt.questions[0].path, W(restored / "b.txt"));
        EXPECT_EQ(decrypt.questions[0].legacyPath, legacy ? std::optional(N(restored / "b.txt")) : std::nullopt);
        // 5 is the byte length of "old b", the file already on disk, not the incoming one.
        EXPECT_EQ(decrypt.questions[0].existing.sizeLow, 5u);
        EXPECT_EQ(decrypt.messages, std::vector<std::u16string>{std::u16string(kTextJobStopped)});
        // a.txt was written before the stop and stays, b.txt keeps its old text, and c.txt is
        // never written.
        EXPECT_EQ(Read(restored / "a.txt"), "new a.txt");
        EXPECT_EQ(Read(restored / "b.txt"), "old b");
        EXPECT_FALSE(fs::exists(restored / "c.txt"));

        RecordingView again;
        // a.txt now exists from the stopped run, so the first question concerns it; yes-to-all
        // then covers b.txt without asking again, giving one question.
        again.answers = {container::kOverwriteYesToAll};
        RunJob(JobKind::Decryption, DecryptJob(container, restored, true, legacy), again);
        EXPECT_EQ(again.questions.size(), 1u);
        EXPECT_TRUE(again.messages.empty());
        EXPECT_EQ(Read(restored / "b.txt"), "new b.txt");
    }
}

// Cancel is read at every notification; the container never appears.
TEST_F(JobRunnerTest, CancelStopsAtTheNextNotificationWith136)
{
    fs::create_directories(root_ / "src");
    // Twenty 1000-byte files give the job many notifications after the first one, where the cancel
    // must take effect.
    for (int i = 0; i < 20; ++i) Write(root_ / "src" / ("f" + std::to_string(i)), std::string(1000, 'x'));
    RecordingView view;
    view.cancelAfterEvents = 1;
    RunJob(JobKind::Encryption, EncryptJob(root_ / "src.lock", {root_ / "src"}), view);
    // Only one event arrives, so no further progress is shown after cancel is seen.
    EXPECT_EQ(view.events.size(), 1u);
    EXPECT_EQ(view.messages, std::vector<std::u16string>{std::u16string(kTextJobStopped)});
    // The user asked for it: no error icon.
    EXPECT_EQ(view.icons, std::vector<MessageIcon>{MessageIcon::Information});
    EXPECT_FALSE(fs::exists(root_ / "src.lock"));
}

TEST_F(JobRunnerTest, FailuresAreReportedOnceInTheirOwnWords)
{
    Write(root_ / "a.txt", "a");
    fs::create_directories(root_ / "euro");
    Write(root_ / "euro/price€.txt", "1");
    struct Case {
        const char* name;
        JobKind kind;
        ProgressJob job;
        std::vector<std::u16string> messages;
    };
    // The container's folder does not exist, so the expected message names the container path with
    // a path-not-found error.
    const fs::path missing = root_ / "no-such-folder/a.lock";
    const Case cases[] = {
        {"a file error names the file",
         JobKind::Encryption,
         EncryptJob(missing, {root_ / "a.txt"}),
         {FileErrorMessage<std::u16string>(platform::kErrorPathNotFound, W(missing), true)}},
        {"not a container",
         JobKind::Decryption,
         DecryptJob(root_ / "a.txt", root_, false),
         {std::u16string(kTextDecryptionFailed)}},
        {"a name the legacy format cannot hold",
         JobKind::Encryption,
         EncryptJob(root_ / "euro.lock", {root_ / "euro"}, true),
         {std::u16string(kTextLegacyNoUnicodeNames)}},
        {"a job string the library refuses: no notification, no message",
         JobKind::Encryption,
         {formats::CurrentFormat(), JobString<std::u16string>(u"x nonsense")},
         {}},
    };
    // An empty message list also means no ShowJobMessage call at all, and each message that is
    // shown must carry the error icon.
    for (const Case& c : cases) {
        RecordingView view;
        RunJob(c.kind, c.job, view);
        EXPECT_EQ(view.messages, c.messages) << c.name;
        EXPECT_EQ(view.icons, std::vector<MessageIcon>(c.messages.size(), MessageIcon::Error)) << c.name;
    }
    // The refused legacy job must leave no container behind.
    EXPECT_FALSE(fs::exists(root_ / "euro.lock"));
}

// What a job that succeeded left out reaches the user in one message.
TEST_F(JobRunnerTest, AJobThatLeftSomethingOutSaysSoOnce)
{
    fs::create_directories(root_ / "src");
    Write(root_ / "src/a.txt", "a");
    // A named pipe is not a regular file. The job still succeeds, with one warning and a container
    // on disk.
    ASSERT_EQ(mkfifo((root_ / "src/pipe").c_str(), 0600), 0);
    RecordingView view;
    RunJob(JobKind::Encryption, EncryptJob(root_ / "src.lock", {root_ / "src"}), view);
    EXPECT_EQ(view.messages, std::vector<std::u16string>{JobWarningsText(
                                 {{W(root_ / "src/pipe"), container::WarningReason::kNotARegularFile}})});
    EXPECT_EQ(view.icons, std::vector<MessageIcon>{MessageIcon::Warning});
    EXPECT_TRUE(fs::exists(root_ / "src.lock"));
}

// The modern format at its cheapest key: it seals each file on its own.
ProgressJob ModernEncryptJob(const fs::path& container, const std::vector<fs::path>& inputs)
{
    const formats::FormatDescription& modern = *formats::FindFormat(3);
    EncryptJobParameters parameters = FormatJobParameters(modern);
    // FormatJobParameters gives the format's defaults; only the key cost is lowered, to the
    // format's own minimums.
    parameters.kdfMemoryMiB = modern.kdfCost->minimumMemoryMiB;
    parameters.kdfPasses = modern.kdfCost->minimumPasses;
    std::vector<std::u16string> wide;
    for (const fs::path& input : inputs) wide.push_back(W(input));
    return {modern, BuildEncryptJob<std::u16string>(W(container), wide, u"pw", u"", parameters)};
}

// A decryption that left files out fails once, naming each of them.
TEST_F(JobRunnerTest, ADecryptionNamesTheFilesItLeftOutInItsOneMessage)
{
    Write(root_ / "a.txt", "a");
    Write(root_ / "b.txt", "bb");
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "current");
        const fs::path container = root_ / (legacy ? "v1.lock" : "v2.lock"), out = root_ / (legacy ? "o1" : "o2");
        RecordingView encrypting;
        RunJob(JobKind::Encryption, EncryptJob(container, {root_ / "a.txt", root_ / "b.txt"}, legacy), encrypting);
        // The last block is b.txt's: its padding no longer deciphers to zeros.
        std::string bytes = Read(container);
        // Flipping the lowest bit of the final byte damages only the last block.
        bytes.back() ^= 1;
        Write(container, bytes);
        fs::create_directories(out);
        RecordingView view;
        RunJob(JobKind::Decryption, DecryptJob(container, out, false, legacy), view);
        // One message: the failure text, a blank line, then the list of files not restored. a.txt
        // comes back whole, and b.txt is not left on disk.
        EXPECT_EQ(view.messages, std::vector<std::u16string>{
                                     std::u16string(kTextDecryptionFailed) + u"\n\n" +
                                     UnrestoredText({{W(out / "b.txt"), container::UnrestoredReason::kDamagedData}})});
        EXPECT_EQ(Read(out / "a.txt"), "a");
        EXPECT_FALSE(fs::exists(out / "b.txt"));
    }
}

// In the modern format too: one file's damaged chunk costs that file, and the
// files on both sides of it come back.
TEST_F(JobRunnerTest, AModernDecryptionRestoresEveryFileButTheDamagedOneAndNamesIt)
{
    Write(root_ / "a.txt", "a");
    // 100000 bytes make b.txt fill most of the container, so its middle byte lies in b.txt's data.
    Write(root_ / "b.txt", std::string(100000, 'b'));
    Write(root_ / "c.txt", "c");
    const fs::path container = root_ / "v3.lock", out = root_ / "o3";
    RecordingView encrypting;
    RunJob(JobKind::Encryption, ModernEncryptJob(container, {root_ / "a.txt", root_ / "b.txt", root_ / "c.txt"}),
           encrypting);
    std::string bytes = Read(container);
    bytes[bytes.size() / 2] ^= 1;  // b.txt's chunks fill the middle
    Write(container, bytes);
    fs::create_directories(out);
    RecordingView view;
    const formats::FormatDescription& modern = *formats::FindFormat(3);
    RunJob(JobKind::Decryption,
           {modern, BuildDecryptJob<std::u16string>(W(container), u"pw", W(out), false, false, false, false)}, view);
    ASSERT_EQ(view.messages.size(), 1u);
    // Only the tail is fixed here; on failure the whole message is printed as UTF-8.
    EXPECT_TRUE(view.messages[0].ends_with(
        u"\n\n" + UnrestoredText({{W(out / "b.txt"), container::UnrestoredReason::kDamagedData}})))
        << platform::Utf8FromUtf16(view.messages[0]);
    EXPECT_EQ(Read(out / "a.txt"), "a");
    EXPECT_EQ(Read(out / "c.txt"), "c");
    EXPECT_FALSE(fs::exists(out / "b.txt"));
}

TEST(UnrestoredText, OneLineAFileUnderTheHeading)
{
    using container::UnrestoredReason;
    // No files give an empty string, with no heading.
    EXPECT_EQ(UnrestoredText({}), u"");
    // The heading comes first, then one line per file: path, full-width colon, reason text. Lines
    // are joined by "\n" with no trailing newline, in the order given.
    EXPECT_EQ(UnrestoredText({{u"/o/a", UnrestoredReason::kDamagedData}, {u"/o/b", UnrestoredReason::kNameNotHeld}}),
              std::u16string(kTextUnrestored) + u"\n/o/a：" + std::u16string(kTextUnrestoredDamaged) + u"\n/o/b：" +
                  std::u16string(kTextUnrestoredNameNotHeld));
}

TEST(JobWarningsText, OneLineAWarningUnderTheHeading)
{
    using container::WarningReason;
    // Warnings follow the same layout as unrestored files: empty in, empty out.
    EXPECT_EQ(JobWarningsText({}), u"");
    const std::u16string expected = std::u16string(kTextJobWarnings) + u"\n/a/fifo：" +
                                    std::u16string(kTextWarningNotARegularFile) + u"\n/a/log：" +
                                    std::u16string(kTextWarningGrewWhileRead) + u"\n/a/loop：" +
                                    std::u16string(kTextWarningLinkToAncestor);
    // Three reasons in input order, each on its own line under the warnings heading.
    EXPECT_EQ(JobWarningsText({{u"/a/fifo", WarningReason::kNotARegularFile},
                               {u"/a/log", WarningReason::kGrewWhileRead},
                               {u"/a/loop", WarningReason::kLinkToAncestor}}),
              expected);
}

}  // namespace
}  // namespace qxv::app
