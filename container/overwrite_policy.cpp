/*
 * Decides whether an entry may replace what already stands at its output path. The first Decide
 * looks the target up by path itself. The second takes a record the caller has already looked up.
 * Both go through DecideExisting, which applies these rules in order: the same-or-newer rule, an
 * answer given for a folder above, the remembered "to all" answer, and only then a question to the
 * notifier. The policy's state is the last answer and whether the last decision came from asking.
 */
#include "container/overwrite_policy.h"

#include <ctime>
#include <tuple>

#include "container/engine_failures.h"
#include "container/text_width.h"
#include "platform/win32_error.h"

namespace qxv::container {
namespace {

// Only the whole seconds of the timespec are kept, so any fraction is dropped. localtime_r yields
// null when the time cannot be converted.
bool LocalCalendarSecond(platform::FileTime time, std::tm& local)
{
    const time_t seconds = platform::TimespecFromFileTime(time).tv_sec;
    return localtime_r(&seconds, &local) != nullptr;
}

auto CalendarFields(const std::tm& t)
{
    // Tuples compare field by field, starting with the year. For example, 10:00:00.9 and
    // 10:00:00.1 on the same day compare equal, so >= holds.
    return std::tie(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

}  // namespace

FileAttributeRecord RecordFromAttributes(const platform::FileAttributeData& data)
{
    FileAttributeRecord record;
    record.attributes = data.attributes;
    record.creationTime = data.creationTime;
    record.lastAccessTime = data.lastAccessTime;
    record.lastWriteTime = data.lastWriteTime;
    // For example, a 5 GiB size of 0x140000000 gives a sizeHigh of 1 and a sizeLow of 0x40000000.
    record.sizeHigh = static_cast<uint32_t>(data.size >> 32);
    record.sizeLow = static_cast<uint32_t>(data.size & 0xFFFFFFFFu);
    return record;
}

bool IsSameOrLaterLocalSecond(platform::FileTime incoming, platform::FileTime existing)
{
    std::tm incomingLocal{};
    std::tm existingLocal{};
    // Unconvertible times prove nothing: the user is asked.
    if (!LocalCalendarSecond(incoming, incomingLocal) || !LocalCalendarSecond(existing, existingLocal)) return false;
    return CalendarFields(incomingLocal) >= CalendarFields(existingLocal);
}

template <typename String>
OverwriteDecision BasicOverwritePolicy<String>::Decide(const String& target, const FileAttributeRecord& incoming)
{
    // Reset first, so Asked reports only this decision, including its early returns.
    asked_ = false;
    if (!confirmOverwrite_) return OverwriteDecision::Write;
    // Only "not found" errors count as absence. Any other failure to see the path throws rather
    // than writing.
    if (!platform::PathExists(target)) {
        const platform::Win32Error error = platform::GetLastError();
        if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) {
            return OverwriteDecision::Write;
        }
        // Something may be there that we cannot see: never write blind.
        MFCEx::ThrowLastOsError(ToUtf16(target));
    }
    return DecideExisting(target, incoming, [&](platform::FileAttributeData& existing) {
        if (!platform::GetFileAttributesEx(target, existing)) MFCEx::ThrowLastOsError(ToUtf16(target));
    });
}

template <typename String>
OverwriteDecision BasicOverwritePolicy<String>::Decide(const String& target, const FileAttributeRecord& incoming,
                                                       const platform::FileAttributeData* existing,
                                                       std::optional<OverwriteDecision> answeredAbove)
{
    asked_ = false;
    // A null record means nothing stands at the target, so there is nothing to confirm.
    if (!confirmOverwrite_ || existing == nullptr) return OverwriteDecision::Write;
    return DecideExisting(
        target, incoming, [&](platform::FileAttributeData& data) { data = *existing; }, answeredAbove);
}

template <typename String>
template <typename ReadExisting>
OverwriteDecision BasicOverwritePolicy<String>::DecideExisting(const String& target,
                                                               const FileAttributeRecord& incoming,
                                                               ReadExisting readExisting,
                                                               std::optional<OverwriteDecision> answeredAbove)
{
    // Read only when needed: a remembered answer alone needs no attributes.
    platform::FileAttributeData existing;
    // Guards the single read. The same-or-newer rule and the question may both need the record,
    // but readExisting runs at most once.
    bool haveExisting = false;
    const auto read = [&] {
        if (haveExisting) return;
        readExisting(existing);
        haveExisting = true;
    };
    if (skipWhenSameOrNewer_) {
        read();
        if (IsSameOrLaterLocalSecond(incoming.lastWriteTime, existing.lastWriteTime)) return OverwriteDecision::Write;
    }
    // A folder's answer outranks the remembered one, because it was given for this target's
    // subtree.
    if (answeredAbove) return *answeredAbove;
    if (remembered_ == kOverwriteYesToAll) return OverwriteDecision::Write;
    if (remembered_ == kOverwriteNoToAll) return OverwriteDecision::Skip;
    read();
    BasicOverwriteQuery<typename String::value_type> query;
    query.path = target.c_str();
    query.existing = RecordFromAttributes(existing);
    query.incoming = incoming;
    const OverwriteAnswer answer = notifier_->AskOverwrite(&query);  // throws UESF_CANCELLED
    remembered_ = answer;
    asked_ = true;
    return answer == kOverwriteYes || answer == kOverwriteYesToAll ? OverwriteDecision::Write : OverwriteDecision::Skip;
}

// Explicit instantiations that match the extern template declarations in the header.
template class BasicOverwritePolicy<std::string>;
template class BasicOverwritePolicy<std::u16string>;

}  // namespace qxv::container
