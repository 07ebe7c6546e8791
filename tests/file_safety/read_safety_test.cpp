// Decryption cannot be steered outside its output folder, and loses no file of
// the user's when it fails: links planted where output goes, a folder swapped
// for a link while the job runs, a job failing or stopped halfway, a missing
// output folder, and containers that are not regular files. Every format.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "container/notifications.h"
#include "platform/fault_injection.h"
#include "platform/folder_handle.h"
#include "tests/file_safety/engines.h"

namespace qxv::file_safety {
namespace {

using container::kNotifyEntryBytes;
using container::kNotifyEntryStart;
using container::kNotifyOverwrite;

// What a job leaves: every name below root that the readers' temporary files could have.
std::vector<std::string> Leftovers(const fs::path& root)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().starts_with(".qxv")) found.push_back(entry.path().string());
    return found;
}

struct FileStatus {
    bool exists = false;
    mode_t mode = 0;
    nlink_t links = 0;
    ino_t inode = 0;
};
FileStatus Status(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return {true, st.st_mode, st.st_nlink, st.st_ino};
}

// A tree three folders deep with a file at each depth: d0/d1/d2/f3.txt and
// f0.txt, d0/f1.txt, d0/d1/f2.txt, all last written long ago.
class Restores : public ::testing::TestWithParam<EngineKind> {
protected:
    void SetUp() override
    {
        const fs::path src = root_ / "src";
        fs::create_directories(src / "d0" / "d1" / "d2");
        for (const char* name : {"f0.txt", "d0/f1.txt", "d0/d1/f2.txt", "d0/d1/d2/f3.txt"})
            WriteBytes(src / name, Content(name));
        for (const auto& entry : fs::recursive_directory_iterator(src))
            SetModifiedTime(entry.path(), {1'500'000'000, 0});
        ASSERT_EQ(engine_.Encrypt(Container(), {src / "d0", src / "f0.txt"}), kOk) << engine_.ErrorText();

        fs::create_directories(Outside() / "dir");
        WriteBytes(Outside() / "target.txt", Noise(30, 7));
        WriteBytes(Outside() / "hard.txt", Noise(40, 8));
    }

    static Bytes Content(const std::string& name)
    {
        return Noise(700 + name.size() * 100, static_cast<uint32_t>(name.size()));
    }
    fs::path Container() const { return root_ / "c.lock"; }
    fs::path Out() const { return root_ / "out"; }
    fs::path Outside() const { return root_ / "outside"; }

    TempFolder root_{"read"};
    Engine engine_{GetParam()};
};

// --- Links planted where output goes ------------------------------------------

enum class Plant { FileLink, FolderLink, DanglingLink, HardLink };

struct PlantCase {
    const char* name;
    Plant plant;
};
const PlantCase kPlants[] = {
    {"link to a file", Plant::FileLink},
    {"link to a folder", Plant::FolderLink},
    {"dangling link", Plant::DanglingLink},
    {"hard link", Plant::HardLink},
};

struct AnswerCase {
    const char* name;
    const char* options;
    intptr_t reply;  // to every overwrite question
    bool replaces;
};
const AnswerCase kAnswers[] = {
    {"-ao1", "-ao1 -edo0", 0, true},
    {"yes", "-ao0 -edo0", container::kOverwriteYes, true},
    {"yes to all", "-ao0 -edo0", container::kOverwriteYesToAll, true},
    {"no", "-ao0 -edo0", container::kOverwriteNo, false},
    {"no to all", "-ao0 -edo0", container::kOverwriteNoToAll, false},
    {"-ao2, no", "-ao2 -edo0", container::kOverwriteNo, false},
    {"-ao2, yes", "-ao2 -edo0", container::kOverwriteYes, true},
};

using PlantedLinks = Restores;

TEST_P(PlantedLinks, AreReplacedWhereAFileGoesAndStopTheJobWhereAFolderGoes)
{
    const auto outside = Listing(Outside());
    const auto plantAt = [&](Plant plant, const fs::path& at) {
        fs::create_directories(at.parent_path());
        switch (plant) {
        case Plant::FileLink: fs::create_symlink(Outside() / "target.txt", at); break;
        case Plant::FolderLink: fs::create_directory_symlink(Outside() / "dir", at); break;
        case Plant::DanglingLink: fs::create_symlink(Outside() / "missing", at); break;
        case Plant::HardLink: fs::create_hard_link(Outside() / "hard.txt", at); break;
        }
    };
    const auto unchanged = [&](Plant plant, const fs::path& at) {
        if (plant == Plant::HardLink) {
            EXPECT_EQ(Status(at).inode, Status(Outside() / "hard.txt").inode);
        } else {
            ASSERT_TRUE(fs::is_symlink(at));
            EXPECT_EQ(fs::read_symlink(at).filename(), plant == Plant::FileLink     ? "target.txt"
                                                       : plant == Plant::FolderLink ? "dir"
                                                                                    : "missing");
        }
    };

    for (const AnswerCase& answer : kAnswers) {
        engine_.ReplyTo([&](int32_t code) { return code == kNotifyOverwrite ? answer.reply : 0; });
        for (const PlantCase& plant : kPlants) {
            for (const char* place : {"f0.txt", "d0/f1.txt", "d0/d1/f2.txt", "d0/d1/d2/f3.txt"}) {
                SCOPED_TRACE(std::string(answer.name) + ", " + plant.name + " at file " + place);
                fs::remove_all(Out());
                plantAt(plant.plant, Out() / place);
                EXPECT_EQ(engine_.Decrypt(Container(), Out(), answer.options), kOk) << engine_.ErrorText();
                if (answer.replaces) {
                    EXPECT_TRUE(S_ISREG(Status(Out() / place).mode));
                    EXPECT_EQ(Status(Out() / place).links, 1u);
                    EXPECT_EQ(ReadBytes(Out() / place), Content(place));
                } else {
                    unchanged(plant.plant, Out() / place);
                }
                EXPECT_EQ(Listing(Outside()), outside);
                EXPECT_EQ(Leftovers(Out()), std::vector<std::string>{});
            }
            for (const char* place : {"d0", "d0/d1", "d0/d1/d2"}) {
                SCOPED_TRACE(std::string(answer.name) + ", " + plant.name + " at folder " + place);
                fs::remove_all(Out());
                plantAt(plant.plant, Out() / place);
                EXPECT_EQ(engine_.Decrypt(Container(), Out(), answer.options),
                          SystemError(plant.plant == Plant::HardLink ? 183 : 5));
                EXPECT_EQ(engine_.ErrorText(), (Out() / place).string());
                unchanged(plant.plant, Out() / place);
                EXPECT_EQ(Listing(Outside()), outside);
                EXPECT_EQ(Leftovers(Out()), std::vector<std::string>{});
            }
        }
    }
}

// --- A folder swapped for a link while the job runs -----------------------------

// The racer's move, made at a step the job reaches: name is put aside as
// name.moved and a link to the outside folder stands in its place.
void SwapForLink(const fs::path& at, const fs::path& outside)
{
    fs::rename(at, fs::path(at.string() + ".moved"));
    fs::create_directory_symlink(outside, at);
}

class RenameRace : public Restores {
protected:
    void TearDown() override
    {
        platform::SetRaceHook(nullptr);
        platform::UseOpenat2(true);
    }

    // Runs the job with d0/d1 swapped for a link to the outside folder when
    // the job reaches step for name, with and without openat2; check judges
    // the outcome. Nothing may reach the outside folder either way.
    void RunRaced(platform::RaceStep step, const std::u16string& name, const std::function<void(ResultPair)>& check)
    {
        const auto outside = Listing(Outside());
        for (const bool openat2 : {true, false}) {
            SCOPED_TRACE(openat2 ? "openat2" : "O_NOFOLLOW");
            platform::UseOpenat2(openat2);
            fs::remove_all(Out());
            platform::SetRaceHook([&](platform::RaceStep reached, const std::u16string& at) {
                if (reached == step && at == name) SwapForLink(Out() / "d0" / "d1", Outside() / "dir");
            });
            check(engine_.Decrypt(Container(), Out()));
            EXPECT_EQ(Listing(Outside()), outside);
        }
    }
};

TEST_P(RenameRace, AFolderSwappedAfterItWasMadeStopsTheJob)
{
    RunRaced(platform::RaceStep::FolderMade, u"d1", [&](ResultPair result) {
        EXPECT_EQ(result, SystemError(5));
        EXPECT_EQ(engine_.ErrorText(), (Out() / "d0" / "d1").string());
    });
}

TEST_P(RenameRace, AParentSwappedBeforeAFileIsNamedKeepsItBelowTheOutputFolder)
{
    // Whatever the job made of it, the file went where its folder went.
    RunRaced(platform::RaceStep::FileWritten, u"f2.txt",
             [&](ResultPair) { EXPECT_EQ(ReadBytes(Out() / "d0" / "d1.moved" / "f2.txt"), Content("d0/d1/f2.txt")); });
}

// A file someone else makes at a name the job found free, before the job names
// its own file there, is theirs: the job stops with 183 naming the path and
// leaves their file as it is. The same in a folder the job made, where it
// does not look before naming, and in one that stood before.
TEST_P(RenameRace, AFileMadeMeanwhileAtAFreeNameIsKeptAndStopsTheJob)
{
    struct Case {
        const char* options;
        const char* madeFolder;  // "": into the output folder itself
        const char16_t* name;
        fs::path below;  // the name's folder, below the one the file goes to
    };
    const Case cases[] = {
        {"-ao1 -edo0", "", u"f0.txt", ""},
        {"-ao1 -edo0", "", u"f2.txt", "d0/d1"},
        {"-ao1 -edo1", "c", u"f0.txt", ""},
    };
    const Bytes theirs = Noise(50, 77);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + fs::path(c.name).string());
        fs::remove_all(Out());
        const fs::path at = Out() / c.madeFolder / c.below / fs::path(c.name);
        platform::SetRaceHook([&](platform::RaceStep reached, const std::u16string& name) {
            if (reached == platform::RaceStep::FileWritten && name == c.name) WriteBytes(at, theirs);
        });
        EXPECT_EQ(engine_.Decrypt(Container(), Out(), c.options), SystemError(183));
        EXPECT_EQ(engine_.ErrorText(), at.string());
        EXPECT_EQ(ReadBytes(at), theirs);
    }
}

