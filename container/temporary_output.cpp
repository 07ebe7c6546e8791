#include "container/temporary_output.h"

#include "container/source_tree.h"
#include "platform/random.h"
#include "platform/win32_error.h"

namespace qxv::container {

TemporaryOutput::~TemporaryOutput()
{
    if (committed_ || temporary_.empty()) return;
    file_.Abort();
    platform::DeleteFile(temporary_);
}

MFCEx::CFileW& TemporaryOutput::Create()
{
    const std::u16string name = LastPathName(target_);
    const std::u16string folder = target_.substr(0, target_.size() - name.size());
    for (int attempt = 0;; ++attempt) {
        uint8_t random[6];
        platform::FillWithKernelRandom(random, sizeof random);
        std::u16string suffix = u".";
        for (uint8_t b : random) {
            suffix += u"0123456789abcdef"[b >> 4];
            suffix += u"0123456789abcdef"[b & 15];
        }
        // Hidden, and named after the target so a leftover is recognisable.
        const std::u16string candidate = folder + u"." + name + suffix + u".part";
        if (platform::PathExists(candidate) && attempt < 8) continue;
        MFCEx::CFileExceptionW error;
        if (!file_.Open(candidate,
                        MFCEx::CFileW::modeCreate | MFCEx::CFileW::modeReadWrite | MFCEx::CFileW::shareDenyWrite,
                        &error)) {
            error.m_strFileName = target_;
            throw error;
        }
        temporary_ = candidate;
        return file_;
    }
}

void TemporaryOutput::Commit()
{
    file_.Flush();
    file_.Close();
    if (!platform::MoveFileReplace(temporary_, target_))
        MFCEx::ThrowOsError(static_cast<int32_t>(platform::GetLastError()), target_);
    committed_ = true;
}

}  // namespace qxv::container
