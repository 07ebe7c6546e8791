/*
 * Lists an encryption job's sources with the existing container kept out, and opens the temporary
 * output the container is written to.
 */
#include "container/encrypt_driver.h"

#include "container/engine_failures.h"
#include "platform/file_system.h"

namespace qxv::container {

SourceTree EncryptDriver::ListSources(const std::vector<std::u16string>& inputs, const std::u16string& containerPath,
                                      pipeline::Workers& workers, SourceNames names)
{
    std::vector<platform::FileIdentity> excluded;
    // With no file at the target yet, nothing is excluded and no input can be refused.
    if (platform::FileIdentity target; platform::GetFileIdentity(containerPath, target)) {
        for (const auto& input : inputs) {
            platform::FileIdentity identity;
            if (platform::GetFileIdentity(input, identity) && identity == target)
                MFCEx::ThrowOsError(static_cast<int32_t>(platform::kErrorSharingViolation), input);
        }
        excluded.push_back(target);
    }
    SourceTree tree(std::move(excluded), names);
    for (const auto& input : inputs) tree.AddInput(input, workers);
    // This replaces, rather than appends to, any warnings noted before the listing.
    warnings_ = tree.Warnings();
    return tree;
}

MFCEx::CFileW& EncryptDriver::CreateOutput(const std::u16string& containerPath)
{
    // file_ points into output_, so it stays valid only while output_ keeps this TemporaryOutput.
    output_ = std::make_unique<TemporaryOutput>(containerPath);
    file_ = &output_->Create();
    return *file_;
}

}  // namespace qxv::container
