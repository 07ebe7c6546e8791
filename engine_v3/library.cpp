#include "engine_v3/library.h"

#include <algorithm>

#include "engine_v3/kept_password_key.h"
#include "engine_v3/key_changes.h"
#include "engine_v3/key_slots.h"
#include "platform/text_encoding.h"

namespace qxv::engine_v3 {

std::unique_ptr<container::BasicContainerWriter<std::u16string>> Engine::CreateWriter(
    const container::NotifyTarget& target, container::ThrottleClock& clock)
{
    WriterOptions options{options_.cost, std::nullopt};
    if (options_.fixedDataKey) options.fixedDataKey = options_.fixedDataKey->Clone();
    return std::make_unique<ContainerWriter>(target, clock, std::move(options));
}

std::unique_ptr<container::BasicContainerReader<std::u16string>> Engine::CreateReader(
    container::DecryptionJob<std::u16string> job, container::ThrottleClock& clock)
{
    return std::make_unique<ContainerReader>(std::move(job), clock);
}

JobService& TheJobService()
{
    static JobService service(kIdentity, std::make_unique<Engine>());
    return service;
}

namespace {

Header HeaderOf(jobservice::ContainerFile& container)
{
    return ReadContainerHeader(container.file, container.file.GetLength());
}

bool HasWrap(const Header& header, WrapKind kind)
{
    return std::ranges::any_of(header.wraps, [&](const KeyWrap& wrap) { return wrap.kind == kind; });
}

}  // namespace

int32_t CheckKeyRecord(JobService& service, jobservice::ContainerFile& container)
{
    return jobservice::InspectContainer(service, container.path, [&]() -> int32_t {
        HeaderOf(container);
        return 0;
    });
}

int32_t GetComment(JobService& service, jobservice::ContainerFile& container, char16_t* buffer, uint32_t bufferBytes)
{
    try {
        const Header header = HeaderOf(container);
        service.RecordSuccess();
        return jobservice::CopyTextToBuffer(platform::Utf16FromUtf8(header.comment).value_or(std::u16string()), buffer,
                                            bufferBytes);
    } catch (...) {
        service.RecordCurrentException();
        return -1;
    }
}

int32_t VerifyPassword(JobService& service, jobservice::ContainerFile& container, std::u16string_view password)
{
    return jobservice::InspectContainer(service, container.path, [&]() -> int32_t {
        const Header header = HeaderOf(container);
        if (!HasWrap(header, WrapKind::kPassword)) return jobservice::kCodeNoPasswordRecord;
        if (password.empty()) return jobservice::kCodeWrongPassword;
        const crypto::SecretString<char> typed = crypto::SecretString<char>::Take(platform::Utf8FromUtf16(password));
        const std::optional<crypto::SecretString<char>> utf8 = PasswordBytesFor(header.version, typed.view());
        if (!utf8) return jobservice::kCodeWrongPassword;
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(utf8->data()), utf8->size());
        // The notification window, when there is one, may cancel the check while it derives.
        container::Notifier notifier(service.CurrentTarget(), service.Throttle());
        container::ProgressInfoWide progress;
        progress.containerPath = container.path.c_str();
        // Kept for the job that follows: it needs the same key.
        const crypto::SecretBytes wrapKey = DeriveAndKeepPasswordWrapKey(
            bytes, header, [&] { notifier.Progress(container::kNotifyEntryBytes, &progress); });
        const bool opens = UnwrapDataKey(header, WrapKind::kPassword, wrapKey.View()).has_value();
        return opens ? 0 : jobservice::kCodeWrongPassword;
    });
}

int32_t HasPasswordKey(JobService& service, jobservice::ContainerFile& container)
{
    return jobservice::InspectContainer(service, container.path, [&]() -> int32_t {
        return HasWrap(HeaderOf(container), WrapKind::kPassword) ? 0 : jobservice::kCodeNoPasswordRecord;
    });
}

int32_t TakeInventory(JobService& service, const std::u16string& path, std::u16string_view password,
                      const container::ReadingKeys& keys, jobservice::InventoryDepth depth,
                      jobservice::ContainerInventory& inventory)
{
    return jobservice::TakeInventory<ContainerReader>(service, path, password, keys, depth, inventory);
}

int32_t TakeInventoryWithKeys(JobService& service, const std::u16string& path, std::u16string_view password,
                              const container::ReadingKeys& readingKeys, const container::SlotKeys& keys,
                              jobservice::InventoryDepth depth, jobservice::ContainerInventory& inventory)
{
    return jobservice::TakeInventory<ContainerReader>(service, path, password, readingKeys, depth, inventory, &keys);
}

int32_t ChangeKeys(JobService& service, const std::u16string& path, const container::KeyChange& change)
{
    return jobservice::InspectContainer(service, path, [&]() -> int32_t {
        try {
            engine_v3::ChangeKeys(path, change);
        } catch (const std::invalid_argument&) {
            return jobservice::kCodeInvalidJob;
        }
        return 0;
    });
}

}  // namespace qxv::engine_v3
