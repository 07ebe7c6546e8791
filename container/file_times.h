#pragma once
#include <string>

#include "container/file_w.h"
#include "container/notifications.h"

namespace qxv::container {

// Gives a restored file or folder the times of its attribute record; a zero
// time in the record leaves that time as it is.
void SetRecordTimes(MFCEx::CFileW& file, const FileAttributeRecord& record);
// False when the times could not be set.
bool SetRecordTimes(const std::u16string& path, const FileAttributeRecord& record);

}  // namespace qxv::container
