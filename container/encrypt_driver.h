#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/buffered_output.h"
#include "container/file_w.h"
#include "container/job_warning.h"
#include "container/notifications.h"
#include "container/pipeline/workers.h"
#include "container/source_prefetch.h"
#include "container/source_tree.h"
#include "container/temporary_output.h"

// What every engine's writer does around its own bytes: the sources listed
// with the target kept out of them, the container written behind the job to
// a temporary file that takes the target's name only when whole, the order
// failures are reported in, the progress of files read ahead, what the job
// warns of, and its end. An engine only encodes its entries and their bytes.
namespace qxv::container {

class EncryptDriver {
public:
    // The notifier is the writer's and outlives this.
    explicit EncryptDriver(Notifier& notifier) : notifier_(notifier) {}
    EncryptDriver(const EncryptDriver&) = delete;
    EncryptDriver& operator=(const EncryptDriver&) = delete;

    // The inputs and everything in their folders. An old container at the
    // target may lie inside a folder being stored: it is left out. An input
    // that is the target itself would be left out and then replaced by a
    // container without it: it is refused (kErrorSharingViolation), as its open container would be.
    // What the listing left out starts the job's warnings.
    SourceTree ListSources(const std::vector<std::u16string>& inputs, const std::u16string& containerPath,
                           pipeline::Workers& workers, SourceNames names = {});

    // What the job left out or cut, in the order met.
    const JobWarnings& Warnings() const { return warnings_; }
    // An item the format cannot hold, left out.
    void NoteLeftOut(const std::u16string& path, WarningReason reason) { warnings_.push_back({path, reason}); }
    // What reading a file's bytes noted (it grew, or was swapped for a link).
    void NoteRead(const std::u16string& path, const std::optional<WarningReason>& note)
    {
        if (note) warnings_.push_back({path, *note});
    }
    // An item of the sources stored without reading it: a folder, or a file
    // listed empty. Such a file that has grown since is stored empty all the
    // same, and the job says so.
    void NoteUnread(SourcePrefetcher& sources, size_t index, const SourceItem& item, const std::u16string& path)
    {
        if (!item.isFolder && sources.GrewSinceListedEmpty(index, path))
            warnings_.push_back({path, WarningReason::kGrewWhileRead});
    }

    // The progress a file read (and enciphered) ahead whole would have sent
    // had it been read here: report(count) for each piece of pieceSize bytes
    // of its length, the last one shorter.
    template <class Report>
    static void ReplayProgress(uint64_t length, size_t pieceSize, Report report)
    {
        for (uint64_t done = 0; done < length; done += pieceSize)
            report(static_cast<size_t>(std::min<uint64_t>(pieceSize, length - done)));
    }

    // The unnamed file the container is written to, in the target's folder.
    MFCEx::CFileW& CreateOutput(const std::u16string& containerPath);

    // Runs steps(out) with the output behind a buffer written on the job's
    // workers, then puts the container in place. A write that failed behind
    // the job is the failure to report, even when the job met another one
    // meanwhile. Once the container is on the disk, and before it takes its
    // name, the job's byte count (progress, the writer's payload) as it
    // stands asks once more whether to go on: a cancel that came while the
    // last bytes were written and made durable is still obeyed.
    template <class Progress, class Steps>
    void WriteAndCommit(pipeline::Workers& workers, Progress& progress, Steps&& steps)
    {
        BufferedOutput out(*file_, workers);
        out.Behind().ReportingEarlierFailures([&] { steps(out); });
        output_->Commit([&] {
            progress.itemName = nullptr;  // the steps' item names are gone with them
            notifier_.Progress(kNotifyJobBytes, &progress);
        });
    }

    // The end message, naming the container in the writer's width. A failed
    // job's temporary file goes before anyone hears of the failure.
    template <typename Char>
    void SendEnd(bool success, const Char* containerPath) noexcept
    {
        if (!success) output_.reset();
        notifier_.EndQuietly(kNotifyEncryptEnd, success, containerPath);
    }

private:
    Notifier& notifier_;
    JobWarnings warnings_;
    std::unique_ptr<TemporaryOutput> output_;
    MFCEx::CFileW* file_ = nullptr;
};

// A tree's items for its SourcePrefetcher, by their places in the tree.
inline SourcePrefetcher::ListedOf ListingOfTree(const SourceTree& tree)
{
    return [&tree](size_t index) {
        const SourceItem& item = tree.Items()[index];
        return SourcePrefetcher::Listed{item.Size(), item.throughLink};
    };
}

}  // namespace qxv::container
