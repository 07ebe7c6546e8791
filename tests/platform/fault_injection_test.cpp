/*
 * Tests the FaultInjection plan that the platform file wrappers consult. Each plan entry names a
 * FileOperation, which call of it fails and the errno to report, and two optional flags that make
 * the fault sticky or turn a write into a short one. The tests create the plan in a scope around
 * the calls it should affect. They read back through Fired, Calls and BytesWritten, and check that
 * GetLastError maps the errno: EIO becomes kErrorIoDevice and ENOSPC becomes kErrorDiskFull.
 */
#include "platform/fault_injection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "tests/support/temp_folder.h"

namespace qxv::platform {
namespace {

// The platform wrappers take UTF-16 paths, so the path goes through UTF-8 to get there.
std::u16string Wide(const std::filesystem::path& path) { return *Utf16FromUtf8(path.string()); }

// Reads the whole file in binary for a byte-exact comparison; a file that cannot be opened gives
// an empty string.
std::string Content(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// CreateAlways empties any existing file, so the file holds only what this handle writes.
FileHandle OpenForWriting(const std::filesystem::path& path)
{
    return OpenFile(Wide(path), {FileAccess::ReadWrite, FileShare::DenyWrite, FileDisposition::CreateAlways});
}

// One row of the table: name labels the trace and operation is the one whose first call is planned
// to fail.
struct PlannedCall {
    const char* name;
    FileOperation operation;
    // Runs the wrapper for that operation once in folder; true when it succeeded.
    std::function<bool(const std::filesystem::path& folder)> call;
};

// Each wrapper fails exactly when planned, with the error the kernel's errno maps to.
TEST(FaultInjectionTest, EveryFileOperationCanBeFailed)
{
    // Create, write, flush, truncate and close all open through OpenForWriting. A fault planned
    // for their own operation therefore hits only the later call, since the open is counted as
    // Create.
    const std::vector<PlannedCall> calls = {
        {"create", FileOperation::Create, [](const auto& folder) { return OpenForWriting(folder / "new").IsValid(); }},
        {"open", FileOperation::Open, [](const auto& folder) { return OpenFile(Wide(folder / "old"), {}).IsValid(); }},
        {"read", FileOperation::Read,
         [](const auto& folder) {
             FileHandle file = OpenFile(Wide(folder / "old"), {});
             char buffer[4];
             size_t done = 0;
             return file.Read(buffer, sizeof buffer, done);
         }},
        {"read at", FileOperation::Read,
         [](const auto& folder) {
             FileHandle file = OpenFile(Wide(folder / "old"), {});
             char buffer[2];
             size_t done = 0;
             // Two bytes from offset 1 of the three-byte "old" stay inside the file, so end of
             // file cannot cause the failure.
             return file.ReadAt(1, buffer, sizeof buffer, done);
         }},
        {"write", FileOperation::Write,
         [](const auto& folder) { return OpenForWriting(folder / "new").Write("abc", 3); }},
        {"flush", FileOperation::Flush, [](const auto& folder) { return OpenForWriting(folder / "new").Flush(); }},
        {"truncate", FileOperation::Truncate,
         [](const auto& folder) { return OpenForWriting(folder / "new").SetLength(10); }},
        {"close", FileOperation::Close, [](const auto& folder) { return OpenForWriting(folder / "new").Close(); }},
        {"rename", FileOperation::Rename,
         [](const auto& folder) { return MoveFileReplace(Wide(folder / "old"), Wide(folder / "moved")); }},
        {"remove", FileOperation::Remove, [](const auto& folder) { return DeleteFile(Wide(folder / "old")); }},
        {"make folder", FileOperation::MakeFolder,
         [](const auto& folder) { return CreateDirectory(Wide(folder / "sub")); }},
        {"set attributes", FileOperation::SetAttributes,
         [](const auto& folder) { return SetFileAttributes(Wide(folder / "old"), kFileAttributeReadOnly); }},
    };
    // Each row gets a fresh folder holding "old" with content "old", so no row sees another's
    // files or counts.
    for (const PlannedCall& planned : calls) {
        SCOPED_TRACE(planned.name);
        qxv::testing::TempFolder folder("fault");
        std::ofstream(folder / "old") << "old";
        // {operation, 1, EIO} fails the first call of that operation with EIO.
        FaultInjection injection({{planned.operation, 1, EIO}});
        EXPECT_FALSE(planned.call(folder.Path()));
        EXPECT_EQ(GetLastError(), kErrorIoDevice);
        EXPECT_TRUE(injection.Fired());
        // The failed call is counted too, so each wrapper made exactly one attempt.
        EXPECT_EQ(injection.Calls(planned.operation), 1);
    }
}

TEST(FaultInjectionTest, OnlyTheNthCallFailsUnlessSticky)
{
    qxv::testing::TempFolder folder("fault");
    {
        // Only the second write fails; the third succeeds again, and all three are counted.
        FaultInjection injection({{FileOperation::Write, 2, EIO}});
        FileHandle file = OpenForWriting(folder / "once");
        EXPECT_TRUE(file.Write("a", 1));
        EXPECT_FALSE(file.Write("b", 1));
        EXPECT_TRUE(file.Write("c", 1));
        EXPECT_EQ(injection.Calls(FileOperation::Write), 3);
    }
    {
        // The fourth field makes the fault sticky: the second write and every later one fail with
        // ENOSPC.
        FaultInjection injection({{FileOperation::Write, 2, ENOSPC, true}});
        FileHandle file = OpenForWriting(folder / "sticky");
        EXPECT_TRUE(file.Write("a", 1));
        EXPECT_FALSE(file.Write("b", 1));
        EXPECT_EQ(GetLastError(), kErrorDiskFull);
        EXPECT_FALSE(file.Write("c", 1));
    }
    // The failed write put nothing down, so "once" holds the first and third bytes and "sticky"
    // only the first.
    EXPECT_EQ(Content(folder / "once"), "ac");
    EXPECT_EQ(Content(folder / "sticky"), "a");
}

// A short write alone is no failure: the write loop must put the rest. A full
// disk cuts one write short and refuses every later one.
TEST(FaultInjectionTest, ShortWritesAndAFullDisk)
{
    qxv::testing::TempFolder folder("fault");
    const std::string data(1000, 'x');
    {
        // The fifth field with errno 0 cuts the first write short without an error. Write then
        // issues a second call for the rest: two calls and all 1000 bytes.
        FaultInjection injection({{FileOperation::Write, 1, 0, false, true}});
        FileHandle file = OpenForWriting(folder / "short");
        EXPECT_TRUE(file.Write(data.data(), data.size()));
        EXPECT_TRUE(injection.Fired());
        EXPECT_EQ(injection.Calls(FileOperation::Write), 2);
        EXPECT_EQ(injection.BytesWritten(), data.size());
    }
    EXPECT_EQ(Content(folder / "short"), data);
    {
        // DiskFullAtWrite(1) lets part of the first write through, 500 of the 1000 bytes here, and
        // refuses the retry.
        FaultInjection injection({DiskFullAtWrite(1)});
        FileHandle file = OpenForWriting(folder / "full");
        EXPECT_FALSE(file.Write(data.data(), data.size()));
        EXPECT_EQ(GetLastError(), kErrorDiskFull);
        EXPECT_EQ(injection.BytesWritten(), 500u);
    }
    // Bytes that got through before the disk filled stay in the file.
    EXPECT_EQ(Content(folder / "full"), data.substr(0, 500));
}

// A plan without faults only counts, so a table can fail each call of a job in turn.
TEST(FaultInjectionTest, CountsCallsWithoutFaults)
{
    qxv::testing::TempFolder folder("fault");
    // Built with no plan, it only counts and never fails a call.
    FaultInjection counting;
    FileHandle file = OpenForWriting(folder / "a");
    ASSERT_TRUE(file.Write("abc", 3));
    ASSERT_TRUE(file.Close());
    // Three bytes take a single write call, and each operation is counted once.
    EXPECT_EQ(counting.Calls(FileOperation::Create), 1);
    EXPECT_EQ(counting.Calls(FileOperation::Write), 1);
    EXPECT_EQ(counting.Calls(FileOperation::Close), 1);
    EXPECT_EQ(counting.BytesWritten(), 3u);
    EXPECT_FALSE(counting.Fired());
}

}  // namespace
}  // namespace qxv::platform
