#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/buffered_output.h"
#include "container/file_w.h"
#include "container/pipeline/workers.h"
#include "container/source_tree.h"
#include "container/temporary_output.h"

// What every engine's writer does around its own bytes: the sources listed
// with the target kept out of them, the container written behind the job to
// a temporary file that takes the target's name only when whole, the order
// failures are reported in, and the progress of files read ahead. An engine
// only encodes its entries and their bytes.
namespace qxv::container {

class EncryptDriver {
public:
    // The inputs and everything in their folders. An old container at the
    // target may lie inside a folder being stored: it is left out. An input
    // that is the target itself would be left out and then replaced by a
    // container without it: it is refused (kErrorSharingViolation), as its open container would be.
    static SourceTree ListSources(const std::vector<std::u16string>& inputs, const std::u16string& containerPath,
                                  pipeline::Workers& workers);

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
    // meanwhile.
    template <class Steps>
    void WriteAndCommit(pipeline::Workers& workers, Steps&& steps)
    {
        BufferedOutput out(*file_, workers);
        out.Behind().ReportingEarlierFailures([&] { steps(out); });
        output_->Commit();
    }

    // A failed job's temporary file goes before anyone hears of the failure.
    void DiscardOutput() noexcept { output_.reset(); }

private:
    std::unique_ptr<TemporaryOutput> output_;
    MFCEx::CFileW* file_ = nullptr;
};

}  // namespace qxv::container
