// No file of the user's is lost on any failure: every call the file layer
// makes during a job is failed in turn (and every write cut short, and the
// disk filled at every write), over both engines, encrypting and decrypting,
// over old files and into an empty place. After each fault the old container
// or the old restored files are byte for byte as they were, nothing temporary
// is left, and the error names the file that failed. Then the real thing: a
// small file system filling up, and an encryption killed halfway.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <sstream>

#include "platform/fault_injection.h"
#include "platform/folder_handle.h"
#include "tests/file_safety/engines.h"

namespace qxv::file_safety {
namespace {

using platform::FileOperation;
using platform::InjectedFault;

constexpr int32_t kIoError = 1117;  // EIO
constexpr int32_t kDiskFull = 112;  // ENOSPC

const char* OperationName(FileOperation operation)
{
    static const char* const kNames[] = {"open",   "create", "read",   "write",       "flush",          "truncate",
                                         "rename", "link",   "remove", "make folder", "set attributes", "close"};
    return kNames[static_cast<size_t>(operation)];
}

enum class Direction { Encrypt, Decrypt };

// One line of the table: which engine, which way, what stands at the target,
// and whether the file system takes unnamed files.
struct Row {
    EngineKind engine;
    Direction direction;
    bool existingTarget;
    bool unnamedFiles;
};

std::string RowName(const ::testing::TestParamInfo<Row>& info)
{
    const Row& row = info.param;
    return std::string(row.engine.name) + (row.direction == Direction::Encrypt ? "Encrypt" : "Decrypt") +
           (row.existingTarget ? "OverExisting" : "New") + (row.unnamedFiles ? "" : "HiddenName");
}

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    for (const EngineKind& engine : Engines())
        for (const Direction direction : {Direction::Encrypt, Direction::Decrypt})
            for (const bool existing : {true, false})
                for (const bool unnamed : {true, false}) rows.push_back({engine, direction, existing, unnamed});
    return rows;
}

// The faults to try on the Nth call of an operation: an I/O error, and for
// writes also a full disk (a short write, then ENOSPC) and a short write alone,
// which the file layer must carry on from.
std::vector<InjectedFault> FaultsFor(FileOperation operation, int nth)
{
    std::vector<InjectedFault> faults{{operation, nth, EIO}};
    if (operation == FileOperation::Write) {
        faults.push_back(platform::DiskFullAtWrite(nth));
        faults.push_back({operation, nth, 0, false, true});
    }
    return faults;
}

// A job and its files, laid out afresh for each run. An encryption's sources
// are read ahead on reading threads, so a planned fault of a read or an open
// may hit either file and the error may name either (Named); a decryption
// reads only its container, so its files can be small.
class Job {
public:
    Job(const Row& row, const fs::path& root) : row_(row), root_(root)
    {
        const size_t unit = row_.direction == Direction::Encrypt ? 10 * 1024 : 1024;
        fs::create_directories(Source() / "sub");
        WriteBytes(Source() / "first", Noise(30 * unit, 1));
        WriteBytes(Source() / "empty", {});
        WriteBytes(Source() / "sub" / "second", Noise(27 * unit, 2));
        if (row_.direction == Direction::Decrypt) {
            Engine writer(row_.engine);
            EXPECT_EQ(writer.Encrypt(Container(), {Source()}), kOk);
        }
    }

    // The folder the job writes in, and the container it writes or reads.
    fs::path Output() const { return root_ / "out"; }
    fs::path Container() const { return row_.direction == Direction::Encrypt ? Output() / "c.lock" : root_ / "c.lock"; }