// --- Failures and stops halfway ---------------------------------------------------

class StoppedRestores : public Restores {
protected:
    void SetUp() override
    {
        Restores::SetUp();
        // Large enough for many writes; the first entry of its own container.
        WriteBytes(root_ / "big.bin", Noise(3 << 20, 9));
        WriteBytes(root_ / "small.txt", Noise(500, 10));
        ASSERT_EQ(engine_.Encrypt(BigContainer(), {root_ / "big.bin", root_ / "small.txt"}), kOk);
    }
    void TearDown() override { platform::UseUnnamedFiles(true); }
    fs::path BigContainer() const { return root_ / "big.lock"; }

    // Over old files or into an empty folder, with unnamed and hidden-name files;
    // check runs the job and says what it must have returned.
    void ForEachTarget(const std::function<void()>& run, const std::function<void(bool existing)>& check)
    {
        for (const bool unnamed : {true, false}) {
            for (const bool existing : {true, false}) {
                SCOPED_TRACE(std::string(unnamed ? "unnamed" : "hidden name") +
                             (existing ? ", over old files" : ", new"));
                platform::UseUnnamedFiles(unnamed);
                fs::remove_all(Out());
                fs::create_directories(Out());
                if (existing) {
                    WriteBytes(Out() / "big.bin", Noise(5000, 11));
                    WriteBytes(Out() / "small.txt", Noise(50, 12));
                }
                run();
                check(existing);
                EXPECT_EQ(Leftovers(Out()), std::vector<std::string>{});
                if (existing) {
                    EXPECT_EQ(ReadBytes(Out() / "big.bin"), Noise(5000, 11));
                } else {
                    EXPECT_FALSE(fs::exists(fs::symlink_status(Out() / "big.bin")));
                }
            }
        }
    }
};

