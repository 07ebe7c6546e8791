#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

struct z_stream_s;

namespace qxv::container {

// One stored zlib stream inflated under the reader's rules: only the
// stream's own bytes (its packed length, not the padding after it) go to
// inflate, never more output than the entry's size comes out, and the stream
// must end and give exactly that size. Every failure is thrown as
// UESFile::UESF_COMPRESSION. The stream's Adler-32 is checked here rather
// than by zlib, whose scalar loop cost a tenth of decrypting compressed data.
class Inflater {
public:
    using Output = std::function<void(std::span<const uint8_t>)>;
    // Bytes of the packed length after the zlib stream's end: the Windows
    // formats' readers never looked at them; a format that authenticates
    // every byte leaves none unexplained.
    enum class AfterTheEnd { kIgnored, kRefused };

    Inflater(uint64_t packedLength, uint64_t size, size_t bufferSize, AfterTheEnd afterTheEnd = AfterTheEnd::kIgnored);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates the next deciphered piece of the stored stream; output hears
    // after every inflate call what it produced, which may be nothing.
    void Put(std::span<const uint8_t> piece, const Output& output);
    bool Ended() const { return ended_; }
    // Throws unless the stream has ended with exactly the entry's size (and,
    // where refused, nothing after its end).
    void Finish() const;

private:
    std::unique_ptr<z_stream_s> stream_;
    std::vector<uint8_t> buffer_;
    uint64_t packedLeft_;
    uint64_t size_;
    uint64_t written_ = 0;
    uint32_t adler_ = 1;      // of the output so far
    uint32_t lastInput_ = 0;  // the last 4 bytes inflate took, big-endian: the trailer once it ends
    bool ended_ = false;
    AfterTheEnd afterTheEnd_;
    bool bytesAfterTheEnd_ = false;
};

}  // namespace qxv::container
