/*
 * Counts file-layer calls and fails the planned ones for tests. The constructor installs the plan
 * in the process-wide active pointer that the header's hooks read, and the destructor clears it.
 * ErrorFor numbers each call per operation and returns the errno of the first matching fault. For
 * writes it also records the call number in this thread, so that WriteLength, asked next for the
 * same write, can halve it.
 */
#include "platform/fault_injection.h"

#include <cstdlib>

namespace qxv::platform {

namespace fault_injection_detail {
std::atomic<FaultInjection*> active{nullptr};
}

namespace {
// Which write this thread was last let through, for WriteLength.
thread_local int currentWrite = 0;
}  // namespace

FaultInjection::FaultInjection(std::vector<InjectedFault> faults) : faults_(std::move(faults))
{
    FaultInjection* expected = nullptr;
    // Two plans at once would count each other's calls: a test bug, not a runtime state.
    if (!fault_injection_detail::active.compare_exchange_strong(expected, this)) std::abort();
}

FaultInjection::~FaultInjection() { fault_injection_detail::active.store(nullptr); }

int FaultInjection::Calls(FileOperation operation) const { return calls_[static_cast<size_t>(operation)].load(); }

int FaultInjection::ErrorFor(FileOperation operation)
{
    const int call = ++calls_[static_cast<size_t>(operation)];
    if (operation == FileOperation::Write) currentWrite = call;
    for (const InjectedFault& fault : faults_) {
        if (fault.operation != operation || fault.error == 0) continue;
        // With nth 3, a short write lets call 3 through (WriteLength halves it) and fails calls 4
        // on; sticky fails 3 and every later call; a plain fault fails call 3 alone.
        const bool hit = fault.shortWrite ? call > fault.nth : fault.sticky ? call >= fault.nth : call == fault.nth;
        if (hit) {
            fired_ = true;
            return fault.error;
        }
    }
    return 0;
}

size_t FaultInjection::WriteLength(size_t count)
{
    size_t length = count;
    for (const InjectedFault& fault : faults_) {
        if (fault.shortWrite && fault.operation == FileOperation::Write && fault.nth == currentWrite) {
            fired_ = true;
            length = count > 1 ? count / 2 : count;
            break;
        }
    }
    bytesWritten_ += length;
    return length;
}

}  // namespace qxv::platform