TEST_P(StoppedRestores, AFullDiskHalfwayLeavesTheOldFileAndNoPartOfTheNew)
{
    ResultPair result;
    ForEachTarget(
        [&] {
            platform::FaultInjection plan({platform::DiskFullAtWrite(2)});
            result = engine_.Decrypt(BigContainer(), Out());
            EXPECT_TRUE(plan.Fired());
        },
        [&](bool) {
            EXPECT_EQ(result, SystemError(112));
            EXPECT_EQ(engine_.ErrorText(), (Out() / "big.bin").string());
        });
}

TEST_P(StoppedRestores, AStopHalfwayLeavesTheOldFileAndNoPartOfTheNew)
{
    ResultPair result;
    int bytesNotes = 0;
    ForEachTarget(
        [&] {
            bytesNotes = 0;
            // Byte notes go out at most once a second, and a service's first at
            // once: a service of its own per run.
            Engine engine(GetParam());
            engine.ReplyTo([&](int32_t code) -> intptr_t { return code == kNotifyEntryBytes && ++bytesNotes == 1; });
            result = engine.Decrypt(BigContainer(), Out());
        },
        [&](bool) {
            EXPECT_EQ(result, kCancelled);
            EXPECT_EQ(bytesNotes, 1);
        });
}

// A compressed stream, or a format that authenticates its data, can tell
// that its bytes were changed: the file is left out and the job ends damaged.
TEST_P(StoppedRestores, ADamagedStreamLeavesTheOldFileAndNoPartOfTheNew)
{
    if (!GetParam().compress && !GetParam().Adapter().ChecksStoredData())
        GTEST_SKIP() << "stored data carries no check";
    Bytes bytes = ReadBytes(BigContainer());
    bytes[bytes.size() / 2] ^= 0x20;  // inside the big file's stream
    WriteBytes(BigContainer(), bytes);
    ResultPair result;
    ForEachTarget([&] { result = engine_.Decrypt(BigContainer(), Out()); },
                  [&](bool) { EXPECT_EQ(result, kFormatError); });
}

