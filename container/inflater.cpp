#include "container/inflater.h"

#include <zlib.h>

#include <algorithm>

#include "container/adler32.h"
#include "container/engine_failures.h"

namespace qxv::container {

Inflater::Inflater(uint64_t packedLength, uint64_t size, size_t bufferSize, AfterTheEnd afterTheEnd)
    // One byte more than the entry's size already shows a stream that gives
    // too much: a small file needs no full-sized buffer.
    : stream_(std::make_unique<z_stream>()),
      buffer_(size < bufferSize ? static_cast<size_t>(size) + 1 : bufferSize),
      packedLeft_(packedLength),
      size_(size),
      afterTheEnd_(afterTheEnd)
{
    if (inflateInit2(stream_.get(), 15) != Z_OK) throw UESFile::UESF_COMPRESSION;
    if (inflateValidate(stream_.get(), 0) != Z_OK) {  // zlib still reads the trailer, Put compares it
        inflateEnd(stream_.get());
        throw UESFile::UESF_COMPRESSION;
    }
}

Inflater::~Inflater() { inflateEnd(stream_.get()); }

void Inflater::Put(std::span<const uint8_t> piece, const Output& output)
{
    z_stream& stream = *stream_;
    const auto streamBytes = static_cast<size_t>(std::min<uint64_t>(packedLeft_, piece.size()));
    packedLeft_ -= streamBytes;
    stream.next_in = const_cast<Bytef*>(piece.data());
    stream.avail_in = static_cast<uInt>(streamBytes);
    // Inflate may hold output back when the buffer fills: call it again
    // until it has taken all input and has room to spare.
    do {
        stream.next_out = buffer_.data();
        stream.avail_out = static_cast<uInt>(buffer_.size());
        const Bytef* const from = stream.next_in;
        const int result = inflate(&stream, Z_NO_FLUSH);
        const auto taken = static_cast<size_t>(stream.next_in - from);
        for (const Bytef* byte = stream.next_in - std::min<size_t>(taken, 4); byte != stream.next_in; ++byte)
            lastInput_ = lastInput_ << 8 | *byte;
        if (result == Z_BUF_ERROR && stream.avail_in == 0) break;  // wants more input
        if (result != Z_OK && result != Z_STREAM_END) throw UESFile::UESF_COMPRESSION;
        const size_t produced = buffer_.size() - stream.avail_out;
        if (produced > size_ - written_) throw UESFile::UESF_COMPRESSION;
        const std::span<const uint8_t> out(buffer_.data(), produced);
        adler_ = Adler32(adler_, out);
        // The stream ends with the trailer, so the last 4 bytes taken are it.
        if (result == Z_STREAM_END && adler_ != lastInput_) throw UESFile::UESF_COMPRESSION;
        output(out);
        written_ += produced;
        ended_ = result == Z_STREAM_END;
    } while (!ended_ && (stream.avail_in > 0 || stream.avail_out == 0));
    if (ended_ && stream.avail_in > 0) bytesAfterTheEnd_ = true;
}

void Inflater::Finish() const
{
    if (!ended_ || written_ != size_) throw UESFile::UESF_COMPRESSION;
    if (afterTheEnd_ == AfterTheEnd::kRefused && (bytesAfterTheEnd_ || packedLeft_ != 0))
        throw UESFile::UESF_COMPRESSION;
}

}  // namespace qxv::container
