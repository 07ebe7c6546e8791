#include "container/parallel_deflater.h"

#include <zlib.h>

#include <algorithm>

#include "container/adler32.h"
#include "container/engine_failures.h"

namespace qxv::container {
namespace {

constexpr size_t kDictionarySize = 32 * 1024;
// What deflateInit2 writes for a 32 KiB window at the default level.
constexpr uint8_t kHeader[] = {0x78, 0x9C};

// Raw deflate at the Deflater's settings: the header and check are written once for the whole stream.
bool InitRaw(z_stream& stream)
{
    return deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

}  // namespace

class ParallelDeflater::RawStream {
public:
    RawStream()
    {
        if (!InitRaw(stream_)) throw UESFile::UESF_COMPRESSION;
    }
    ~RawStream() { deflateEnd(&stream_); }
    RawStream(const RawStream&) = delete;
    RawStream& operator=(const RawStream&) = delete;
    z_stream& Stream() { return stream_; }

private:
    z_stream stream_{};
};

struct ParallelDeflater::Job {
    std::vector<uint8_t> input;  // the dictionary, then the block
    size_t dictionary = 0;
    size_t blockLength = 0;
    bool last = false;
    std::vector<uint8_t> output;
    uLong check = 0;  // Adler-32 of the block alone

    void Compress(z_stream& stream)
    {
        const Bytef* block = input.data() + dictionary;
        const auto length = static_cast<uInt>(blockLength);
        check = Adler32(1, std::span<const uint8_t>(block, length));
        if (deflateReset(&stream) != Z_OK ||
            (dictionary && deflateSetDictionary(&stream, input.data(), static_cast<uInt>(dictionary)) != Z_OK))
            throw UESFile::UESF_COMPRESSION;
        // Not the last: a sync flush ends on a byte boundary, so the next block's bits follow on.
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        stream.next_in = const_cast<Bytef*>(block);
        stream.avail_in = length;
        output.resize(deflateBound(&stream, length) + 16);
        size_t produced = 0;
        for (;;) {
            stream.next_out = output.data() + produced;
            stream.avail_out = static_cast<uInt>(output.size() - produced);
            const int result = deflate(&stream, flush);
            produced = output.size() - stream.avail_out;
            if (result == Z_STREAM_END || (result == Z_OK && !last && stream.avail_out != 0)) break;
            if (result != Z_OK && result != Z_BUF_ERROR) throw UESFile::UESF_COMPRESSION;
            if (stream.avail_out == 0) output.resize(output.size() * 2);
        }
        output.resize(produced);
        input = {};  // the memory goes back while the job waits its turn
    }
};

ParallelDeflater::ParallelDeflater(size_t bufferSize, pipeline::Workers& workers)
    // Bounded memory: at most two blocks a thread are held at once.
    : mostInFlight_(2 * (size_t{workers.Count()} + 1)),
      buffer_(bufferSize),
      streams_(workers.Count() + 1),
      jobs_(workers, {.atOnce = workers.Count() + 1}, [this](std::unique_ptr<Job>& job, uint64_t) {
          Compress(*job, streams_);
          return std::move(job);
      })
{
    block_.reserve(kBlockSize);
}

ParallelDeflater::~ParallelDeflater() = default;

void ParallelDeflater::Compress(Job& job, pipeline::Spares<std::unique_ptr<RawStream>>& streams)
{
    std::unique_ptr<RawStream> stream = streams.Take().value_or(nullptr);
    if (!stream) stream = std::make_unique<RawStream>();
    job.Compress(stream->Stream());
    streams.Keep(std::move(stream));
}

void ParallelDeflater::Put(std::span<const uint8_t> input, bool finish, const Emit& emit)
{
    while (!input.empty()) {
        // A full block goes only when more follows, so an input of exactly one block stays one stream.
        if (block_.size() == kBlockSize) Submit(false, emit);
        const size_t take = std::min(input.size(), kBlockSize - block_.size());
        block_.insert(block_.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(take));
        input = input.subspan(take);
    }
    if (!finish) return;
    Submit(true, emit);
    while (!inFlight_.empty()) WriteOldest(emit);
    const uint8_t trailer[] = {static_cast<uint8_t>(check_ >> 24), static_cast<uint8_t>(check_ >> 16),
                               static_cast<uint8_t>(check_ >> 8), static_cast<uint8_t>(check_)};
    Append(trailer, emit);
    emit(buffer_, used_);
    // The next Put starts the next stream.
    used_ = 0;
    started_ = false;
    check_ = 1;
    dictionary_.clear();
}

void ParallelDeflater::Submit(bool last, const Emit& emit)
{
    auto job = std::make_unique<Job>();
    job->last = last;
    job->dictionary = dictionary_.size();
    job->blockLength = block_.size();
    job->input.reserve(dictionary_.size() + block_.size());
    job->input.insert(job->input.end(), dictionary_.begin(), dictionary_.end());
    job->input.insert(job->input.end(), block_.begin(), block_.end());
    const size_t keep = std::min(kDictionarySize, job->input.size());
    dictionary_.assign(job->input.end() - static_cast<std::ptrdiff_t>(keep), job->input.end());
    block_.clear();

    // Without workers, or a whole input in one block: compressed here.
    if (!jobs_.Threaded() || (last && inFlight_.empty())) {
        Compress(*job, streams_);
        WriteJob(*job, emit);
        return;
    }
    while (inFlight_.size() >= mostInFlight_) WriteOldest(emit);
    inFlight_.push_back(jobs_.Put(std::move(job), 0));
}

void ParallelDeflater::WriteOldest(const Emit& emit)
{
    const std::unique_ptr<Job> job = jobs_.Take(inFlight_.front());
    inFlight_.pop_front();
    WriteJob(*job, emit);
}

void ParallelDeflater::WriteJob(const Job& job, const Emit& emit)
{
    if (!started_) {
        Append(kHeader, emit);
        started_ = true;
    }
    Append(job.output, emit);
    check_ = adler32_combine(check_, job.check, static_cast<z_off_t>(job.blockLength));
}

void ParallelDeflater::Append(std::span<const uint8_t> bytes, const Emit& emit)
{
    while (!bytes.empty()) {
        // A full buffer goes only when more follows, so the last piece is never empty.
        if (used_ == buffer_.size()) {
            emit(buffer_, used_);
            used_ = 0;
        }
        const size_t take = std::min(bytes.size(), buffer_.size() - used_);
        std::copy_n(bytes.begin(), take, buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
        used_ += take;
        bytes = bytes.subspan(take);
    }
}

}  // namespace qxv::container