TEST_P(StoppedRestores, FilesFinishedBeforeAFailureStay)
{
    // The second file is named by the second link: it fails, the first stays.
    platform::FaultInjection plan({{platform::FileOperation::Link, 2, EIO}});
    fs::create_directories(Out());
    const ResultPair result = engine_.Decrypt(BigContainer(), Out());
    EXPECT_EQ(result, SystemError(1117));
    EXPECT_EQ(engine_.ErrorText(), (Out() / "small.txt").string());
    EXPECT_EQ(ReadBytes(Out() / "big.bin"), Noise(3 << 20, 9));
    EXPECT_FALSE(fs::exists(Out() / "small.txt"));
    EXPECT_EQ(Leftovers(Out()), std::vector<std::string>{});
}

// --- The output folder ----------------------------------------------------------

TEST_P(Restores, AMissingOutputFolderIsAnErrorAndIsNotMade)
{
    for (const char* options : {"-ao1 -edo0", "-ao1 -edo1"}) {
        SCOPED_TRACE(options);
        const fs::path missing = root_ / "unmounted" / "out";
        EXPECT_EQ(engine_.DecryptInto(Container(), missing, options), SystemError(3));
        EXPECT_EQ(engine_.ErrorText(), missing.string());
        EXPECT_FALSE(fs::exists(root_ / "unmounted"));
    }
}

// The folder made for the container goes again when the job fails or is
// stopped before anything is in it; one that stood there already stays.
TEST_P(Restores, AFailedOrStoppedJobRemovesTheEmptyFolderItMadeForTheContainer)
{
    const fs::path made = Out() / "c";
    bool stop = true;
    engine_.ReplyTo([&](int32_t code) -> intptr_t { return stop && code == kNotifyEntryStart; });
    EXPECT_EQ(engine_.Decrypt(Container(), Out(), "-ao1 -edo1"), kCancelled);
    EXPECT_FALSE(fs::exists(made));
    fs::create_directories(made);
    EXPECT_EQ(engine_.Decrypt(Container(), Out(), "-ao1 -edo1"), kCancelled);
    EXPECT_TRUE(fs::exists(made));
    fs::remove(made);
    // A failure once files are in it leaves the folder with them.
    stop = false;
    platform::FaultInjection plan({{platform::FileOperation::Link, 2, EIO}});
    EXPECT_EQ(engine_.Decrypt(Container(), Out(), "-ao1 -edo1"), SystemError(1117));
    EXPECT_EQ(Names(made), std::vector<std::string>{"d0"});
}

