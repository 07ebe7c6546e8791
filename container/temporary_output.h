#pragma once
#include <functional>
#include <string>

#include "container/file_w.h"
#include "platform/folder_handle.h"

namespace qxv::container {

// A container is written to an unnamed file in its target's folder and given
// the target's name only when complete, so a failed, cancelled or killed job
// leaves neither a partial container nor a damaged old one. Every failure
// names the target, the file the user asked for.
class TemporaryOutput {
public:
    explicit TemporaryOutput(std::u16string targetPath) : target_(std::move(targetPath)) {}
    ~TemporaryOutput();
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    // Fails before anything is written when the target could not be replaced
    // at the end: its folder missing or closed to new files, a read-only file
    // or a folder standing there (kErrorAccessDenied). The new file takes the permission bits,
    // owner and group of a file it will replace.
    MFCEx::CFileW& Create();
    // Flushes the file to the disk and puts it in place in one step;
    // lastChance, in between, may still stop that by throwing.
    void Commit(const std::function<void()>& lastChance = {});

private:
    std::u16string target_;
    std::u16string name_;  // the target's own name in its folder
    platform::FolderHandle folder_;
    platform::UnnamedFile unnamed_;
    MFCEx::CFileW file_;
    bool committed_ = false;
};

}  // namespace qxv::container
