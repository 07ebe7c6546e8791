/*
 * Answers questions about a version 1 container's top-level records before a job starts. It
 * reports the comment, whether a password key exists, whether it is readable, and whether a
 * password opens it.
 */
#include "engine_v1/library.h"

#include "engine_v1/container_format.h"

namespace QVTRLibV1 {

using namespace qxv::jobservice;
using namespace qxv::container;

Format::Records Format::ReadRecords(ContainerFile& container)
{
    // When the header is not version 1, the record list is empty, and every query reports nothing
    // found.
    if (!RereadFileHeader(container.file, kContainerVersion)) return {};
    return ReadTopLevelRecords(container.file);
}

int32_t Format::KeyRecordRefusal(const Records& records)
{
    const TopLevelRecord* key = FirstRecord(records, TAG_PASSWORD_KEY);
    // 0 accepts the container; a missing or unreadable key record is refused as another version.
    return key != nullptr && IsReadableKeyRecord(DecodeKeyRecord(key->payload)) ? 0 : kCodeOtherVersion;
}

std::string Format::Comment(const Records& records)
{
    const TopLevelRecord* comment = FirstRecord(records, TAG_COMMENT);
    // The bytes are returned as stored, with no conversion; an absent comment gives an empty
    // string.
    return comment != nullptr ? std::string(comment->payload.begin(), comment->payload.end()) : std::string();
}

bool Format::HasPasswordKey(const Records& records) { return FirstRecord(records, TAG_PASSWORD_KEY) != nullptr; }

bool Format::PasswordOpens(JobService&, ContainerFile&, const Records& records, std::string_view password)
{
    const TopLevelRecord* key = FirstRecord(records, TAG_PASSWORD_KEY);
    // The password opens the container only when unwrapping yields a non-empty data key.
    return key != nullptr && !UnwrapWithPassword(DecodeKeyRecord(key->payload), password).empty();
}

}  // namespace QVTRLibV1
