#include "container/restore_behind.h"

#include <utility>

#include "container/output_tree.h"

namespace qxv::container {
namespace {

// More threads only queue up on the file system's locks: on 2 cores, 3
// restored a tree of small files a third slower than 2.
constexpr unsigned kMostAtOnce = 2;

}  // namespace

RestoreBehind::RestoreBehind(pipeline::Workers& workers)
    : files_(workers, {.bytes = kMaxWaitingBytes, .atOnce = kMostAtOnce},
             [this](Batch& batch, uint64_t order) { RestoreNow(batch, order); })
{
}

std::vector<uint8_t> RestoreBehind::TakeSpare()
{
    std::vector<uint8_t> bytes = spare_.Take();
    bytes.clear();
    return bytes;
}

void RestoreBehind::Restore(File&& file)
{
    // A name is pending until the next wait for every file: one now and then
    // keeps the names few, where a fresh tree would otherwise never wait.
    if (pending_.Size() >= kMostPendingNames) Drain();
    pending_.Insert(file.folderId, file.name);
    // What waits is bounded by all it holds: a small file's place, name and
    // path outweigh its bytes, and counted alone let tens of thousands wait.
    gatheringBytes_ += sizeof(File) + (file.name.size() + file.path.size()) * sizeof(char16_t) + file.bytes.size();
    gathering_.push_back(std::move(file));
    if (gathering_.size() >= kBatchFiles || gatheringBytes_ >= kBatchBytes) HandOnBatch();
}

void RestoreBehind::HandOnBatch()
{
    if (gathering_.empty()) return;
    const size_t bytes = std::exchange(gatheringBytes_, 0);
    files_.Put(std::exchange(gathering_, {}), bytes);
}

bool RestoreBehind::Pending(uint64_t folderId, const std::u16string& name) const
{
    return pending_.Contains(folderId, name);
}

void RestoreBehind::Drain()
{
    HandOnBatch();
    pending_.Clear();
    if (const auto failure = files_.WaitUntilDone()) std::rethrow_exception(failure.error);
}

std::exception_ptr RestoreBehind::WaitForEarlierFailure()
{
    try {
        HandOnBatch();
    } catch (...) {
        // An earlier failure: the wait gives it.
    }
    gathering_.clear();
    gatheringBytes_ = 0;
    return files_.WaitUntilDone().error;
}

void RestoreBehind::RestoreNow(Batch& batch, uint64_t order)
{
    // In order: a file that fails stops the batch, and those after it are not made.
    for (File& file : batch) {
        if (files_.FailedBefore(order)) return;
        OutputFile out(*file.folder, platform::FolderEntry{}, file.path, file.bytes.size(), nullptr);
        out.Write(file.bytes);
        // A file before this one failed meanwhile: this one would not have been made.
        if (files_.FailedBefore(order)) return;
        out.Commit(file.name, file.record, file.mode);
        spare_.Keep(std::move(file.bytes));
    }
}

}  // namespace qxv::container
