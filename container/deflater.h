#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

struct z_stream_s;

namespace qxv::container {

// One zlib stream with deflateInit's defaults (level -1, window bits 15,
// memory level 8, default strategy), ended with its owner. Every zlib failure
// is thrown as UESFile::UESF_COMPRESSION.
class Deflater {
public:
    // room: the whole output buffer; its first `length` bytes are new output,
    // the rest is free (for padding, say).
    using Emit = std::function<void(std::span<uint8_t> room, size_t length)>;

    // Output collects in a buffer of bufferSize bytes and is handed on only
    // when the buffer is full or the stream ends, so a block stage after it
    // sees whole buffers until the last piece.
    explicit Deflater(size_t bufferSize);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses input; finish ends the stream and hands on the rest.
    void Put(std::span<const uint8_t> input, bool finish, const Emit& emit);

private:
    std::unique_ptr<z_stream_s> stream_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
};

}  // namespace qxv::container
