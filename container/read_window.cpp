#include "container/read_window.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/win32_error.h"

namespace qxv::container {

void ReadWindow::ReadExactlyAt(uint64_t offset, std::span<uint8_t> piece)
{
    if (forward_) {
        if (ReadForward(offset, piece) != piece.size())
            throw MFCEx::CFileExceptionW(MFCEx::CFileExceptionW::endOfFile,
                                         static_cast<int32_t>(platform::kErrorHandleEof), file_.GetFilePath());
        return;
    }
    const auto holds = [&] {
        return offset >= start_ && offset - start_ <= filled_ && piece.size() <= filled_ - (offset - start_);
    };
    if (piece.size() > kSize / 4) {
        file_.ReadExactlyAt(offset, piece.data(), piece.size());
        return;
    }
    if (!holds()) {
        // No larger than the container: a job reading a small one pays for no more.
        if (bytes_.empty()) bytes_.resize(static_cast<size_t>(std::min<uint64_t>(kSize, file_.GetLength())));
        filled_ = 0;  // nothing of an earlier window stays if the read fails
        start_ = offset;
        filled_ = file_.ReadAt(offset, bytes_.data(), static_cast<uint32_t>(bytes_.size()));
        // Short of the piece: the file ends first, and reading it directly says so.
        if (!holds()) {
            file_.ReadExactlyAt(offset, piece.data(), piece.size());
            return;
        }
    }
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset - start_), piece.size(), piece.begin());
}

size_t ReadWindow::ReadAt(uint64_t offset, std::span<uint8_t> piece)
{
    if (forward_) return ReadForward(offset, piece);
    if (piece.empty()) return 0;
    return file_.ReadAt(offset, piece.data(), static_cast<uint32_t>(piece.size()));
}

bool ReadWindow::Reaches(uint64_t offset)
{
    if (bytes_.empty()) bytes_.resize(kSize);
    while (Taken() < offset && !ended_) {
        // What lies before offset is passed over through the window.
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(kSize, offset - Taken()));
        start_ = Taken();
        filled_ = 0;
        filled_ = file_.Read(bytes_.data(), want);
        ended_ = filled_ < want;
    }
    return Taken() >= offset;
}

size_t ReadWindow::ReadForward(uint64_t offset, std::span<uint8_t> piece)
{
    if (offset < start_) throw std::logic_error("a forward-only read went back");
    size_t done = 0;
    if (offset < Taken()) {
        const auto from = static_cast<size_t>(offset - start_);
        done = std::min(piece.size(), filled_ - from);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(from), done, piece.begin());
        if (done == piece.size()) return done;
    }
    // The rest lies at or after what the file gave so far.
    if (!Reaches(offset + done)) return done;
    const std::span<uint8_t> rest = piece.subspan(done);
    if (piece.size() > kSize / 4) {
        // Straight into the piece; the window is then empty where it ends.
        const uint32_t got = file_.Read(rest.data(), static_cast<uint32_t>(rest.size()));
        start_ = Taken() + got;
        filled_ = 0;
        ended_ = got < rest.size();
        return done + got;
    }
    // The window starts again at this read's start, keeping what it holds of it.
    const auto keep = static_cast<size_t>(Taken() - std::max(offset, start_));
    std::memmove(bytes_.data(), bytes_.data() + (filled_ - keep), keep);
    start_ = Taken() - keep;
    filled_ = keep;
    if (!ended_) {
        const auto want = static_cast<uint32_t>(kSize - keep);
        const uint32_t got = file_.Read(bytes_.data() + keep, want);
        filled_ += got;
        ended_ = got < want;
    }
    const auto from = static_cast<size_t>(offset + done - start_);
    const size_t more = std::min(rest.size(), filled_ - from);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(from), more, rest.begin());
    return done + more;
}

}  // namespace qxv::container
