#include "engine_v2/library.h"

#include "engine_v2/container_format.h"

namespace QVTRLibV2 {

using namespace qxv::jobservice;
using namespace qxv::container;

JobService& TheJobService()
{
    static JobService service(kIdentity, std::make_unique<Engine>());
    return service;
}

namespace {

// The records, read afresh from the start of the container; none when it is
// not version 2.
ContainerRecords ReadContainerRecords(ContainerFile& container, bool& isVersion2)
{
    isVersion2 = RereadFileHeader(container.file, kContainerVersion);
    if (!isVersion2) return {};
    return ClassifyTopLevelRecords(ReadTopLevelRecords(container.file));
}

}  // namespace

int32_t CheckKeyRecord(JobService& service, ContainerFile& container)
{
    return InspectContainer(service, container.path, [&]() -> int32_t {
        bool isVersion2 = false;
        const ContainerRecords records = ReadContainerRecords(container, isVersion2);
        const KeyRecord* first = records.FirstKey();
        const bool supported =
            isVersion2 && first != nullptr && QVTRLibV2::IsSupportedCipherParameters(first->parameters);
        return supported ? 0 : kCodeOtherVersion;
    });
}

int32_t GetComment(JobService& service, ContainerFile& container, char16_t* buffer, uint32_t bufferBytes)
{
    try {
        bool isVersion2 = false;
        const ContainerRecords records = ReadContainerRecords(container, isVersion2);
        service.RecordSuccess();
        return CopyTextToBuffer(records.comment.value_or(std::u16string()), buffer, bufferBytes);
    } catch (...) {
        service.RecordCurrentException();
        return -1;
    }
}

int32_t VerifyPassword(JobService& service, ContainerFile& container, std::u16string_view password)
{
    return InspectContainer(service, container.path, [&]() -> int32_t {
        bool isVersion2 = false;
        const ContainerRecords records = ReadContainerRecords(container, isVersion2);
        if (records.passwordKeys.empty()) return kCodeNoPasswordRecord;
        // Any password key may open it, as a decryption job walks them all.
        qxv::crypto::SecretBytes dataKey;
        const bool opens = !password.empty() &&
                           OpenKeyRecord(records.passwordKeys, qxv::crypto::PasswordKey(password), dataKey) != nullptr;
        return opens ? 0 : kCodeWrongPassword;
    });
}

int32_t HasPasswordKey(JobService& service, ContainerFile& container)
{
    return InspectContainer(service, container.path, [&]() -> int32_t {
        bool isVersion2 = false;
        return ReadContainerRecords(container, isVersion2).passwordKeys.empty() ? kCodeNoPasswordRecord : 0;
    });
}

}  // namespace QVTRLibV2
