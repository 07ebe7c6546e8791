/*
 * Applies an attribute record's three times to a restored file, either through its open handle or
 * by its path.
 */
#include "container/file_times.h"

#include "platform/file_system.h"

namespace qxv::container {

namespace {

// The field is taken by reference, so the pointer refers to the record's own field for the call;
// zero gives null, which leaves that time alone.
const platform::FileTime* TimeToSet(const uint64_t& time) { return time != 0 ? &time : nullptr; }

}  // namespace

void SetRecordTimes(MFCEx::CFileW& file, const FileAttributeRecord& record)
{
    file.SetFileTimes(TimeToSet(record.creationTime), TimeToSet(record.lastAccessTime),
                      TimeToSet(record.lastWriteTime));
}

bool SetRecordTimes(const std::u16string& path, const FileAttributeRecord& record)
{
    return platform::SetFileTimes(path, TimeToSet(record.creationTime), TimeToSet(record.lastAccessTime),
                                  TimeToSet(record.lastWriteTime));
}

}  // namespace qxv::container
