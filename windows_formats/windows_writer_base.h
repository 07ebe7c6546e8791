#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container/encrypt_driver.h"
#include "container/engine_interface.h"
#include "container/source_prefetch.h"
#include "container/source_tree.h"
#include "crypto/secret.h"

namespace qxv::container {

// What the legacy and current writers keep alike for one job, String being
// the library's text: the inputs (always UTF-16), the container's full path,
// the data key, the job's workers, the listed tree, the driver around the
// format's bytes, the read-ahead, and how the job ends. The read-ahead ends
// after a derived writer's members are gone, so its work may use only what
// is kept here.
template <typename String>
class WindowsWriterBase : public BasicContainerWriter<String> {
public:
    void SendEnd(bool success) noexcept override { driver_.SendEnd(success, containerPath_.c_str()); }
    JobWarnings Warnings() const override { return driver_.Warnings(); }

protected:
    // fixedDataKey: tests only, so that layouts can be compared byte for byte.
    WindowsWriterBase(const NotifyTarget& target, ThrottleClock& clock, std::optional<crypto::SecretBytes> fixedDataKey)
        : notifier_(target, clock), fixedDataKey_(std::move(fixedDataKey)), driver_(notifier_)
    {
    }

    Notifier notifier_;
    std::optional<crypto::SecretBytes> fixedDataKey_;
    std::vector<std::u16string> inputs_;
    String containerPath_;
    crypto::SecretBytes dataKey_;
    // Made once, when the settings bring the job's thread budget.
    std::unique_ptr<pipeline::Workers> workers_;
    SourceTree tree_;
    EncryptDriver driver_;
    std::unique_ptr<SourcePrefetcher> prefetcher_;
};

}  // namespace qxv::container