// A container holding a file of its own name, decrypted into its own folder:
// the container being read is never the file replaced.
TEST_P(Restores, TheContainerBeingReadIsNeverReplaced)
{
    fs::create_directories(root_ / "inner" / "d");
    WriteBytes(root_ / "inner" / "x.lock", Noise(20, 3));
    const fs::path container = root_ / "d" / "x.lock";
    fs::create_directories(container.parent_path());
    ASSERT_EQ(engine_.Encrypt(container, {root_ / "inner" / "x.lock"}), kOk);
    const Bytes genuine = ReadBytes(container);
    EXPECT_EQ(engine_.Decrypt(container, container.parent_path(), "-ao1 -edo0"), SystemError(32));
    EXPECT_EQ(engine_.ErrorText(), container.string());
    EXPECT_EQ(ReadBytes(container), genuine);
}

// A job killed while it replaces a file leaves the replacement under a hidden
// name that proves itself the job's own; the next job replacing a file in that
// folder removes it, and nothing that could be anyone else's.
TEST_P(Restores, TheNextJobInAFolderRemovesWhatAKilledJobLeftThere)
{
    fs::create_directories(Out());
    // A name claiming another file's inode: one no file can have, so that it
    // never names a planted file when the allocator hands out a lower inode.
    constexpr uint64_t kNotItsInode = uint64_t{1} << 40;
    const auto plant = [&](const std::string& name, uint64_t inodeOffset) {
        const fs::path file = Out() / "planted";
        WriteBytes(file, Noise(10, 1));
        char named[64];
        std::snprintf(named, sizeof named, ".qxv-%llx-0badc0de",
                      static_cast<unsigned long long>(Status(file).inode + inodeOffset));
        const fs::path at = Out() / (name.empty() ? std::string(named) : name);
        fs::rename(file, at);
        return at;
    };
    const fs::path killed = plant("", 0);
    const fs::path otherInode = plant("", kNotItsInode);
    const fs::path oldStyle = plant(".qxv0123456789ab", 0);
    const fs::path held = plant("", 0);
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);  // a job that is still running
    WriteBytes(Out() / "f0.txt", Noise(5, 5));
    ASSERT_EQ(engine_.Decrypt(Container(), Out()), kOk);
    ::close(holder);
    EXPECT_FALSE(fs::exists(killed));
    for (const fs::path& kept : {otherInode, oldStyle, held}) EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_EQ(ReadBytes(Out() / "f0.txt"), Content("f0.txt"));
}

