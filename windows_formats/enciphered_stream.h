#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "container/buffered_output.h"
#include "container/byte_sink.h"
#include "container/file_w.h"
#include "container/read_window.h"
#include "container/source_prefetch.h"
#include "crypto/cbc_stream.h"

namespace qxv::container {

// Reads one enciphered stream of whole blocks from a container and deciphers
// it piece by piece.
class EncipheredInput {
public:
    // Reads from the stream's offset on, without moving the file's position;
    // storedLength is a whole number of blocks.
    EncipheredInput(MFCEx::CFileW& file, uint64_t offset, uint64_t storedLength, crypto::UCryptor& cryptor);
    // The same through window, which belongs to the same file.
    EncipheredInput(ReadWindow& window, uint64_t offset, uint64_t storedLength, crypto::UCryptor& cryptor);

    // The next deciphered piece in buffer (whose length is whole blocks), at
    // most buffer.size() bytes; empty once the stream is read.
    std::span<uint8_t> Next(std::span<uint8_t> buffer);
    uint64_t Remaining() const { return remaining_; }

private:
    MFCEx::CFileW* file_ = nullptr;
    ReadWindow* window_ = nullptr;
    crypto::CbcStream cipher_;
    uint64_t offset_;
    uint64_t remaining_;
};

// Writers fill a stream's last block with zeros after its last byte; any
// other padding means that block was changed. Throws UESF_FORMAT.
void RequireZeroPadding(std::span<const uint8_t> padding);

// Restores a stored file of size bytes: deciphers its stream into sink piece
// by piece, straight into the sink's own pieces where it keeps them, and
// checks the zero padding after the last byte. wrote hears each piece's
// length. buffer (whole blocks) serves a sink that keeps no pieces.
void RestoreStoredStream(EncipheredInput& stored, uint64_t size, std::span<uint8_t> buffer, ByteSink& sink,
                         const std::function<void(size_t)>& wrote);

// Reads the rest of the stream and checks that everything from plain byte
// `length` on (counted from the stream's start) is zero padding.
void RequireZeroTail(EncipheredInput& input, uint64_t length, std::span<uint8_t> buffer);

// Enciphers a stream that is built up in pieces of any length, such as a
// directory of encoded entries: whole chunks are enciphered and handed on as
// they fill, and the tail is zero-padded to a block at the end.
class EncipheringBuffer {
public:
    using Emit = std::function<void(std::span<const uint8_t>)>;

    // chunkSize: a whole number of blocks.
    EncipheringBuffer(crypto::UCryptor& cryptor, size_t chunkSize, Emit emit);

    // Plain bytes are appended here; Drain hands on the whole chunks among them.
    std::vector<uint8_t>& Pending() { return pending_; }
    void Drain();
    // Pads what is left to a block and hands it on.
    void Finish();

private:
    void EmitFront(size_t length);

    crypto::CbcStream cipher_;
    size_t chunkSize_;
    Emit emit_;
    std::vector<uint8_t> pending_;
};

// Stores the rest of a source read in place as one enciphered stream,
// zero-padded to a block: each piece (pieceSize bytes, whole blocks, as the
// source reads them) comes in one of out's spare pieces, is enciphered there
// and handed on without a copy. stored hears each piece's length as read and
// as stored.
void StoreSourceStream(SourcePieceReader& source, crypto::CbcStream& cipher, size_t pieceSize, BufferedOutput& out,
                       const std::function<void(size_t read, size_t stored)>& stored);

// Makes a CBC cryptor keyed with a job's data key; called once on each reading thread.
using MakeKeyedCryptor = std::function<void(crypto::UCryptor& cryptor)>;

// Read-ahead that also enciphers each file as a stream of its own, zero-padded
// to a block, on the reading threads: files up to 1 MiB are enciphered on
// several cores at once while the job writes the earlier ones. Larger ones
// are read in place: a fresh buffer for each costs more than it saves.
// Source i's stream starts from the IV of streamIdOf(i) (SetStreamId); each
// reader expands the key once, not once a file, and enciphers the few files
// it read together (the AES instructions encipher four streams in step
// nearly as fast as one).
using StreamIdOf = std::function<uint64_t(size_t index)>;  // asked on any thread
SourcePrefetcher::Options EncipheringAhead(MakeKeyedCryptor makeKeyed, StreamIdOf streamIdOf);

}  // namespace qxv::container
