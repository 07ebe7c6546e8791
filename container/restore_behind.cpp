#include "container/restore_behind.h"

#include "container/output_tree.h"

namespace qxv::container {
namespace {

// More threads only queue up on the file system's locks: on 2 cores, 3
// restored a tree of small files a third slower than 2.
constexpr unsigned kMostAtOnce = 2;

}  // namespace

RestoreBehind::RestoreBehind(pipeline::Workers& workers)
    : files_(workers, {.bytes = kMaxWaitingBytes, .atOnce = kMostAtOnce},
             [this](File& file, uint64_t order) { RestoreNow(file, order); })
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
    pending_.Insert(file.folderId, file.name);
    const size_t size = file.bytes.size();
    files_.Put(std::move(file), size);
}

bool RestoreBehind::Pending(uint64_t folderId, const std::u16string& name) const
{
    return pending_.Contains(folderId, name);
}

void RestoreBehind::Drain()
{
    pending_.Clear();
    if (const auto failure = files_.WaitUntilDone()) std::rethrow_exception(failure.error);
}

std::exception_ptr RestoreBehind::WaitForEarlierFailure() { return files_.WaitUntilDone().error; }

void RestoreBehind::RestoreNow(File& file, uint64_t order)
{
    if (files_.FailedBefore(order)) return;
    OutputFile out(*file.folder, platform::FolderEntry{}, file.path, file.bytes.size(), nullptr);
    out.Write(file.bytes);
    // A file before this one failed meanwhile: this one would not have been made.
    if (files_.FailedBefore(order)) return;
    out.Commit(file.name, file.record);
    spare_.Keep(std::move(file.bytes));
}

}  // namespace qxv::container