    // Puts back what stands at the target before each run: an old container,
    // or files restored by an earlier decryption that this one replaces.
    void Reset() const
    {
        fs::remove_all(Output());
        fs::create_directories(Output());
        if (!row_.existingTarget) return;
        if (row_.direction == Direction::Encrypt) {
            WriteBytes(Container(), Noise(5000, 9));
            fs::permissions(Container(), fs::perms::owner_read | fs::perms::owner_write);
            return;
        }
        fs::create_directories(Output() / "src" / "sub");
        WriteBytes(Output() / "src" / "first", Noise(1000, 5));
        WriteBytes(Output() / "src" / "empty", Noise(10, 6));
        WriteBytes(Output() / "src" / "sub" / "second", Noise(2000, 7));
    }

    ResultPair Run(Engine& engine) const
    {
        return row_.direction == Direction::Encrypt ? engine.Encrypt(Container(), {Source()})
                                                    : engine.Decrypt(Container(), Output());
    }

    // The files an error may name when a call of this operation fails. An
    // encryption writes only the container, so whatever makes or writes a
    // file names it; opening, reading and closing also touch the sources. A
    // decryption reads only the container; everything it makes is a restored
    // file or folder.
    std::set<std::string> Named(FileOperation operation) const
    {
        const bool readSide =
            operation == FileOperation::Open || operation == FileOperation::Read || operation == FileOperation::Close;
        std::set<std::string> names;
        if (row_.direction == Direction::Encrypt || readSide || operation == FileOperation::SetAttributes)
            names.insert(Container().string());
        if (row_.direction == Direction::Encrypt) {
            if (!readSide) return names;
            names.insert(Source().string());
            for (const auto& entry : fs::recursive_directory_iterator(Source())) names.insert(entry.path().string());
            return names;
        }
        names.insert(Output().string());
        names.insert((Output() / "src").string());
        for (const auto& entry : fs::recursive_directory_iterator(Source()))
            names.insert((Output() / "src" / fs::relative(entry.path(), Source())).string());
        return names;
    }

    // After a failed job: every old file is as it was, and a decryption may
    // have put whole restored files in place; nothing else is there.
    void ExpectNothingLost(const std::map<std::string, std::string>& before) const
    {
        const auto after = Listing(Output());
        if (row_.direction == Direction::Encrypt) {
            EXPECT_EQ(after, before);
            if (row_.existingTarget) {
                EXPECT_EQ(Mode(Container()) & 07777, 0600u);
            }
            return;
        }
        std::map<std::string, std::string> restored{{"src", "d"}};
        for (const auto& [name, what] : Listing(Source())) restored[(fs::path("src") / name).string()] = what;
        for (const auto& [name, what] : after) {
            const auto old = before.find(name);
            const auto whole = restored.find(name);
            EXPECT_TRUE((old != before.end() && old->second == what) ||
                        (whole != restored.end() && whole->second == what))
                << name << ": " << what;
        }
        for (const auto& [name, what] : before) EXPECT_TRUE(after.contains(name)) << name << " is gone";
    }

    // A finished job: the container holds the sources, or they were restored.
    void ExpectComplete() const
    {
        if (row_.direction == Direction::Decrypt) {
            EXPECT_EQ(Listing(Output() / "src"), Listing(Source()));
            return;
        }
        EXPECT_EQ(Names(Output()), std::vector<std::string>{"c.lock"});
        Engine reader(row_.engine);
        const fs::path restored = root_ / "restored";
        fs::remove_all(restored);
        ASSERT_EQ(reader.Decrypt(Container(), restored), kOk);
        EXPECT_EQ(Listing(restored / "src"), Listing(Source()));
    }

private:
    fs::path Source() const { return root_ / "src"; }

    Row row_;
    fs::path root_;
};

class WriteFaults : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { platform::UseUnnamedFiles(GetParam().unnamedFiles); }
    void TearDown() override { platform::UseUnnamedFiles(true); }
};

INSTANTIATE_TEST_SUITE_P(Table, WriteFaults, ::testing::ValuesIn(Rows()), RowName);

