/*
 * Sends a job's notifications to its window and throttles chosen codes through a clock that every
 * job of the library shares. ThrottleClock keeps one atomic time per code, so jobs on different
 * threads throttle each other without a lock. Notifier reads the clock, asks MaySend, and calls
 * MarkSent only after a send. A non-zero reply to progress, or an overwrite reply outside the four
 * answers, becomes UESF_CANCELLED.
 */
#include "container/notifications.h"

#include "container/engine_failures.h"
#include "platform/tick_count.h"

namespace qxv::container {

ThrottleClock::ThrottleClock(TickSource ticks) : ticks_(std::move(ticks)) {}

uint64_t ThrottleClock::Now() const { return ticks_ ? ticks_() : platform::GetTickCount(); }

std::atomic<uint64_t>& ThrottleClock::LastSent(int32_t code)
{
    // Codes outside 0 to 16 share slot 0; a negative code converts to a huge size_t and lands
    // there too.
    return lastSent_[static_cast<size_t>(code) < lastSent_.size() ? static_cast<size_t>(code) : 0];
}

const std::atomic<uint64_t>& ThrottleClock::LastSent(int32_t code) const
{
    return lastSent_[static_cast<size_t>(code) < lastSent_.size() ? static_cast<size_t>(code) : 0];
}

bool ThrottleClock::MaySend(int32_t code, uint64_t now) const
{
    const uint64_t last = LastSent(code).load();
    // 0 means never sent; a clock behind the last send lets the message through.
    const bool recentlySent = last != 0 && last <= now && now <= last + 1000;
    // With the last send at 5000, a call at 6000 is still held back because the bound is
    // inclusive, and one at 6001 goes through.
    return !recentlySent;
}

void ThrottleClock::MarkSent(int32_t code, uint64_t now) { LastSent(code).store(now); }

platform::MessageResult Notifier::Send(int32_t code, const void* payload)
{
    return platform::SendMessage(target_.window, target_.message, code,
                                 reinterpret_cast<platform::MessageParam>(payload));
}

void Notifier::Progress(int32_t code, const void* payload)
{
    if (!platform::IsWindow(target_.window)) return;
    if (Send(code, payload) != 0) throw UESFile::UESF_CANCELLED;
}

void Notifier::ProgressThrottled(int32_t code, const void* payload)
{
    const uint64_t now = clock_->Now();
    if (!clock_->MaySend(code, now)) {
        if (platform::StopRequested(target_.window)) throw UESFile::UESF_CANCELLED;
        return;
    }
    if (!platform::IsWindow(target_.window)) return;
    if (Send(code, payload) != 0) throw UESFile::UESF_CANCELLED;
    // Marked only after the send returns: a skipped window or a cancelling reply leaves the code
    // free to go at once next time.
    clock_->MarkSent(code, now);
}

void Notifier::DecryptionProgress(int32_t code, const void* payload)
{
    if (code == kNotifyEntryBytes) ProgressThrottled(code, payload);
    else Progress(code, payload);
}

void Notifier::End(int32_t code, const void* endInfo)
{
    if (platform::IsWindow(target_.window)) Send(code, endInfo);
}

OverwriteAnswer Notifier::AskOverwrite(const void* query)
{
    const platform::MessageResult answer = Send(kNotifyOverwrite, query);
    // Any reply outside 1 to 4, zero included, cancels the job instead of being taken as an
    // answer.
    if (answer < kOverwriteYes || answer > kOverwriteNoToAll) throw UESFile::UESF_CANCELLED;
    return static_cast<OverwriteAnswer>(answer);
}

}  // namespace qxv::container
