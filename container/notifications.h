#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/file_time.h"
#include "platform/window.h"

namespace qxv::container {

enum NotifyCode : int32_t {
    kNotifyEncryptStart = 1,
    kNotifyEncryptEnd = 2,
    kNotifyItemStart = 3,
    kNotifyJobBytes = 4,   // throttled
    kNotifyItemBytes = 5,  // throttled in the legacy library; once per item in the current one
    kNotifyDecryptStart = 11,
    kNotifyDecryptEnd = 12,
    kNotifyEntryStart = 13,
    kNotifyEntryBytes = 14,  // throttled
    kNotifyEntryEnd = 15,
    kNotifyOverwrite = 16,
};

enum OverwriteAnswer : int32_t {
    kOverwriteYes = 1,
    kOverwriteYesToAll = 2,
    kOverwriteNo = 3,
    kOverwriteNoToAll = 4,
};

// Payloads point to texts of the library's width; they belong to the sender
// and are valid only during the call.
template <typename Char>
struct BasicProgressInfo {
    const Char* containerPath = nullptr;
    const Char* itemName = nullptr;
    uint64_t totalBytes = 0;
    uint64_t doneBytes = 0;
    uint64_t itemSize = 0;
    uint64_t itemDoneBytes = 0;
};
using ProgressInfo = BasicProgressInfo<char>;

// What the current library's reader sends instead of ProgressInfo.
struct ProgressInfoWide {
    const char16_t* containerPath = nullptr;
    const char16_t* secondText = nullptr;  // not read by any receiver
    const char16_t* entryName = nullptr;
    uint32_t reserved = 0;
    uint64_t totalBytes = 0;
    uint64_t doneBytes = 0;
    uint64_t entrySize = 0;
    uint64_t entryDoneBytes = 0;
};

template <typename Char>
struct BasicEndInfo {
    int32_t success = 0;
    const Char* path = nullptr;
};

// The fields of a Win32 file attribute record, in its order; the times to
// the nanosecond, which the Windows formats store as FILETIME.
struct FileAttributeRecord {
    uint32_t attributes = 0;
    platform::FileTime creationTime;
    platform::FileTime lastAccessTime;
    platform::FileTime lastWriteTime;
    uint32_t sizeHigh = 0;
    uint32_t sizeLow = 0;
};

template <typename Char>
struct BasicOverwriteQuery {
    const Char* path = nullptr;
    FileAttributeRecord existing;
    FileAttributeRecord incoming;
};

// Milliseconds on a monotonic clock; tests substitute their own.
using TickSource = std::function<uint64_t()>;

// One per library: the time each throttled code was last sent, shared by
// every job of the library in the process.
class ThrottleClock {
public:
    explicit ThrottleClock(TickSource ticks = {});
    uint64_t Now() const;
    // True when the code may be sent now: never sent, or more than 1000 ms ago
    // (or the clock went backwards).
    bool MaySend(int32_t code, uint64_t now) const;
    void MarkSent(int32_t code, uint64_t now);

private:
    std::atomic<uint64_t>& LastSent(int32_t code);
    const std::atomic<uint64_t>& LastSent(int32_t code) const;

    TickSource ticks_;
    std::array<std::atomic<uint64_t>, 17> lastSent_{};
};

// Where a job's notifications go, copied from the status block when the job starts.
struct NotifyTarget {
    platform::WindowHandle window = 0;
    uint32_t message = 0;
};

// Sends a job's notifications. Progress codes to a window that no longer
// exists are skipped; a non-zero reply cancels the job (throws UESF_CANCELLED).
class Notifier {
public:
    Notifier(NotifyTarget target, ThrottleClock& clock) : target_(target), clock_(&clock) {}

    void Progress(int32_t code, const void* payload);
    // Sent only when the code's last send is more than a second ago; held
    // back, it still cancels when the window asked its job to stop.
    void ProgressThrottled(int32_t code, const void* payload);
    // The readers' rule: entry byte counts are throttled, every other code is sent.
    void DecryptionProgress(int32_t code, const void* payload);
    // Reply ignored.
    void End(int32_t code, const void* endInfo);
    // The job's last message, sent whatever happened: a failure to send it
    // is no failure of the job's.
    template <typename Char>
    void EndQuietly(int32_t code, bool success, const Char* path) noexcept
    {
        BasicEndInfo<Char> end{success ? 1 : 0, path};
        try {
            End(code, &end);
        } catch (...) {
        }
    }
    // Sent even without a window: no reply then means cancel.
    OverwriteAnswer AskOverwrite(const void* query);

    const NotifyTarget& Target() const { return target_; }

private:
    platform::MessageResult Send(int32_t code, const void* payload);

    NotifyTarget target_;
    ThrottleClock* clock_;
};

}  // namespace qxv::container