TEST_P(WriteFaults, NoFaultLosesAFileOrLeavesOneBehind)
{
    const Row& row = GetParam();
    TempFolder root("faults");
    const Job job(row, root.Path());

    // A clean run first, to learn how many calls of each kind the job makes.
    std::array<int, static_cast<size_t>(FileOperation::Count_)> calls{};
    {
        job.Reset();
        Engine engine(row.engine);
        platform::FaultInjection counting;
        ASSERT_EQ(job.Run(engine), kOk);
        for (size_t op = 0; op < calls.size(); ++op) calls[op] = counting.Calls(static_cast<FileOperation>(op));
    }
    // Both files with bytes are written: in pieces, or, when new small files
    // are restored behind the job, in one write each.
    EXPECT_GE(calls[static_cast<size_t>(FileOperation::Write)], 2);

    // What a job reads does not depend on what stands at the target: one row of each engine and way is enough.
    if (!row.existingTarget || !row.unnamedFiles) calls[static_cast<size_t>(FileOperation::Read)] = 0;

    for (size_t op = 0; op < calls.size(); ++op) {
        const auto operation = static_cast<FileOperation>(op);
        for (int nth = 1; nth <= calls[op]; ++nth) {
            for (const InjectedFault& fault : FaultsFor(operation, nth)) {
                SCOPED_TRACE(std::string(OperationName(operation)) + " #" + std::to_string(nth) +
                             (fault.shortWrite ? (fault.error ? ", disk full" : ", short write") : ""));
                job.Reset();
                const auto before = Listing(job.Output());
                Engine engine(row.engine);
                ResultPair result;
                {
                    platform::FaultInjection plan({fault});
                    result = job.Run(engine);
                    ASSERT_TRUE(plan.Fired()) << "the job made fewer calls than counted";
                }
                // A restored folder's times are set where they can be; failing that stops nothing.
                const bool tolerated = row.direction == Direction::Decrypt && operation == FileOperation::SetAttributes;
                if (fault.error == 0 || (tolerated && result == kOk)) {
                    ASSERT_EQ(result, kOk);
                    job.ExpectComplete();
                    continue;
                }
                // Never a success that hides a failed call, never a partial or lost file.
                EXPECT_EQ(result, SystemError(fault.error == ENOSPC ? kDiskFull : kIoError));
                job.ExpectNothingLost(before);
                EXPECT_TRUE(job.Named(operation).contains(engine.ErrorText())) << engine.ErrorText();
            }
        }
    }
}

// ---- Real faults ----------------------------------------------------------

// Runs body in a child process that has a private mount namespace with a
// tmpfs of the given size at mountPoint, so that nothing of it is seen outside
// and it goes with the child. body returns what went wrong, empty when all
// held. nullopt when the machine allows no such mount.
std::optional<std::string> InSmallFileSystem(const fs::path& mountPoint, const char* size,
                                             const std::function<std::string()>& body)
{
    int report[2];
    if (pipe(report) != 0) return "no pipe";
    const pid_t child = fork();
    if (child < 0) return "no fork";
    if (child == 0) {
        close(report[0]);
        const std::string options = std::string("size=") + size;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0)
            _exit(77);
        const std::string failures = body();
        const ssize_t written = write(report[1], failures.data(), failures.size());
        _exit(written == static_cast<ssize_t>(failures.size()) ? 0 : 1);
    }
    close(report[1]);
    std::string failures;
    char chunk[512];
    for (ssize_t got; (got = read(report[0], chunk, sizeof chunk)) > 0;)
        failures.append(chunk, static_cast<size_t>(got));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failures += "the child ended abnormally";
    return failures;
}

uint64_t FreeBlocks(const fs::path& folder)
{
    struct statvfs info {};
    return statvfs(folder.c_str(), &info) == 0 ? info.f_bfree : 0;
}

