#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "container/file_w.h"
#include "container/write_behind.h"

namespace qxv::container {

// A container file behind a 32 KiB buffer; a write larger than the buffer
// goes on as it is. Written behind the job on its workers, where it has some. Every few MiB the kernel is asked to
// start writing back, so the disk works while the cipher does and the final flush of a large container does not wait
// for all of it.
class BufferedOutput {
public:
    static constexpr size_t kBufferSize = 32768;
    static constexpr uint64_t kWriteBackStep = 8u << 20;

    BufferedOutput(MFCEx::CFileW& file, pipeline::Workers& workers) : file_(file), behind_(workers)
    {
        behind_.Open([this](std::span<const uint8_t> bytes) { WriteNow(bytes); });
    }

    void Seek(uint64_t position)
    {
        Flush();
        file_.Seek(static_cast<int64_t>(position), MFCEx::CFileW::begin);
    }
    void Write(const uint8_t* data, size_t length) { behind_.Gather({data, length}, kBufferSize); }
    void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
    // Bytes the caller is done with, such as a whole file enciphered ahead:
    // they go on as one write, without a copy.
    void Hand(std::vector<uint8_t>&& bytes)
    {
        if (bytes.size() < kBufferSize) Write(bytes);
        else behind_.Write(std::move(bytes));
    }
    // Everything written so far is in the file.
    void Flush() { behind_.Drain(); }
    MFCEx::CFileW& File() { return file_; }
    WriteBehind& Behind() { return behind_; }

private:
    void WriteNow(std::span<const uint8_t> bytes)
    {
        WriteInPieces(bytes, kLargestContainerWrite, [&](std::span<const uint8_t> piece) {
            file_.Write(piece.data(), static_cast<uint32_t>(piece.size()));
            sinceWriteBack_ += piece.size();
        });
        if (sinceWriteBack_ >= kWriteBackStep) {
            file_.StartWriteBack();
            sinceWriteBack_ = 0;
        }
    }

    MFCEx::CFileW& file_;
    uint64_t sinceWriteBack_ = 0;  // the writing thread's own
    WriteBehind behind_;           // last: its thread goes before what it writes to
};

}  // namespace qxv::container
