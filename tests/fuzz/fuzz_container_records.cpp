// Input: a whole container file. Reads its records directly, then through the
// record-level inspection calls, and checks that both readings agree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "container/engine_failures.h"
#include "container/file_w.h"
#include "crypto/key_wrap.h"
#include "engine_v2/container_format.h"
#include "engine_v2/library.h"
#include "fuzz_container.h"
#include "fuzz_support.h"

namespace {

using namespace QVTRLibV2;
using qxv::container::MFCEx::CFileExceptionW;
using qxv::container::MFCEx::CFileW;
using qxv::fuzz::Violation;

// nullopt: the records are malformed.
std::optional<ContainerRecords> ReadDirectly(const std::u16string& path)
{
    // The harness has just written this file, so failing to open it is a violation rather than a
    // malformed input.
    CFileW file;
    if (!file.Open(path, CFileW::modeRead | CFileW::shareDenyWrite)) Violation("cannot open the input file");
    // A format error from reading or classifying the records means they are malformed and gives
    // nullopt. A file exception is a violation, because the file holds every byte the checks
    // allow.
    try {
        return ClassifyTopLevelRecords(ReadTopLevelRecords(file));
    } catch (UESFile::_tagEroor) {
        return std::nullopt;
    } catch (const CFileExceptionW&) {
        Violation("file error on a file that holds every byte the checks allow");
    }
}

// A null record (no key record at all) counts as unsupported, as does one whose cipher parameters
// the library does not accept.
bool Supported(const KeyRecord* record)
{
    return record != nullptr && QVTRLibV2::IsSupportedCipherParameters(record->parameters);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static JobService service(kIdentity, std::make_unique<Engine>());
    static const auto path = qxv::fuzz::ScratchFolder("records") / "input.qxv";
    static const std::u16string widePath = path.u16string();
    try {
        qxv::fuzz::WriteFile(path, data, size);
        // Only a version-2 header gets the direct reading. For any other input, records stays
        // empty and each expectation below falls back to its no-records value.
        const bool isVersion2 = IsVersion2FileHeader(std::span<const uint8_t>(data, size));
        std::optional<ContainerRecords> records;
        if (isVersion2) records = ReadDirectly(widePath);

        ContainerHandle handle = service.OpenContainer(widePath);
        if (!handle) return 0;  // no signature: the calls never get a container
        // CheckKeyRecord should give 1 exactly when this first key exists and is supported.
        const KeyRecord* first = records ? records->FirstKey() : nullptr;

        if (Library::CheckKeyRecord(service, *handle) != (Supported(first) ? 1 : 0))
            Violation("CheckKeyRecord disagrees");
        const bool hasPassword = records && !records->passwordKeys.empty();
        if (Library::HasPasswordKey(service, *handle) != (hasPassword ? 1 : 0)) Violation("HasPasswordKey disagrees");

        // The comment: size first, then the text into a buffer of that size.
        int32_t expectedSize = isVersion2 && !records ? -1 : 0;
        if (records && records->comment && !records->comment->empty())
            expectedSize = static_cast<int32_t>((records->comment->size() + 1) * sizeof(char16_t));
        const int32_t needed = Library::GetComment(service, *handle, nullptr, 0);
        if (needed != expectedSize) Violation("GetComment size disagrees");
        if (needed > 0) {
            // The buffer is prefilled with 'x', so a terminator the call failed to write shows up
            // in the text check.
            std::vector<char16_t> buffer(static_cast<size_t>(needed) / sizeof(char16_t), u'x');
            if (Library::GetComment(service, *handle, buffer.data(), static_cast<uint32_t>(needed)) != needed)
                Violation("GetComment changed its size");
            // A positive size only matches the expectation when records holds a nonempty comment,
            // so the comment is present here.
            if (std::u16string(buffer.data(), buffer.size() - 1) != *records->comment || buffer.back() != u'\0')
                Violation("GetComment text disagrees");
        }

        bool opens = false;
        // Any password key may open it.
        for (const KeyRecord& record : hasPassword ? records->passwordKeys : std::vector<KeyRecord>{}) {
            const auto key = qxv::crypto::PasswordKey(qxv::fuzz::kPassword);
            qxv::crypto::SecretBytes dataKey;
            // Once one key has opened, the || skips unwrapping the remaining records.
            opens = opens || (Supported(&record) &&
                              qxv::crypto::UnwrapDataKey(key, record.parameters, record.keyBlock, dataKey));
        }
        // VerifyPassword must report 1 exactly when some supported password key unwraps with "pw".
        if (Library::VerifyPassword(service, *handle, qxv::fuzz::kPassword) != (opens ? 1 : 0))
            Violation("VerifyPassword disagrees");
        service.CloseContainer(std::move(handle));
    } catch (...) {
        // Any exception from the library or the harness itself is reported as a violation.
        Violation("exception escaped");
    }
    return 0;
}