// A container larger than the disk: the job fails naming the container, the
// old one stays whole, and the space the new one took is free again at once
// (an unnamed file still held open would keep it).
TEST(RealFaults, AFileSystemFillingUpKeepsTheOldContainer)
{
    TempFolder root("full");
    fs::create_directories(root / "src");
    WriteBytes(root / "src" / "big", Noise(3 * 1024 * 1024, 7));
    fs::create_directories(root / "small");
    const fs::path target = root / "small" / "c.lock";
    const Bytes old = Noise(200 * 1024, 8);

    const auto failures = InSmallFileSystem(root / "small", "1m", [&] {
        std::ostringstream out;
        for (const EngineKind& kind : Engines()) {
            for (const bool unnamed : {true, false}) {
                for (const bool existing : {true, false}) {
                    platform::UseUnnamedFiles(unnamed);
                    const std::string where = std::string(kind.name) + (unnamed ? "" : " hidden name") +
                                              (existing ? " over an old container: " : " new: ");
                    fs::remove(target);
                    if (existing) WriteBytes(target, old);
                    const uint64_t free = FreeBlocks(root / "small");
                    Engine engine(kind);
                    const ResultPair result = engine.Encrypt(target, {root / "src"});
                    if (result != SystemError(kDiskFull))
                        out << where << "result " << result.kind << "," << result.code << "\n";
                    if (engine.ErrorText() != target.string()) out << where << "names " << engine.ErrorText() << "\n";
                    if (Names(root / "small") !=
                        (existing ? std::vector<std::string>{"c.lock"} : std::vector<std::string>{}))
                        out << where << "files left\n";
                    if (existing && ReadBytes(target) != old) out << where << "old container changed\n";
                    if (FreeBlocks(root / "small") != free) out << where << "space still taken\n";
                }
            }
        }
        return out.str();
    });
    if (!failures) GTEST_SKIP() << "no private mount namespace or tmpfs here";
    EXPECT_EQ(*failures, "");
}

// Open descriptors of a process that lead to files no longer named in folder:
// the unnamed file of a job in progress.
std::vector<std::string> UnnamedFilesOpenIn(pid_t process, const fs::path& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.starts_with(folder.string() + "/") && target.ends_with(" (deleted)")) found.push_back(target);
    }
    return found;
}

class KilledJob : public ::testing::TestWithParam<EngineKind> {};

INSTANTIATE_TEST_SUITE_P(Engines, KilledJob, ::testing::ValuesIn(Engines()), EngineName);

// kill -9 halfway through a container: nothing to clean up afterwards, and
// the old container untouched.
TEST_P(KilledJob, LeavesNothingBehind)
{
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing);
        TempFolder root("kill");
        fs::create_directories(root / "src");
        WriteBytes(root / "src" / "first", Noise(600 * 1024, 1));
        WriteBytes(root / "src" / "second", Noise(600 * 1024, 2));
        fs::create_directories(root / "out");
        if (existing) WriteBytes(root / "out" / "c.lock", Noise(4000, 3));
        const auto before = Listing(root / "out");

        int reached[2];
        ASSERT_EQ(pipe(reached), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(reached[0]);
            // A format may announce the folder as an item too.
            const int secondFile = GetParam().Adapter().AnnouncesFolders() ? 3 : 2;
            int items = 0;
            Engine engine(GetParam());
            engine.OnNotify([&](int32_t code) {
                if (code != container::kNotifyItemStart || ++items != secondFile) return;
                if (write(reached[1], "x", 1) != 1) _exit(2);
                for (;;) pause();  // the first file is in the container: wait for the kill
            });
            engine.Encrypt(root / "out" / "c.lock", {root / "src"});
            _exit(1);
        }
        close(reached[1]);
        pollfd wait{reached[0], POLLIN, 0};
        const bool midJob = poll(&wait, 1, 60000) == 1;
        close(reached[0]);
        EXPECT_TRUE(midJob) << "the job never reached its second file";
        if (midJob) {
            EXPECT_EQ(UnnamedFilesOpenIn(child, root / "out").size(), 1u);
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(Listing(root / "out"), before);
    }
}

}  // namespace
}  // namespace qxv::file_safety
