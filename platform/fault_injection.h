#pragma once
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

// The one point where tests break the file layer on purpose: every system call
// that touches a file goes through FailOr (or asks InjectedWriteLength), so a
// test can fail the Nth create, write, flush, rename, link or close, cut a
// write short, or fill the disk, and check that nothing of the user's is lost.
// Without an active FaultInjection each hook is one relaxed load.
namespace qxv::platform {

enum class FileOperation {
    Open,    // an existing file or folder opened
    Create,  // a new file made, unnamed temporary files included
    Read,
    Write,
    Flush,
    Truncate,
    Rename,
    Link,    // a name given to a file: link, linkat
    Remove,  // unlink, rmdir
    MakeFolder,
    SetAttributes,  // mode, owner, times
    Close,
    Count_
};

struct InjectedFault {
    FileOperation operation = FileOperation::Write;
    int nth = 1;          // the first matching call is 1
    int error = EIO;      // errno the call reports; 0 with shortWrite: the short write alone
    bool sticky = false;  // the Nth call and every later one fail (a full disk stays full)
    // The Nth write puts only half of its bytes and succeeds; with an error,
    // every later write then fails with it, as when a disk fills up.
    bool shortWrite = false;
};

// A full disk: the Nth write is cut short, every later one says ENOSPC.
inline InjectedFault DiskFullAtWrite(int nth) { return {FileOperation::Write, nth, ENOSPC, false, true}; }

// Installs a plan for its lifetime; one at a time per process. Counts every
// call even without faults, so a test can first learn how many calls a job
// makes and then fail each of them in turn.
class FaultInjection {
public:
    explicit FaultInjection(std::vector<InjectedFault> faults = {});
    ~FaultInjection();
    FaultInjection(const FaultInjection&) = delete;
    FaultInjection& operator=(const FaultInjection&) = delete;

    int Calls(FileOperation operation) const;
    // True once any fault of the plan took effect.
    bool Fired() const { return fired_.load(); }
    // Bytes the file layer let through to write(): what a job put on disk.
    uint64_t BytesWritten() const { return bytesWritten_.load(); }

    // The hooks below call these; nothing else should.
    int ErrorFor(FileOperation operation);
    size_t WriteLength(size_t count);

private:
    std::vector<InjectedFault> faults_;
    std::array<std::atomic<int>, static_cast<size_t>(FileOperation::Count_)> calls_{};
    std::atomic<bool> fired_{false};
    std::atomic<uint64_t> bytesWritten_{0};
};

namespace fault_injection_detail {
extern std::atomic<FaultInjection*> active;
}

// 0, or the errno a planned fault gives this call.
inline int InjectedError(FileOperation operation)
{
    FaultInjection* plan = fault_injection_detail::active.load(std::memory_order_relaxed);
    return plan ? plan->ErrorFor(operation) : 0;
}

// How many of count bytes the write just let through by FailOr(Write, ...)
// may put: all, unless the plan cuts that write short.
inline size_t InjectedWriteLength(size_t count)
{
    FaultInjection* plan = fault_injection_detail::active.load(std::memory_order_relaxed);
    return plan ? plan->WriteLength(count) : count;
}

// Runs a system call unless a planned fault fails it first, as the kernel
// would: -1 with errno set. For calls returning -1 on failure (open, write,
// rename, linkat, ...). Close is the exception: it must release the
// descriptor even when it fails, so it asks InjectedError after closing.
template <class Call>
auto FailOr(FileOperation operation, Call call) -> decltype(call())
{
    if (const int error = InjectedError(operation)) {
        errno = error;
        return -1;
    }
    return call();
}

}  // namespace qxv::platform
