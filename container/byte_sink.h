#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qxv::container {

// Where a reader restores one file's bytes. Opening the output and streaming
// bytes into it are separate steps: the sink is whatever the opening made.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void Write(std::span<const uint8_t> bytes) = 0;
    // Memory to fill with the next bytes and hand back through WritePiece: a
    // sink that keeps pieces then takes them without a copy. Empty when this
    // sink has no use for one.
    virtual std::vector<uint8_t> SparePiece() { return {}; }
    virtual void WritePiece(std::vector<uint8_t>&& piece) { Write(piece); }
    // Whether bytes handed on are still being written on another thread:
    // meanwhile the reader may open what comes next.
    virtual bool Writing() { return false; }
};

// A sink that keeps the bytes in memory.
class MemorySink : public ByteSink {
public:
    explicit MemorySink(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    void Write(std::span<const uint8_t> bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

private:
    std::vector<uint8_t>& bytes_;
};

// A sink that keeps nothing: testing a container deciphers every entry into it.
class DiscardingSink : public ByteSink {
public:
    void Write(std::span<const uint8_t>) override {}
};

}  // namespace qxv::container
