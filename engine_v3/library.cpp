/*
 * Connects the third format to the shared job service. Engine builds writers and readers from its
 * stored options, and Format answers the service's questions about a container header before a job
 * runs. PasswordOpens and KeysOpen derive the password wrap key through
 * DeriveAndKeepPasswordWrapKey, so the job that follows on the same container reuses it, and they
 * report progress through a Notifier whose window may cancel. KeysOpen gathers every kind of key
 * into one ContainerKeys, lets UnlockWith try them, and turns its exceptions into the service's
 * refusals.
 */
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
    // Cloned rather than moved, so options_ keeps its fixed key for each later writer.
    if (options_.fixedDataKey) options.fixedDataKey = options_.fixedDataKey->Clone();
    return std::make_unique<ContainerWriter>(target, clock, std::move(options));
}

std::unique_ptr<container::BasicContainerReader<std::u16string>> Engine::CreateReader(
    container::DecryptionJob<std::u16string> job, container::ThrottleClock& clock)
{
    return std::make_unique<ContainerReader>(std::move(job), clock);
}

Header Format::ReadRecords(jobservice::ContainerFile& container)
{
    return ReadContainerHeader(container.file, container.file.GetLength());
}

std::u16string Format::Comment(const Header& header)
{
    // A comment that is not valid UTF-8 reads as an empty comment instead of failing.
    return platform::Utf16FromUtf8(header.comment).value_or(std::u16string());
}

bool Format::HasPasswordKey(const Header& header)
{
    return std::ranges::any_of(header.wraps, [](const KeyWrap& wrap) { return wrap.kind == WrapKind::kPassword; });
}

bool Format::PasswordOpens(JobService& service, jobservice::ContainerFile& container, const Header& header,
                           std::u16string_view password)
{
    // An empty password gives false without deriving anything.
    if (password.empty()) return false;
    const crypto::SecretString<char> typed = crypto::SecretString<char>::Take(platform::Utf8FromUtf16(password));
    // The header's version picks the normalisation. Text that is not UTF-8 gives false before any
    // derivation.
    const std::optional<crypto::SecretString<char>> utf8 = PasswordBytesFor(header.version, typed.view());
    if (!utf8) return false;
    // A byte view over the normalised secret; utf8 must stay alive until the derivation returns.
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(utf8->data()), utf8->size());
    // The notification window, when there is one, may cancel the check while it derives.
    container::Notifier notifier(service.CurrentTarget(), service.Throttle());
    container::ProgressInfoWide progress;
    progress.containerPath = container.path.c_str();
    // Kept for the job that follows: it needs the same key.
    const crypto::SecretBytes wrapKey = DeriveAndKeepPasswordWrapKey(
        bytes, header, [&] { notifier.Progress(container::kNotifyEntryBytes, &progress); });
    // True only when the key opens a password wrap of the header.
    return UnwrapDataKey(header, WrapKind::kPassword, wrapKey.View()).has_value();
}

bool Format::KeysOpen(JobService& service, jobservice::ContainerFile& container, const Header& header,
                      std::u16string_view password, const container::SlotKeys& slotKeys)
{
    ContainerKeys keys;
    // An empty password is left out of the key set.
    if (!password.empty()) keys.passwordUtf8 = platform::Utf8FromUtf16(password);
    keys.keyFiles = slotKeys.keyFiles;
    // Clones, since slotKeys is const and ContainerKeys holds its own secrets.
    for (const crypto::SecretBytes& key : slotKeys.identities) keys.identities.push_back(key.Clone());
    for (const crypto::SecretBytes& key : slotKeys.recoveryKeys) keys.recoveryKeys.push_back(key.Clone());
    container::Notifier notifier(service.CurrentTarget(), service.Throttle());
    container::ProgressInfoWide progress;
    progress.containerPath = container.path.c_str();
    // Kept for the job that follows, as PasswordOpens keeps it.
    keys.passwordWrapKey = [&](std::span<const uint8_t> bytes, const Header& opened) {
        return DeriveAndKeepPasswordWrapKey(bytes, opened,
                                            [&] { notifier.Progress(container::kNotifyEntryBytes, &progress); });
    };
    std::optional<Unlocked> unlocked;
    try {
        unlocked = UnlockWith(header, keys);
    } catch (const RefusedEphemeralKey&) {
        throw jobservice::LibraryRefusal{jobservice::kCodeRefusedPublicKey};
    } catch (const KeyFileError& error) {
        ThrowKeyFileError(error);
    }
    // Wipes the plain UTF-8 password copy once UnlockWith has returned.
    if (keys.passwordUtf8) crypto::SecureWipe(keys.passwordUtf8->data(), keys.passwordUtf8->size());
    return unlocked.has_value();
}

void Format::ChangeKeys(const std::u16string& path, const container::KeyChange& change)
{
    engine_v3::ChangeKeys(path, change);
}

}  // namespace qxv::engine_v3
