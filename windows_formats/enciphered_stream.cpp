/*
 * Moves enciphered streams between containers and plain bytes, piece by piece. EncipheredInput
 * reads a stored stream by offset and deciphers it in order, and RestoreStoredStream and
 * RequireZeroTail drain it and check that everything after the last plain byte is zero.
 * EncipheringBuffer and StoreSourceStream encipher outgoing data, and EncipheringAhead lets
 * read-ahead threads encipher whole small files in batches, each from its own IV.
 */
#include "windows_formats/enciphered_stream.h"

#include <algorithm>
#include <array>
#include <memory>

#include "container/engine_failures.h"
#include "windows_formats/container_framing.h"

namespace qxv::container {

EncipheredInput::EncipheredInput(MFCEx::CFileW& file, uint64_t offset, uint64_t storedLength, crypto::UCryptor& cryptor)
    : file_(&file), cipher_(cryptor), offset_(offset), remaining_(storedLength)
{
}

EncipheredInput::EncipheredInput(ReadWindow& window, uint64_t offset, uint64_t storedLength, crypto::UCryptor& cryptor)
    : window_(&window), cipher_(cryptor), offset_(offset), remaining_(storedLength)
{
}

std::span<uint8_t> EncipheredInput::Next(std::span<uint8_t> buffer)
{
    // Both remaining_ and the buffer are whole blocks, so the shorter last piece is whole blocks
    // too.
    const auto length = static_cast<size_t>(std::min<uint64_t>(remaining_, buffer.size()));
    if (length == 0) return {};
    std::span<uint8_t> piece = buffer.first(length);
    if (window_) window_->ReadExactlyAt(offset_, piece);
    else file_->ReadExactlyAt(offset_, piece.data(), piece.size());
    cipher_.Decipher(piece);
    offset_ += length;
    remaining_ -= length;
    return piece;
}

void RequireZeroPadding(std::span<const uint8_t> padding)
{
    if (std::any_of(padding.begin(), padding.end(), [](uint8_t b) { return b != 0; })) throw UESFile::UESF_FORMAT;
}

void RestoreStoredStream(EncipheredInput& stored, uint64_t size, std::span<uint8_t> buffer, ByteSink& sink,
                         const std::function<void(size_t)>& wrote)
{
    uint64_t remaining = size;
    for (;;) {
        // A spare piece from the sink is filled and handed back whole; without one, buffer is
        // filled and written from.
        std::vector<uint8_t> piece = sink.SparePiece();
        const std::span<uint8_t> into = piece.empty() ? buffer : std::span(piece);
        // buffer's length is whole blocks, and so is any multiple of it.
        const std::span<uint8_t> got = stored.Next(into.first(into.size() - into.size() % buffer.size()));
        if (got.empty()) return;
        const auto keep = static_cast<size_t>(std::min<uint64_t>(remaining, got.size()));
        // Example: size 100 stored in 112 bytes (16-byte blocks): the piece holding byte 100 keeps
        // up to it and checks the rest as padding. After remaining reaches 0, any further piece is
        // all padding, keep is 0 and wrote hears 0.
        RequireZeroPadding(got.subspan(keep));  // a changed last block shows here
        if (piece.empty()) {
            sink.Write(got.first(keep));
        } else {
            piece.resize(keep);
            sink.WritePiece(std::move(piece));
        }
        remaining -= keep;
        wrote(keep);
    }
}

void StoreSourceStream(SourcePieceReader& source, crypto::CbcStream& cipher, size_t pieceSize, BufferedOutput& out,
                       const std::function<void(size_t read, size_t stored)>& stored)
{
    while (source.Remaining() > 0) {
        std::vector<uint8_t> piece = source.NextPiece();
        const size_t read = piece.size();
        piece.resize(pieceSize);  // room for the padding; the same size as before, so nothing is allocated
        // EncipherPadded returns the stored bytes, the read bytes plus any padding, and the piece
        // shrinks to that length before it is handed to out.
        piece.resize(cipher.EncipherPadded(piece, read).size());
        const size_t length = piece.size();
        out.Hand(std::move(piece));
        stored(read, length);
    }
}

void RequireZeroTail(EncipheredInput& input, uint64_t length, std::span<uint8_t> buffer)
{
    uint64_t position = 0;
    // Example: length 100 with 64-byte pieces: the piece covering bytes 0 to 64 is not checked,
    // and the one covering 64 to 128 is checked from its byte 36.
    for (auto piece = input.Next(buffer); !piece.empty(); piece = input.Next(buffer)) {
        const uint64_t end = position + piece.size();
        if (end > length) RequireZeroPadding(piece.subspan(static_cast<size_t>(std::max(position, length) - position)));
        position = end;
    }
}

EncipheringBuffer::EncipheringBuffer(crypto::UCryptor& cryptor, size_t chunkSize, Emit emit)
    : cipher_(cryptor), chunkSize_(chunkSize), emit_(std::move(emit))
{
    // The extra 4096 bytes give room to append past a full chunk before Drain without
    // reallocating.
    pending_.reserve(chunkSize_ + 4096);
}

void EncipheringBuffer::EmitFront(size_t length)
{
    const std::span<uint8_t> front(pending_.data(), length);
    cipher_.Encipher(front);
    emit_(front);
    // The front is enciphered in place and then erased, so pending_ holds only plain bytes not yet
    // handed on.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
}

void EncipheringBuffer::Drain()
{
    while (pending_.size() >= chunkSize_) EmitFront(chunkSize_);
}

void EncipheringBuffer::Finish()
{
    Drain();
    // A stream whose length is a whole number of chunks has nothing left here and gets no padding
    // block.
    if (pending_.empty()) return;
    const size_t length = pending_.size();
    pending_.resize(pending_.size() + chunkSize_);  // room for the padding
    const std::span<const uint8_t> last = cipher_.EncipherPadded(pending_, length);
    emit_(last);
    pending_.clear();
}

SourcePrefetcher::Options EncipheringAhead(MakeKeyedCryptor makeKeyed, StreamIdOf streamIdOf)
{
    SourcePrefetcher::Options options;
    options.maxFileSize = 1u << 20;
    options.maxBufferedBytes = 16u << 20;
    options.transformGrowth = crypto::kMaxBlockLength;  // the padding
    options.transformOfEachReader = [makeKeyed = std::move(makeKeyed), streamIdOf = std::move(streamIdOf)] {
        // One cryptor per reader, keyed once; the shared_ptr lets copies of the returned transform
        // share it.
        auto cryptor = std::make_shared<crypto::UCryptor>();
        makeKeyed(*cryptor);
        return [cryptor, streamIdOf, streams = std::vector<crypto::ChainedStream>(),
                chains = std::vector<std::array<uint8_t, crypto::kMaxBlockLength>>()](
                   std::span<const PrefetchOptions::Content> batch) mutable {
            // Each file a CBC stream of its own from its IV, zero-padded to a
            // block; the cipher may work on them at once.
            const auto block = static_cast<size_t>(cryptor->Cipher()->BlockLength());
            // streams and chains live inside the transform and are reused from one batch to the
            // next.
            streams.clear();
            chains.resize(batch.size());  // before the streams point into it
            for (size_t i = 0; i < batch.size(); ++i) {
                std::vector<uint8_t>& bytes = *batch[i].bytes;
                // The resize appends zeros: 1000 bytes with 16-byte blocks become 1008, and an
                // empty file stays at zero blocks.
                bytes.resize((bytes.size() + block - 1) / block * block);  // zeros
                chains[i] = StreamIv(streamIdOf(batch[i].index));
                streams.push_back({bytes.data(), bytes.data(), bytes.size() / block, chains[i].data()});
            }
            cryptor->Cipher()->EncryptChainedStreams(streams);
        };
    };
    return options;
}

}  // namespace qxv::container
