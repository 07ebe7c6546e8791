#include "engine_v3/key_changes.h"

#include <algorithm>
#include <set>

#include "container/temporary_output.h"
#include "crypto/key_wrap.h"
#include "engine_v3/container_reader.h"
#include "engine_v3/key_slots.h"
#include "platform/text_encoding.h"

namespace qxv::engine_v3 {

using crypto::SecretBytes;

namespace {

std::string Utf8(const crypto::SecretString<char16_t>& text)
{
    return platform::Utf8FromUtf16(std::u16string_view(text.data(), text.size()));
}

template <typename Action>
auto Judged(Action action)
{
    try {
        return action();
    } catch (const FormatError& error) {
        ThrowProblem(error.problem);
    } catch (const KeyFileError& error) {
        ThrowKeyFileError(error);
    }
}

}  // namespace

void ChangeKeys(const std::u16string& path, const container::KeyChange& change)
{
    container::MFCEx::CFileW source;
    container::MFCEx::CFileExceptionW openError;
    if (!source.Open(path, container::MFCEx::CFileW::modeRead | container::MFCEx::CFileW::shareDenyWrite, &openError))
        throw openError;
    const uint64_t length = source.GetLength();
    const Header header = ReadContainerHeader(source, length);
    if (header.version != kSlotVersion) throw std::invalid_argument("a first-version header");

    ContainerKeys keys;
    if (!change.password.empty()) keys.passwordUtf8 = Utf8(change.password);
    if (change.machineKey) keys.userKeys.push_back(crypto::MachineUserKey());
    keys.keyFiles = change.unlock.keyFiles;
    for (const SecretBytes& key : change.unlock.identities) keys.identities.push_back(key.Clone());
    for (const SecretBytes& key : change.unlock.recoveryKeys) keys.recoveryKeys.push_back(key.Clone());
    std::optional<Unlocked> unlocked;
    try {
        unlocked = Judged([&] { return UnlockWith(header, keys); });
    } catch (const RefusedEphemeralKey&) {
        throw jobservice::LibraryRefusal{jobservice::kCodeRefusedPublicKey};
    }
    if (keys.passwordUtf8) crypto::SecureWipe(keys.passwordUtf8->data(), keys.passwordUtf8->size());
    if (!unlocked) ThrowProblem(Problem::kNoKeyOpens);
    const SecretBytes& dataKey = unlocked->dataKey;

    // The old index and trailer, opened: the index is sealed to the header, and its offsets move with it.
    if (length < header.Length() + kTrailerLength) ThrowProblem(Problem::kDamaged);
    Bytes trailer(kTrailerLength);
    source.ReadExactlyAt(length - kTrailerLength, trailer.data(), trailer.size());
    const IndexLocation location = Judged([&] { return OpenTrailer(trailer, header, dataKey.View(), length); });
    if (location.length - kIndexOverhead > kMaxIndexLength) ThrowProblem(Problem::kDamaged);
    Bytes block(location.length);
    source.ReadExactlyAt(location.offset, block.data(), block.size());
    std::vector<IndexEntry> entries = Judged([&] {
        return DecodeIndex(OpenIndex(block, header, dataKey.View()), header.version, header.Length(), location.offset);
    });

    // The slots kept, and those added.
    std::set<size_t> removed(change.remove.begin(), change.remove.end());
    for (const size_t number : removed)
        if (number == 0 || number > header.wraps.size()) throw std::invalid_argument("no such slot");
    std::vector<KeyWrap> kept;
    for (size_t i = 0; i < header.wraps.size(); ++i) {
        const bool password = header.wraps[i].kind == WrapKind::kPassword;
        if (removed.contains(i + 1) || (change.replacePasswords && password)) continue;
        kept.push_back(header.wraps[i]);
    }
    std::vector<NewWrap> added;
    if (change.newPassword) {
        const std::optional<crypto::SecretString<char>> bytes =
            PasswordBytesFor(kSlotVersion, Utf8(*change.newPassword));
        if (!bytes) throw std::invalid_argument("password not UTF-8");
        added.push_back(
            {WrapKind::kPassword, PasswordWrapKey({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()},
                                                  header.salt, header.cost)});
    }
    Judged([&] {
        for (const std::string& file : change.add.keyFiles)
            added.push_back({WrapKind::kKeyFile, KeyFileWrapKey(file, header.salt)});
        return 0;
    });
    for (const auto& recipient : change.add.recipients) added.push_back(RecipientWrap(recipient, header.salt));
    for (const SecretBytes& key : change.add.recoveryKeys)
        added.push_back({WrapKind::kRecoveryKey, RecoveryWrapKey(key.View(), header.salt)});
    const Header remade = RemakeHeader(header, kept, added, dataKey.View());

    const int64_t shift = static_cast<int64_t>(remade.Length()) - static_cast<int64_t>(header.Length());
    for (IndexEntry& entry : entries)
        if (!entry.folder) entry.dataOffset = static_cast<uint64_t>(static_cast<int64_t>(entry.dataOffset) + shift);
    const Bytes index = SealIndex(EncodeIndex(entries), remade, dataKey.View());
    const uint64_t indexOffset = static_cast<uint64_t>(static_cast<int64_t>(location.offset) + shift);

    container::TemporaryOutput output(path);
    container::MFCEx::CFileW& out = output.Create();
    out.Write(remade.bytes.data(), static_cast<uint32_t>(remade.bytes.size()));
    // The streams as they are stored: never opened, never sealed again, and
    // copied by the kernel, so the change takes the time a copy of the file takes.
    out.CopyFrom(source, header.Length(), location.offset - header.Length());
    out.Write(index.data(), static_cast<uint32_t>(index.size()));
    const Bytes sealedTrailer = SealTrailer({indexOffset, index.size()}, remade, dataKey.View());
    out.Write(sealedTrailer.data(), static_cast<uint32_t>(sealedTrailer.size()));
    output.Commit();
}

}  // namespace qxv::engine_v3
