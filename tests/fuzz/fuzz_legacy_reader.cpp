// Input: a flag byte, then either a whole legacy container (bit 0 set) or a
// u32 directory length and the plain data area of one that opens with "pw"
// (bit 1 picks the double-folder rule). Decrypts it with the legacy service
// and checks what landed on disk.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine_v1/library.h"
#include "fuzz_legacy.h"
#include "fuzz_support.h"
#include "platform/fault_injection.h"

namespace {

namespace fs = std::filesystem;
using qxv::fuzz::Violation;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qxv::fuzz::RunJobsOnOneThread(QVTRLibV1::Library::TheJobService());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    QVTRLibV1::Bytes container;
    if (flags & 1) {
        container.assign(data + 1, data + size);
    } else {
        if (size < 5) return 0;
        const uint32_t claim = data[1] | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16 | uint32_t{data[4]} << 24;
        container = qxv::fuzz::legacy::BuildContainer(claim, {data + 5, size - 5});
    }
    static const fs::path scratch = qxv::fuzz::ScratchFolder("legacy");
    static const fs::path output = scratch / "out";
    qxv::fuzz::FreshFolder(output);
    qxv::fuzz::WriteFile(scratch / "c.lock", container.data(), container.size());

    const std::string job = "e -p\"pw\" -ao1 " + std::string((flags & 2) ? "-edo1" : "-edo0") + " -edir\"" +
                            output.string() + "\" \"" + (scratch / "c.lock").string() + "\"";
    QVTRLibV1::JobService& service = QVTRLibV1::Library::TheJobService();
    {
        qxv::platform::FaultInjection counter;  // no faults: counts the bytes put on disk
        service.Execute(0, job);
        // The format stores no compressed data: nothing restored outgrows the container.
        if (counter.BytesWritten() > container.size()) Violation("the decryption wrote more than the container holds");
    }
    const std::vector<qxv::fuzz::TreeItem> restored = qxv::fuzz::ListTree(output);
    qxv::fuzz::CheckNoTemporaryFiles(restored);
    const auto result = service.LastResult();
    if (std::getenv("QXV_FUZZ_VERBOSE")) std::fprintf(stderr, "result (%d,%d)\n", result.kind, result.code);
    // A damaged container may be refused in any way a reader refuses, but
    // never as a bad job, a busy service or a cancellation nobody asked for.
    using namespace qxv::jobservice;
    using namespace qxv::container;
    if (result.kind == kResultLibrary && (result.code == kCodeInvalidJob || result.code == kCodeBusy ||
                                          result.code == kCodeCancelled || result.code == kCodeNotRepresentable))
        Violation("unexpected library code");

    qxv::fuzz::CheckOnlyContainerAndOutput(scratch, "c.lock", "out");
    for (const qxv::fuzz::TreeItem& item : restored) {
        if (S_ISLNK(item.type)) Violation("the decryption made a symbolic link");
        if (S_ISREG(item.type) && item.size > container.size()) Violation("a file longer than the container");
    }
    qxv::fuzz::RemoveListed(output, restored);
    return 0;
}
