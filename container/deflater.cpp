/*
 * Compresses a stream with zlib into one fixed-size buffer whose contents go to the callback only
 * when it fills or the stream ends; output short of a full buffer waits in it across Put calls,
 * counted by used_.
 */
#include "container/deflater.h"

#include <zlib.h>

#include "container/engine_failures.h"

namespace qxv::container {

Deflater::Deflater(size_t bufferSize) : stream_(std::make_unique<z_stream>()), buffer_(bufferSize)
{
    if (deflateInit2(stream_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw UESFile::UESF_COMPRESSION;
}

Deflater::~Deflater() { deflateEnd(stream_.get()); }

void Deflater::Put(std::span<const uint8_t> input, bool finish, const Emit& emit)
{
    z_stream& stream = *stream_;
    // deflate only reads from next_in, though zlib declares it non-const.
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
        stream.next_out = buffer_.data() + used_;
        stream.avail_out = static_cast<uInt>(buffer_.size() - used_);
        const int result = deflate(&stream, flush);
        // Z_BUF_ERROR only means no progress was possible this round, so it is not a failure.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) throw UESFile::UESF_COMPRESSION;
        used_ = buffer_.size() - stream.avail_out;
        if (result == Z_STREAM_END) {
            emit(buffer_, used_);
            used_ = 0;
            return;
        }
        if (used_ == buffer_.size()) {
            emit(buffer_, used_);
            used_ = 0;
            continue;
        }
        // With Z_NO_FLUSH, room left in the buffer means deflate has taken all the input.
        if (!finish) return;  // all input taken, room left: wait for more
    }
}

}  // namespace qxv::container
