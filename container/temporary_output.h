#pragma once
#include <string>

#include "container/file_w.h"

namespace qxv::container {

// A container is written to a temporary file beside its target and put in
// place only when complete, so a failed or cancelled job leaves neither a
// partial container nor a damaged old one.
class TemporaryOutput {
public:
    explicit TemporaryOutput(std::u16string targetPath) : target_(std::move(targetPath)) {}
    ~TemporaryOutput();
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    // Creates the temporary file, read-write with writing denied to others.
    // Failures name the target, the file the user asked for.
    MFCEx::CFileW& Create();
    // Flushes, closes and renames the temporary file over the target.
    void Commit();

    const std::u16string& TemporaryPath() const { return temporary_; }

private:
    std::u16string target_;
    std::u16string temporary_;
    MFCEx::CFileW file_;
    bool committed_ = false;
};

}  // namespace qxv::container
