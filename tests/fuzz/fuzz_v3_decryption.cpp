// Input: see fuzz_v3_container.h. The container is decrypted by a real job
// (-u: this machine's key) into a fresh output folder, and what landed is
// checked against what the container's authenticated bytes allow: nothing
// outside the output folder, nothing but the index's folders and files, and
// every file under its name holding exactly its opened (and inflated) bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine_v3/library.h"
#include "fuzz_support.h"
#include "fuzz_v3_container.h"
#include "platform/fault_injection.h"

namespace {

namespace fs = std::filesystem;
using namespace qxv::fuzz::v3;
using qxv::fuzz::Violation;

constexpr char kContainerName[] = "c.lock";
constexpr char kOutputName[] = "out";

void Unexpected(const std::string& path, const char* what)
{
    std::fprintf(stderr, "at %s\n", path.c_str());
    Violation(what);
}

void CheckOutput(const fs::path& output, const std::vector<qxv::fuzz::TreeItem>& restored,
                 const ExpectedOutput& expected, bool succeeded)
{
    size_t filesRestored = 0;
    for (const qxv::fuzz::TreeItem& item : restored) {
        if (S_ISLNK(item.type)) Unexpected(item.path, "the decryption made a symbolic link");
        if (S_ISDIR(item.type)) {
            if (!expected.folders.contains(item.path)) Unexpected(item.path, "a folder no entry names");
            continue;
        }
        if (!S_ISREG(item.type)) Unexpected(item.path, "something other than files and folders");
        const auto found = expected.files.find(item.path);
        if (found == expected.files.end()) Unexpected(item.path, "a file no entry names");
        if (!found->second) Unexpected(item.path, "a file whose bytes do not authenticate was given its name");
        if (item.size != found->second->size() || qxv::fuzz::ReadFile(output / item.path) != *found->second)
            Unexpected(item.path, "a restored file differs from its authenticated bytes");
        ++filesRestored;
    }
    if (std::getenv("QXV_FUZZ_VERBOSE"))
        std::fprintf(stderr, "%s, opens %d, %zu of %zu files restored\n", succeeded ? "succeeded" : "failed",
                     expected.opens ? 1 : 0, filesRestored, expected.files.size());
    if (succeeded && (!expected.opens || filesRestored != expected.files.size()))
        Violation("the job succeeded without restoring every file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path scratch = qxv::fuzz::ScratchFolder("v3-decryption");
    static qxv::engine_v3::JobService service(qxv::engine_v3::kIdentity, std::make_unique<qxv::engine_v3::Engine>());
    [[maybe_unused]] static const bool oneThread = (qxv::fuzz::RunJobsOnOneThread(service), true);
    static const std::u16string job = u"e -u -ao1 -edo0 -edir\"" + (scratch / kOutputName).u16string() + u"\" \"" +
                                      (scratch / kContainerName).u16string() + u"\"";
    const std::optional<Bytes> image = ContainerOfInput(data, size);
    if (!image) return 0;
    try {
        const ExpectedOutput expected = ExpectedOutputOf(*image);
        qxv::fuzz::WriteFile(scratch / kContainerName, image->data(), image->size());
        qxv::fuzz::FreshFolder(scratch / kOutputName);
        bool succeeded = false;
        {
            qxv::platform::FaultInjection counter;  // no faults: counts the bytes put on disk
            succeeded = service.Execute(0, job) == 0;
            // Stored bytes never grow, and inflation stops at an entry's size.
            if (counter.BytesWritten() > expected.totalSize)
                Violation("the decryption wrote more than the entries hold");
        }
        const std::vector<qxv::fuzz::TreeItem> restored = qxv::fuzz::ListTree(scratch / kOutputName);
        qxv::fuzz::CheckOnlyContainerAndOutput(scratch, kContainerName, kOutputName);
        CheckOutput(scratch / kOutputName, restored, expected, succeeded);
        qxv::fuzz::RemoveListed(scratch / kOutputName, restored);
    } catch (...) {
        Violation("exception escaped");
    }
    return 0;
}
