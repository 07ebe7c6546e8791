#include "container/read_window.h"

#include <algorithm>

namespace qxv::container {

void ReadWindow::ReadExactlyAt(uint64_t offset, std::span<uint8_t> piece)
{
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

}  // namespace qxv::container
