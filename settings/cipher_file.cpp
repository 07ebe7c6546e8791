/*
 * Presents an encrypted file as a plain byte stream with its own position, and every read and
 * write decrypts or encrypts whole cipher blocks at block-aligned offsets. The logical length is
 * not stored. GetLength derives it from the decrypted last block, whose first zero byte marks the
 * end, and Read, Write and end-relative Seek all depend on that. Failures of the underlying file
 * become CipherFileException of kind File, and malformed contents become kind Format.
 */
#include "settings/cipher_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace qxv::settings {

namespace {

// RoundDown(37, 16) = 32; block must be nonzero, which the constructor ensures for blockLength_.
uint64_t RoundDown(uint64_t value, uint64_t block) { return value - value % block; }

}  // namespace

CipherFile::CipherFile(crypto::UCryptor cryptor)
    : cryptor_(std::move(cryptor)),
      blockLength_(cryptor_.Cipher() ? static_cast<size_t>(cryptor_.Cipher()->BlockLength()) : 0)
{
    if (blockLength_ == 0) throw crypto::EDE_KEY_SETUP_FAILED;
}

void CipherFile::ThrowLastError()
{
    throw CipherFileException{CipherFileException::Kind::File, platform::GetLastError()};
}

void CipherFile::Open(const std::u16string& path, const platform::FileOpenOptions& options)
{
    file_ = platform::OpenFile(path, options);
    if (!file_) ThrowLastError();
    position_ = 0;
}

void CipherFile::Close()
{
    if (file_ && !file_.Close()) ThrowLastError();
}

uint64_t CipherFile::PhysicalLength()
{
    uint64_t length = 0;
    if (!file_.GetLength(length)) ThrowLastError();
    return length;
}

void CipherFile::SetLength(uint64_t length)
{
    // Rejects lengths for which adding blockLength_ - 1 below would overflow.
    if (length > std::numeric_limits<uint64_t>::max() - blockLength_) {
        throw CipherFileException{CipherFileException::Kind::File, platform::kErrorInvalidParameter};
    }
    // Rounds up to a whole block: block 16 and length 20 give RoundDown(35, 16) = 32.
    if (!file_.SetLength(RoundDown(length + blockLength_ - 1, blockLength_))) ThrowLastError();
}

uint64_t CipherFile::Seek(int64_t offset, int origin)
{
    // Origin 0 is the start, 1 the current position, and any other value the logical end.
    const uint64_t base = origin == 0 ? 0 : origin == 1 ? position_ : GetLength();
    // Compares the offset's magnitude without negating it directly, which would overflow for the
    // smallest int64_t: offset -5 from base 3 gives 4 + 1 = 5 > 3 and throws. No upper bound
    // applies, so seeking past the end is allowed.
    if (offset < 0 && static_cast<uint64_t>(-(offset + 1)) + 1 > base) {
        throw CipherFileException{CipherFileException::Kind::File, platform::kErrorNegativeSeek};
    }
    position_ = base + static_cast<uint64_t>(offset);
    return position_;
}

void CipherFile::ReadBlocks(uint64_t offset, uint8_t* buffer, size_t length)
{
    uint64_t ignored = 0;
    size_t done = 0;
    if (!file_.Seek(static_cast<int64_t>(offset), 0, ignored) || !file_.Read(buffer, length, done)) {
        ThrowLastError();
    }
    // Only a file cut off while we hold it can come up short here.
    if (done != length) throw CipherFileException{CipherFileException::Kind::Format, platform::kErrorSuccess};
    cryptor_.Decrypt(buffer, buffer, length, true);
}

uint64_t CipherFile::GetLength()
{
    const uint64_t physical = PhysicalLength();
    // An empty file has no last block to decrypt.
    if (physical == 0) return 0;
    if (physical % blockLength_ != 0) {
        throw CipherFileException{CipherFileException::Kind::Format, platform::kErrorSuccess};
    }
    uint8_t last[crypto::kMaxBlockLength];
    ReadBlocks(physical - blockLength_, last, blockLength_);
    const uint8_t* zero = std::find(last, last + blockLength_, uint8_t{0});
    // Block 16, physical 48 and a first zero at index 5 of the decrypted last block give 32 + 5 =
    // 37; with no zero, find returns the end and the length is the full 48.
    return physical - blockLength_ + static_cast<uint64_t>(zero - last);
}

size_t CipherFile::Read(void* buffer, size_t count)
{
    const uint64_t logical = GetLength();
    if (position_ >= logical || count == 0) return 0;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, logical - position_));
    const uint64_t start = RoundDown(position_, blockLength_);
    const size_t lead = static_cast<size_t>(position_ - start);
    // Block 16, position 20, count 30 and logical 60 give start 16, lead 4 and covered RoundDown(4
    // + 30 + 15, 16) = 48, so bytes 16 to 64 are read and 30 bytes from offset 4 are copied.
    const size_t covered = static_cast<size_t>(RoundDown(lead + wanted + blockLength_ - 1, blockLength_));
    std::vector<uint8_t> blocks(covered);
    ReadBlocks(start, blocks.data(), covered);
    std::memcpy(buffer, blocks.data() + lead, wanted);
    position_ += wanted;
    return wanted;
}

void CipherFile::Write(const void* data, size_t count)
{
    if (count == 0) return;
    const uint64_t start = RoundDown(position_, blockLength_);
    const size_t lead = static_cast<size_t>(position_ - start);
    // Block 16, position 20 and count 10 give start 16, lead 4 and covered RoundDown(29, 16) = 16:
    // one block holding 4 kept bytes, 10 new bytes and 2 zeros.
    const size_t covered = static_cast<size_t>(RoundDown(lead + count + blockLength_ - 1, blockLength_));
    std::vector<uint8_t> blocks(covered, 0);
    // Keep the bytes before the position when it falls inside a block that is there.
    if (lead != 0 && PhysicalLength() >= start + blockLength_) {
        ReadBlocks(start, blocks.data(), blockLength_);
        // Bytes from the position onward in the kept block are cleared, so the zeros that follow
        // the written data mark the logical end when this block is the last one.
        std::fill(blocks.begin() + static_cast<std::ptrdiff_t>(lead),
                  blocks.begin() + static_cast<std::ptrdiff_t>(blockLength_), uint8_t{0});
    }
    std::memcpy(blocks.data() + lead, data, count);
    cryptor_.Encrypt(blocks.data(), blocks.data(), covered, true);
    uint64_t ignored = 0;
    if (!file_.Seek(static_cast<int64_t>(start), 0, ignored) || !file_.Write(blocks.data(), covered)) {
        ThrowLastError();
    }
    // position_ advances by the logical bytes written, not to the end of the padded blocks.
    position_ += count;
}

}  // namespace qxv::settings