// A format that keeps permission bits gives them all back, a folder's too,
// as they were stored; the others give read-only to files alone.
TEST_P(Restores, AFolderStoredReadOnlyComesBackWritable)
{
    const fs::path src = root_ / "ro";
    fs::create_directories(src / "inner");
    WriteBytes(src / "inner" / "f.txt", Noise(10, 1));
    fs::permissions(src / "inner" / "f.txt", fs::perms::owner_read);
    fs::permissions(src / "inner", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(src, fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_EQ(engine_.Encrypt(root_ / "ro.lock", {src}), kOk);
    ASSERT_EQ(engine_.Decrypt(root_ / "ro.lock", Out()), kOk);
    if (GetParam().Adapter().KeepsPermissionBits()) {
        EXPECT_EQ(Status(Out() / "ro").mode & 07777, 0500u);
        EXPECT_EQ(Status(Out() / "ro" / "inner").mode & 07777, 0500u);
        EXPECT_EQ(Status(Out() / "ro" / "inner" / "f.txt").mode & 07777, 0400u);
        return;
    }
    EXPECT_NE(Status(Out() / "ro").mode & S_IWUSR, 0u);
    EXPECT_NE(Status(Out() / "ro" / "inner").mode & S_IWUSR, 0u);
    // A read-only file stays read-only.
    EXPECT_EQ(Status(Out() / "ro" / "inner" / "f.txt").mode & S_IWUSR, 0u);
}

// What a Windows format cannot store comes back owner-only whatever the
// umask: the files were secret. A format that keeps the bits gives them back.
TEST_P(Restores, WithoutStoredBitsATreeComesBackOwnerOnly)
{
    struct Item {
        const char* path;
        uint32_t stored;
        uint32_t withoutStoredBits;
    };
    const Item items[] = {
        {"secret", 0755, 0700},
        {"secret/inner", 0750, 0700},
        {"secret/inner/small.txt", 0600, 0600},  // restored behind the job
        {"secret/large.bin", 0644, 0600},        // written in place
        {"secret/read-only.txt", 0444, 0400},
    };
    const fs::path src = root_ / "secret";
    fs::create_directories(src / "inner");
    WriteBytes(src / "inner" / "small.txt", Noise(10, 1));
    WriteBytes(src / "large.bin", Noise((size_t{1} << 20) + 1, 2));
    WriteBytes(src / "read-only.txt", Noise(10, 3));
    for (const Item& item : items) fs::permissions(root_ / item.path, static_cast<fs::perms>(item.stored));
    ASSERT_EQ(engine_.Encrypt(root_ / "secret.lock", {src}), kOk);
    const mode_t mask = ::umask(022);
    const ResultPair result = engine_.Decrypt(root_ / "secret.lock", Out());
    ::umask(mask);
    ASSERT_EQ(result, kOk) << engine_.ErrorText();
    const bool keeps = GetParam().Adapter().KeepsPermissionBits();
    for (const Item& item : items)
        EXPECT_EQ(Status(Out() / item.path).mode & 07777, keeps ? item.stored : item.withoutStoredBits) << item.path;
}

// More folders than the output tree keeps open: those it let go are opened
// again by name, below the output folder, for their files and their times.
TEST_P(Restores, MoreFoldersThanAreKeptOpenComeBackWhole)
{
    const fs::path src = root_ / "many";
    fs::path deep = src;
    for (int i = 0; i < 40; ++i) {
        deep /= "n" + std::to_string(i);
        fs::create_directories(src / ("s" + std::to_string(i)));
        WriteBytes(src / ("s" + std::to_string(i)) / "f", Noise(10, static_cast<uint32_t>(i)));
    }
    fs::create_directories(deep);
    WriteBytes(deep / "f", Noise(20, 99));
    for (const auto& entry : fs::recursive_directory_iterator(src))
        if (entry.is_directory()) SetModifiedTime(entry.path(), {1'500'000'000, 0});
    ASSERT_EQ(engine_.Encrypt(root_ / "many.lock", {src}), kOk);
    ASSERT_EQ(engine_.Decrypt(root_ / "many.lock", Out()), kOk) << engine_.ErrorText();
    EXPECT_EQ(Listing(Out() / "many"), Listing(src));
    if (!GetParam().Adapter().KeepsFolderTimes()) return;
    for (const auto& entry : fs::recursive_directory_iterator(Out() / "many")) {
        if (entry.is_directory()) {
            EXPECT_EQ(ModifiedTime(entry.path()).tv_sec, 1'500'000'000) << entry.path();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Restores, ::testing::ValuesIn(Engines()), EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, PlantedLinks, ::testing::ValuesIn(Engines()), EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, RenameRace, ::testing::ValuesIn(Engines()), EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, StoppedRestores, ::testing::ValuesIn(Engines()), EngineName);

// --- Containers that are not regular files ----------------------------------------

// A FIFO that a writer holds open: reading it would wait for ever. Each
// format's header check and open answer at once that it is no container.
TEST(NonRegularContainers, AFifoHeldOpenByAWriterIsNoContainer)
{
    TempFolder root("fifo");
    const fs::path fifo = root / "c.lock";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ::alarm(60);  // a hang ends the test run instead of stalling it

    const ResultPair notContainer{jobservice::kResultLibrary, jobservice::kCodeNotContainer};
    for (const formats::FormatDescription* format : formats::Formats()) {
        SCOPED_TRACE(format->name);
        format->Visit([&](const auto& calls) {
            using String = formats::TextOf<decltype(calls)>;
            auto& service = calls.service();
            const String path = container::FromUtf16<String>(fifo.u16string());
            EXPECT_EQ(calls.checkContainer(service, path), 0);
            EXPECT_EQ(service.LastResult(), notContainer);
            EXPECT_EQ(calls.openContainer(service, path), nullptr);
            EXPECT_EQ(service.LastResult(), notContainer);
        });
    }

    for (const EngineKind& kind : Engines()) {
        SCOPED_TRACE(kind.name);
        Engine engine(kind);
        EXPECT_EQ(engine.Decrypt(fifo, root / "out"), kFormatError);
        EXPECT_TRUE(fs::is_empty(root / "out"));
    }
    ::alarm(0);
    ::close(writer);
}

}  // namespace
}  // namespace qxv::file_safety
