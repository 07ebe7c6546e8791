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

struct ParallelDeflater::Job {
    std::vector<uint8_t> input;  // the dictionary, then the block
    size_t dictionary = 0;
    size_t blockLength = 0;
    bool last = false;
    std::vector<uint8_t> output;
    uLong check = 0;  // Adler-32 of the block alone
    bool done = false;
    bool failed = false;

    void Compress(z_stream& stream) noexcept
    {
        const Bytef* block = input.data() + dictionary;
        const auto length = static_cast<uInt>(blockLength);
        check = Adler32(1, std::span<const uint8_t>(block, length));
        if (deflateReset(&stream) != Z_OK ||
            (dictionary && deflateSetDictionary(&stream, input.data(), static_cast<uInt>(dictionary)) != Z_OK)) {
            failed = true;
            return;
        }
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
            if (result != Z_OK && result != Z_BUF_ERROR) {
                failed = true;
                return;
            }
            if (stream.avail_out == 0) output.resize(output.size() * 2);
        }
        output.resize(produced);
        input = {};  // the memory goes back while the job waits its turn
    }
};

ParallelDeflater::ParallelDeflater(size_t bufferSize, unsigned threads)
    : threads_(std::max(1u, threads)), buffer_(bufferSize)
{
    block_.reserve(kBlockSize);
}

ParallelDeflater::~ParallelDeflater()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    if (inlineStream_) deflateEnd(inlineStream_.get());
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
    used_ = 0;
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

    // One thread, or a whole input in one block: no worker is worth starting.
    if (threads_ == 1 || (last && inFlight_.empty() && workers_.empty())) {
        if (!inlineStream_) {
            auto stream = std::make_unique<z_stream>();
            if (!InitRaw(*stream)) throw UESFile::UESF_COMPRESSION;
            inlineStream_ = std::move(stream);
        }
        job->Compress(*inlineStream_);
        job->done = true;
        inFlight_.push_back(std::move(job));
        WriteOldest(emit);
        return;
    }
    // Bounded memory: at most two blocks a thread are held at once.
    while (inFlight_.size() >= 2 * static_cast<size_t>(threads_)) WriteOldest(emit);
    if (workers_.empty()) StartWorkers();
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(job.get());
    }
    inFlight_.push_back(std::move(job));
    wake_.notify_one();
}

void ParallelDeflater::WriteOldest(const Emit& emit)
{
    Job& job = *inFlight_.front();
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return job.done; });
    }
    if (job.failed) throw UESFile::UESF_COMPRESSION;
    if (!started_) {
        Append(kHeader, emit);
        started_ = true;
    }
    Append(job.output, emit);
    check_ = adler32_combine(check_, job.check, static_cast<z_off_t>(job.blockLength));
    inFlight_.pop_front();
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

void ParallelDeflater::StartWorkers()
{
    for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { Work(); });
}

void ParallelDeflater::Work()
{
    z_stream stream{};
    const bool ready = InitRaw(stream);
    for (;;) {
        Job* job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
            if (stop_) break;
            job = waiting_.front();
            waiting_.pop_front();
        }
        if (ready) job->Compress(stream);
        else job->failed = true;
        {
            std::lock_guard lock(mutex_);
            job->done = true;
        }
        done_.notify_all();
    }
    if (ready) deflateEnd(&stream);
}

}  // namespace qxv::container
