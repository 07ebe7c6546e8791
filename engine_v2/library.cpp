#include "engine_v2/library.h"

namespace QVTRLibV2 {

using namespace qxv::jobservice;
using namespace qxv::container;

Format::Records Format::ReadRecords(ContainerFile& container)
{
    if (!RereadFileHeader(container.file, kContainerVersion)) return {};
    return ClassifyTopLevelRecords(ReadTopLevelRecords(container.file));
}

int32_t Format::KeyRecordRefusal(const Records& records)
{
    const KeyRecord* first = records.FirstKey();
    return first != nullptr && IsSupportedCipherParameters(first->parameters) ? 0 : kCodeOtherVersion;
}

std::u16string Format::Comment(const Records& records) { return records.comment.value_or(std::u16string()); }

bool Format::HasPasswordKey(const Records& records) { return !records.passwordKeys.empty(); }

bool Format::PasswordOpens(JobService&, ContainerFile&, const Records& records, std::u16string_view password)
{
    qxv::crypto::SecretBytes dataKey;
    return !password.empty() &&
           OpenKeyRecord(records.passwordKeys, qxv::crypto::PasswordKey(password), dataKey) != nullptr;
}

}  // namespace QVTRLibV2
