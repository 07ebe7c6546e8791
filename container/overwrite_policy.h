#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "container/engine_interface.h"
#include "container/notifications.h"
#include "platform/file_system.h"
#include "platform/file_time.h"

// Whether an entry may replace what is already at its output path. Asked by
// both readers for every entry, before its data is written.
namespace qxv::container {

enum class OverwriteDecision { Write, Skip };

// The Win32 record of a file's attributes, its size split into two words.
FileAttributeRecord RecordFromAttributes(const platform::FileAttributeData& data);

// Compares as local calendar times cut to whole seconds, the way the user sees
// them: two times in the same second are equal, and around a daylight-saving
// change the wall clock, not the instant, decides.
bool IsSameOrLaterLocalSecond(platform::FileTime incoming, platform::FileTime existing);

// One per decryption job: it remembers the user's last answer, so "yes to all"
// and "no to all" hold for the job's later entries. String is std::string
// (code page 932) or std::u16string; the question carries the path in that width.
template <typename String>
class BasicOverwritePolicy {
public:
    BasicOverwritePolicy(bool confirmOverwrite, bool skipWhenSameOrNewer, Notifier& notifier)
        : confirmOverwrite_(confirmOverwrite), skipWhenSameOrNewer_(skipWhenSameOrNewer), notifier_(&notifier)
    {
    }
    BasicOverwritePolicy(const DecryptionJob<String>& job, Notifier& notifier)
        : BasicOverwritePolicy(job.confirmOverwrite, job.skipWhenSameOrNewer, notifier)
    {
    }

    // incoming: the entry's stored record; its lastWriteTime is the one compared.
    // Throws CFileExceptionW (system error, target) when the existing file
    // cannot be examined, UESF_CANCELLED when the user cancels the question.
    OverwriteDecision Decide(const String& target, const FileAttributeRecord& incoming);
    // The same with what stands at the target already looked up (links not
    // followed): existing is null when nothing does. answeredAbove: the
    // user's answer about a folder above the target, which holds for it where
    // a question would be asked.
    OverwriteDecision Decide(const String& target, const FileAttributeRecord& incoming,
                             const platform::FileAttributeData* existing,
                             std::optional<OverwriteDecision> answeredAbove = std::nullopt);

    // 0 until the first answer, then the last one (OverwriteAnswer).
    int32_t RememberedAnswer() const { return remembered_; }
    // Whether the last decision was the user's answer to its question.
    bool Asked() const { return asked_; }

private:
    // readExisting fills the record of what stands at the target, read only when needed.
    template <typename ReadExisting>
    OverwriteDecision DecideExisting(const String& target, const FileAttributeRecord& incoming,
                                     ReadExisting readExisting,
                                     std::optional<OverwriteDecision> answeredAbove = std::nullopt);

    bool confirmOverwrite_;
    bool skipWhenSameOrNewer_;
    Notifier* notifier_;
    int32_t remembered_ = 0;
    bool asked_ = false;
};

using OverwritePolicyA = BasicOverwritePolicy<std::string>;
using OverwritePolicyW = BasicOverwritePolicy<std::u16string>;

extern template class BasicOverwritePolicy<std::string>;
extern template class BasicOverwritePolicy<std::u16string>;

}  // namespace qxv::container
