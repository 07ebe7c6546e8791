/*
 * Tests a named mutex backed by a lock file in a given folder, and the SingleLock guard around it.
 * Two NamedMutex objects with the same name exclude each other even in one process. TryLock takes
 * a wait in milliseconds, and a lock held by another process is freed when that process exits.
 * Names are turned into file names that stay inside the folder, and a link placed at the lock file
 * is not followed.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/support/temp_folder.h"

namespace qxv::platform {
namespace {

constexpr std::string_view kName = "{C879BF30-606B-417f-B434-0682EE79DC59}";

TEST(NamedMutex, OneHolderAtATimeAndASecondGivesUpWithinItsTime)
{
    qxv::testing::TempFolder folder;
    NamedMutex first(kName, folder.String());
    NamedMutex second(kName, folder.String());
    ASSERT_TRUE(first.IsValid());
    // The lock file path is the folder, a slash, the name and .lock, and the file exists as soon
    // as the mutex is built.
    EXPECT_EQ(first.LockFilePath(), folder.String() + "/{C879BF30-606B-417f-B434-0682EE79DC59}.lock");
    EXPECT_TRUE(std::filesystem::exists(first.LockFilePath()));

    ASSERT_TRUE(first.TryLock(0));
    const auto start = std::chrono::steady_clock::now();
    // A busy mutex makes TryLock wait its full 30 ms before failing, and not much longer.
    EXPECT_FALSE(second.TryLock(30));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(30));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));

    first.Unlock();
    EXPECT_TRUE(second.TryLock(10));
    // Now second holds the mutex and first is refused.
    EXPECT_FALSE(first.TryLock(0));
    // Another name is another mutex.
    NamedMutex other("another", folder.String());
    EXPECT_TRUE(other.TryLock(0));
}

TEST(NamedMutex, SingleLockRemembersAndReleasesWhenItGoes)
{
    qxv::testing::TempFolder folder;
    NamedMutex mutex(kName, folder.String());
    NamedMutex rival(kName, folder.String());
    {
        SingleLock lock(mutex);
        EXPECT_FALSE(lock.IsLocked());
        ASSERT_TRUE(lock.Lock(10));
        EXPECT_TRUE(lock.Lock(0));  // already held: no second attempt that could fail
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_FALSE(rival.TryLock(0));
        lock.Unlock();
        EXPECT_FALSE(lock.IsLocked());
        EXPECT_TRUE(rival.TryLock(0));
        // With rival holding it, the guard's Lock fails and leaves the guard marked unlocked.
        EXPECT_FALSE(lock.Lock(10));
        EXPECT_FALSE(lock.IsLocked());
        rival.Unlock();
        ASSERT_TRUE(lock.Lock(10));
    }
    // The guard's destructor released the lock, so rival gets it.
    EXPECT_TRUE(rival.TryLock(0));
}

TEST(NamedMutex, HeldUntilTheHoldingProcessEnds)
{
    qxv::testing::TempFolder folder;
    NamedMutex mutex(kName, folder.String());
    int ready[2];
    // The pipe tells the parent when the child holds the lock, so the parent's first TryLock
    // cannot run too early.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NamedMutex held(kName, folder.String());
        const char ok = held.TryLock(0) ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        usleep(300 * 1000);
        // _exit skips the exit handlers that the forked copy of the test program inherited.
        _exit(0);
    }
    // With the parent's write end closed, the read sees end of file if the child dies without
    // writing, instead of blocking.
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    EXPECT_EQ(ok, '1');
    // The child still holds the lock, so a short wait fails.
    EXPECT_FALSE(mutex.TryLock(10));
    EXPECT_TRUE(mutex.TryLock(5000));  // the child's exit lets it go
    // Reaps the child.
    waitpid(child, nullptr, 0);
}

TEST(NamedMutex, LockFileNamesStayInsideTheFolder)
{
    const std::pair<std::string_view, std::string> cases[] = {
        {"{C879BF30-606B-417f-B434-0682EE79DC59}", "{C879BF30-606B-417f-B434-0682EE79DC59}.lock"},
        {"../../etc/passwd", "_.._.._etc_passwd.lock"},
        {"..", "_...lock"},
        {"", "_.lock"},
        {"a b\\c\n", "a_b_c_.lock"},
        {"Global\\名前", "Global_______.lock"},
    };
    // Each byte outside the kept set becomes '_', so the backslash and the two-character UTF-8
    // word give seven. The expected names also show that an empty name, or one starting with a
    // dot, gains a leading '_'.
    for (const auto& [name, file] : cases) EXPECT_EQ(LockFileName(name), file) << name;
    // 1000 characters are cut to 200 before .lock is added.
    EXPECT_EQ(LockFileName(std::string(1000, 'x')).size(), 200u + 5u);
}

TEST(NamedMutex, ALinkAtTheLockFileIsNotFollowedAndAMissingFolderHoldsNothing)
{
    qxv::testing::TempFolder folder;
    const std::filesystem::path target = folder.Path() / "target";
    // A link stands where the lock file would be.
    std::filesystem::create_symlink(target, folder.Path() / LockFileName(kName));
    NamedMutex planted(kName, folder.String());
    // The mutex refuses the link instead of following it, so target is never created.
    EXPECT_FALSE(planted.IsValid());
    EXPECT_FALSE(planted.TryLock(0));
    EXPECT_FALSE(std::filesystem::exists(target));

    // A folder that does not exist gives an invalid mutex, and every lock attempt on it fails,
    // including through SingleLock.
    NamedMutex nowhere(kName, folder.String() + "/missing");
    EXPECT_FALSE(nowhere.IsValid());
    EXPECT_FALSE(nowhere.TryLock(0));
    SingleLock lock(nowhere);
    EXPECT_FALSE(lock.Lock(0));
}

}  // namespace
}  // namespace qxv::platform
