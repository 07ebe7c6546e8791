#include "container/read_window.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/fault_injection.h"
#include "platform/file_handle.h"
#include "tests/support/temp_folder.h"

namespace qxv::container {
namespace {

class ReadWindowTest : public ::testing::Test {
protected:
    void SetUp() override { MakeContainer(600 * 1024); }
    void MakeContainer(size_t size)
    {
        file_.reset();
        content_.resize(size);
        for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<uint8_t>(i * 7 + i / 251);
        const auto path = folder_ / "container";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(content_.data()), static_cast<std::streamsize>(content_.size()));
        const std::string name = path.string();
        file_.emplace(std::u16string(name.begin(), name.end()), MFCEx::CFileW::modeRead);
    }

    std::vector<uint8_t> Read(ReadWindow& window, uint64_t offset, size_t length)
    {
        std::vector<uint8_t> piece(length);
        window.ReadExactlyAt(offset, piece);
        return piece;
    }
    std::vector<uint8_t> Expected(uint64_t offset, size_t length) const
    {
        const auto from = content_.begin() + static_cast<std::ptrdiff_t>(offset);
        return {from, from + static_cast<std::ptrdiff_t>(length)};
    }

    qxv::testing::TempFolder folder_{"window"};
    std::vector<uint8_t> content_;
    std::optional<MFCEx::CFileW> file_;
};

TEST_F(ReadWindowTest, PiecesAnywhereReadAsTheFileHoldsThem)
{
    ReadWindow window(*file_);
    const struct {
        uint64_t offset;
        size_t length;
    } pieces[] = {
        {0, 4096},
        {4096, 8192},                     // the same window
        {ReadWindow::kSize - 16, 4096},   // across its end
        {100, 16},                        // back before it
        {300000, ReadWindow::kSize / 2},  // large: read directly
        {600 * 1024 - 32, 32},            // the file's last bytes
        {600 * 1024 - 4096, 4096},        // from a window cut short by the end
    };
    for (const auto& piece : pieces) {
        SCOPED_TRACE(piece.offset);
        EXPECT_EQ(Read(window, piece.offset, piece.length), Expected(piece.offset, piece.length));
    }
    for (const uint64_t offset : {content_.size() - 16, content_.size() + 4096}) {
        try {
            Read(window, offset, 32);
            ADD_FAILURE() << "read past the end at " << offset;
        } catch (const MFCEx::CFileExceptionW& error) {
            EXPECT_EQ(error.m_cause, MFCEx::CFileExceptionW::endOfFile);
        }
    }
    // The position the file's other readers use stays where it was.
    EXPECT_EQ(file_->GetPosition(), 0u);
}

// A container shorter than a window: every piece still reads, the end still shows.
TEST_F(ReadWindowTest, ASmallContainerReadsWhole)
{
    MakeContainer(5000);
    ReadWindow window(*file_);
    for (const auto& [offset, length] : {std::pair<uint64_t, size_t>{100, 16}, {0, 5000}, {4000, 1000}, {4990, 10}})
        EXPECT_EQ(Read(window, offset, length), Expected(offset, length)) << offset;
    EXPECT_THROW(Read(window, 4990, 11), MFCEx::CFileExceptionW);
}

TEST_F(ReadWindowTest, AFailedReadLeavesNoStaleWindowBehind)
{
    ReadWindow window(*file_);
    ASSERT_EQ(Read(window, 0, 16), Expected(0, 16));
    const uint64_t beyond = ReadWindow::kSize + 100;
    {
        platform::FaultInjection injection({{platform::FileOperation::Read, 1, EIO}});
        try {
            Read(window, beyond, 16);
            ADD_FAILURE() << "the injected fault did not stop the read";
        } catch (const MFCEx::CFileExceptionW& error) {
            EXPECT_EQ(error.m_lOsError, static_cast<int32_t>(platform::kErrorIoDevice));
        }
    }
    EXPECT_EQ(Read(window, beyond, 16), Expected(beyond, 16));
    EXPECT_EQ(Read(window, 0, 16), Expected(0, 16));
}

// A pipe is read once from front to end: pieces forward with gaps passed
// over, again from the last piece's start, large ones straight through,
// and the end where the writer closed it; going back is a fault of the caller.
TEST_F(ReadWindowTest, APipeReadsForwardOnly)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
        // A reader that stops early makes the writes fail, not the test end.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        for (size_t done = 0; done < content_.size();) {
            const ssize_t put = ::write(ends[1], content_.data() + done, content_.size() - done);
            if (put <= 0) break;
            done += static_cast<size_t>(put);
        }
        ::close(ends[1]);
    });
    MFCEx::CFileW pipe;
    pipe.Attach(platform::FileHandle(ends[0], platform::FileAccess::Read), u"pipe");
    ReadWindow window(pipe);
    window.ReadForwardOnly();
    const struct {
        uint64_t offset;
        size_t length;
    } pieces[] = {
        {0, 2},
        {0, 41},                           // again from the same start
        {41, 4096},                        // next
        {ReadWindow::kSize - 16, 4096},    // across the window's end
        {ReadWindow::kSize - 16, 40},      // again from that start
        {ReadWindow::kSize + 84, 300000},  // large, mostly held: the rest read straight in
        {600000, 100},                     // a gap passed over
    };
    for (const auto& piece : pieces) {
        SCOPED_TRACE(piece.offset);
        EXPECT_EQ(Read(window, piece.offset, piece.length), Expected(piece.offset, piece.length));
    }
    EXPECT_THROW(Read(window, 599999, 1), std::logic_error);
    EXPECT_TRUE(window.Reaches(610000));
    std::vector<uint8_t> tail(5000);
    EXPECT_EQ(window.ReadAt(content_.size() - 1000, tail), 1000u);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 1000, content_.end() - 1000));
    EXPECT_EQ(window.Taken(), content_.size());
    EXPECT_TRUE(window.Reaches(content_.size()));
    EXPECT_FALSE(window.Reaches(content_.size() + 1));
    try {
        Read(window, content_.size() - 10, 11);
        ADD_FAILURE() << "read past the end";
    } catch (const MFCEx::CFileExceptionW& error) {
        EXPECT_EQ(error.m_cause, MFCEx::CFileExceptionW::endOfFile);
    }
    writer.join();
}

}  // namespace
}  // namespace qxv::container
