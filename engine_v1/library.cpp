#include "engine_v1/library.h"

#include "container/text_width.h"
#include "engine_v1/container_format.h"

namespace QVTRLibV1 {

using namespace qxv::jobservice;
using namespace qxv::container;

JobService& TheJobService()
{
    static JobService service(kIdentity, std::make_unique<Engine>());
    return service;
}

namespace {

// The records, read afresh from the start of the container; none when it is
// not version 1.
std::vector<TopLevelRecord> ReadContainerRecords(ContainerFile& container, bool& isVersion1)
{
    isVersion1 = RereadFileHeader(container.file, kContainerVersion);
    if (!isVersion1) return {};
    return ReadTopLevelRecords(container.file);
}

std::string NarrowPath(const std::u16string& path) { return FromUtf16<std::string>(path); }

}  // namespace

int32_t CheckKeyRecord(JobService& service, ContainerFile& container)
{
    return InspectContainer(service, NarrowPath(container.path), [&]() -> int32_t {
        bool isVersion1 = false;
        const auto records = ReadContainerRecords(container, isVersion1);
        const TopLevelRecord* key = FirstRecord(records, TAG_PASSWORD_KEY);
        const bool readable = isVersion1 && key != nullptr && IsReadableKeyRecord(DecodeKeyRecord(key->payload));
        return readable ? 0 : kCodeOtherVersion;
    });
}

int32_t GetComment(JobService& service, ContainerFile& container, char* buffer, uint32_t bufferBytes)
{
    try {
        bool isVersion1 = false;
        const auto records = ReadContainerRecords(container, isVersion1);
        const TopLevelRecord* comment = FirstRecord(records, TAG_COMMENT);
        std::string text;
        if (comment != nullptr) text.assign(comment->payload.begin(), comment->payload.end());
        service.RecordSuccess();
        return CopyTextToBuffer(text, buffer, bufferBytes);
    } catch (...) {
        service.RecordCurrentException();
        return -1;
    }
}

int32_t VerifyPassword(JobService& service, ContainerFile& container, std::string_view password)
{
    return InspectContainer(service, NarrowPath(container.path), [&]() -> int32_t {
        bool isVersion1 = false;
        const auto records = ReadContainerRecords(container, isVersion1);
        const TopLevelRecord* key = FirstRecord(records, TAG_PASSWORD_KEY);
        if (key == nullptr) return kCodeWrongPassword;
        const bool opens = !UnwrapWithPassword(DecodeKeyRecord(key->payload), password).empty();
        return opens ? 0 : kCodeWrongPassword;
    });
}

}  // namespace QVTRLibV1
