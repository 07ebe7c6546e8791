#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "container/file_w.h"

namespace qxv::container {

// A container file behind a 32 KiB buffer; a write larger than the buffer
// goes straight to the file. Every few MiB the kernel is asked to start
// writing back, so the disk works while the cipher does and the final flush
// of a large container does not wait for all of it.
class BufferedOutput {
public:
    static constexpr size_t kBufferSize = 32768;
    static constexpr uint64_t kWriteBackStep = 8u << 20;

    explicit BufferedOutput(MFCEx::CFileW& file) : file_(file), buffer_(kBufferSize) {}

    void Seek(uint64_t position)
    {
        Flush();
        file_.Seek(static_cast<int64_t>(position), MFCEx::CFileW::begin);
    }
    void Write(const uint8_t* data, size_t length)
    {
        if (used_ + length > buffer_.size()) Flush();
        if (length >= buffer_.size()) {
            WriteThrough(data, length);
            return;
        }
        std::memcpy(buffer_.data() + used_, data, length);
        used_ += length;
    }
    void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
    void Flush()
    {
        WriteThrough(buffer_.data(), used_);
        used_ = 0;
    }
    MFCEx::CFileW& File() { return file_; }

private:
    void WriteThrough(const uint8_t* data, size_t length)
    {
        while (length > 0) {
            const auto piece = static_cast<uint32_t>(std::min<size_t>(length, 1u << 30));
            file_.Write(data, piece);
            data += piece;
            length -= piece;
            sinceWriteBack_ += piece;
        }
        if (sinceWriteBack_ >= kWriteBackStep) {
            file_.StartWriteBack();
            sinceWriteBack_ = 0;
        }
    }

    MFCEx::CFileW& file_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    uint64_t sinceWriteBack_ = 0;
};

}  // namespace qxv::container
