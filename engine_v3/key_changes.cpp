/*
 * Changes which keys open an existing container without reopening or resealing its stored streams.
 * ChangeKeys reads the header, works out which slots stay and which are added, and sizes the new
 * header from them, so a background copy of the streams to their shifted place can begin at once.
 * Meanwhile it unlocks the data key with the caller's keys and opens the old index and trailer. It
 * then moves every file entry's offset by the header's change in length and seals a new index and
 * trailer to the remade header. The header is written last, at the start, and the temporary output
 * takes the original's place only on Commit.
 */
#include "engine_v3/key_changes.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <stdexcept>

#include "container/temporary_output.h"
#include "crypto/key_wrap.h"
#include "engine_v3/container_reader.h"
#include "engine_v3/kept_password_key.h"
#include "engine_v3/key_slots.h"
#include "jobservice/job_status.h"
#include "platform/text_encoding.h"

namespace qxv::engine_v3 {

using crypto::SecretBytes;

namespace {

// The result is an ordinary std::string, so callers that hold a password in it wipe it themselves,
// as the unlock copy is wiped below.
std::string Utf8(const crypto::SecretString<char16_t>& text)
{
    return platform::Utf8FromUtf16(std::u16string_view(text.data(), text.size()));
}

// Runs action and returns its value, turning format and key-file exceptions into the engine's
// reported problems; other exceptions pass through unchanged.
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
    // Opened so that no one can write to the file while its streams are being copied.
    if (!source.Open(path, container::MFCEx::CFileW::modeRead | container::MFCEx::CFileW::shareDenyWrite, &openError))
        throw openError;
    const uint64_t length = source.GetLength();
    const Header header = ReadContainerHeader(source, length);
    // Only slot-version headers are rewritten.
    if (header.version != kSlotVersion) throw std::invalid_argument("a first-version header");
    // A file too short for the header plus trailer is reported as damaged before any output
    // exists.
    if (length < header.Length() + kTrailerLength) ThrowProblem(Problem::kDamaged);

    // The slots kept, and those added but a new password, whose key takes Argon2id: all known without a key.
    std::set<size_t> removed(change.remove.begin(), change.remove.end());
    // Slot numbers start at 1: with three wraps, 1 to 3 are accepted and 0 or 4 is refused.
    // Duplicates collapse in the set.
    for (const size_t number : removed)
        if (number == 0 || number > header.wraps.size()) throw std::invalid_argument("no such slot");
    std::vector<KeyWrap> kept;
    for (size_t i = 0; i < header.wraps.size(); ++i) {
        const bool password = header.wraps[i].kind == WrapKind::kPassword;
        // With replacePasswords, every password slot is dropped, whether or not its number was
        // listed.
        if (removed.contains(i + 1) || (change.replacePasswords && password)) continue;
        kept.push_back(header.wraps[i]);
    }
    std::vector<NewWrap> added;
    // Each key file is read and hashed with the container's salt now, so a missing or short file
    // throws before the output is created.
    Judged([&] {
        for (const std::string& file : change.add.keyFiles)
            added.push_back({WrapKind::kKeyFile, KeyFileWrapKey(file, header.salt)});
        return 0;
    });
    // Each recipient wrap draws its own ephemeral key pair.
    for (const auto& recipient : change.add.recipients) added.push_back(RecipientWrap(recipient, header.salt));
    for (const SecretBytes& key : change.add.recoveryKeys)
        added.push_back({WrapKind::kRecoveryKey, RecoveryWrapKey(key.View(), header.salt)});

    // The new header's length from the kinds it will hold (a stand-in key seals
    // them here): the data moves by the difference, so its copy starts now and
    // runs while the keys are derived. No slot left is refused before it.
    const auto withNewPassword = [&](SecretBytes passwordWrapKey) {
        // The new password's slot comes first, then the added slots in the order given. Added wrap
        // keys are cloned so the list can be built twice, once to size the header and once for the
        // real one.
        std::vector<NewWrap> all;
        if (change.newPassword) all.push_back({WrapKind::kPassword, std::move(passwordWrapKey)});
        for (const NewWrap& wrap : added) all.push_back({wrap.kind, wrap.wrapKey.Clone(), wrap.publicPart});
        return all;
    };
    const SecretBytes standIn(kKeyLength);
    // This header is built only for its length. The one built later with the data key must match
    // it, which is checked below.
    const size_t headerLength = RemakeHeader(header, kept, withNewPassword(standIn.Clone()), standIn.View()).Length();

    container::TemporaryOutput output(path);
    container::MFCEx::CFileW& out = output.Create();
    // The streams as they are stored, never opened nor sealed again, copied by
    // the kernel behind the new header's place; the old index comes along and
    // is cut off below. A failure stops the copy and waits for it.
    const uint64_t copyEnd = length - kTrailerLength;
    // StopCopy sets this on any exit, and the copy loop ends before its next step.
    std::atomic<bool> stop = false;
    std::future<void> copied = std::async(std::launch::async, [&] {
        // The copy moves up to 64 MiB per call and checks stop between calls: a 150 MiB body takes
        // three calls, of 64, 64 and 22 MiB.
        constexpr uint64_t kStep = uint64_t{64} << 20;
        // Source offset header.Length() maps to output offset headerLength, so every stream lands
        // shifted by the difference between the two header lengths.
        out.Seek(static_cast<int64_t>(headerLength), container::MFCEx::CFileW::begin);
        for (uint64_t at = header.Length(); at < copyEnd && !stop; at += kStep)
            out.CopyFrom(source, at, std::min(kStep, copyEnd - at));
    });
    // On any exit, including an exception thrown before copied.get(), the copy thread is told to
    // stop and is waited for. It refers to out, source and stop on this frame.
    struct StopCopy {
        std::atomic<bool>& stop;
        std::future<void>& copied;
        ~StopCopy()
        {
            stop = true;
            // After get() has taken the result the future is no longer valid, so a normal exit
            // does not wait again.
            if (copied.valid()) copied.wait();
        }
    } stopCopy{stop, copied};

    std::optional<crypto::SecretString<char>> newPasswordBytes;
    if (change.newPassword) {
        // The new password is normalised as slot-version headers require. Text that is not UTF-8
        // is refused before any key is derived.
        newPasswordBytes = PasswordBytesFor(kSlotVersion, Utf8(*change.newPassword));
        if (!newPasswordBytes) throw std::invalid_argument("password not UTF-8");
    }

    ContainerKeys keys;
    if (!change.password.empty()) keys.passwordUtf8 = Utf8(change.password);
    if (change.machineKey) keys.userKeys.push_back(crypto::MachineUserKey());
    keys.keyFiles = change.unlock.keyFiles;
    for (const SecretBytes& key : change.unlock.identities) keys.identities.push_back(key.Clone());
    for (const SecretBytes& key : change.unlock.recoveryKeys) keys.recoveryKeys.push_back(key.Clone());
    // Unlocking derives the password key directly rather than through a kept key, and a memory
    // shortage is reported as a refusal.
    keys.passwordWrapKey = [](std::span<const uint8_t> password, const Header& opened) {
        return DerivePasswordWrapKey(password, opened.salt, opened.cost);
    };
    std::optional<Unlocked> unlocked;
    try {
        // A refused ephemeral key reaches here only when no other key opened the container,
        // because UnlockWith throws it last.
        unlocked = Judged([&] { return UnlockWith(header, keys); });
    } catch (const RefusedEphemeralKey&) {
        throw jobservice::LibraryRefusal{jobservice::kCodeRefusedPublicKey};
    }
    // The UTF-8 password copy is wiped as soon as unlocking no longer needs it.
    if (keys.passwordUtf8) crypto::SecureWipe(keys.passwordUtf8->data(), keys.passwordUtf8->size());
    if (!unlocked) ThrowProblem(Problem::kNoKeyOpens);
    const SecretBytes& dataKey = unlocked->dataKey;

    // The old index and trailer, opened: the index is sealed to the header, and its offsets move with it.
    Bytes trailer(kTrailerLength);
    source.ReadExactlyAt(length - kTrailerLength, trailer.data(), trailer.size());
    // OpenTrailer yields the index's offset and sealed length, checked against the header, the
    // data key and the file's length.
    const IndexLocation location = Judged([&] { return OpenTrailer(trailer, header, dataKey.View(), length); });
    // Removing the sealing overhead gives the plain index length. One beyond the limit is treated
    // as damage rather than read into memory.
    if (location.length - kIndexOverhead > kMaxIndexLength) ThrowProblem(Problem::kDamaged);
    Bytes block(location.length);
    source.ReadExactlyAt(location.offset, block.data(), block.size());
    std::vector<IndexEntry> entries = Judged([&] {
        return DecodeIndex(OpenIndex(block, header, dataKey.View()), header.version, header.Length(), location.offset);
    });

    // Stays empty without a new password, and withNewPassword then adds no password slot.
    SecretBytes passwordWrapKey;
    if (newPasswordBytes) {
        // The new password's Argon2id runs here, after unlocking, while the copy continues in the
        // background.
        passwordWrapKey = DerivePasswordWrapKey(
            {reinterpret_cast<const uint8_t*>(newPasswordBytes->data()), newPasswordBytes->size()}, header.salt,
            header.cost);
    }
    const Header remade = RemakeHeader(header, kept, withNewPassword(std::move(passwordWrapKey)), dataKey.View());
    // The copy's destination was fixed by the earlier length, so a different length would leave
    // the streams misplaced. Nothing more is written in that case.
    if (remade.Length() != headerLength) throw std::logic_error("the new header's length moved");

    // For example, a header growing from 300 to 420 bytes gives a shift of 120, so a stream at 500
    // moves to 620. A shrinking header gives a negative shift.
    const int64_t shift = static_cast<int64_t>(remade.Length()) - static_cast<int64_t>(header.Length());
    for (IndexEntry& entry : entries)
        if (!entry.folder) entry.dataOffset = static_cast<uint64_t>(static_cast<int64_t>(entry.dataOffset) + shift);
    const Bytes index = SealIndex(EncodeIndex(entries), remade, dataKey.View());
    const uint64_t indexOffset = static_cast<uint64_t>(static_cast<int64_t>(location.offset) + shift);

    // The copy must be finished before the new index is written over the place of the old one.
    copied.get();  // a failure of the copy, thrown here
    // Truncating at the new index offset drops the copied old index, and the new index and trailer
    // are appended from there.
    out.SetLength(indexOffset);
    out.Seek(static_cast<int64_t>(indexOffset), container::MFCEx::CFileW::begin);
    out.Write(index.data(), static_cast<uint32_t>(index.size()));
    const Bytes sealedTrailer = SealTrailer({indexOffset, index.size()}, remade, dataKey.View());
    out.Write(sealedTrailer.data(), static_cast<uint32_t>(sealedTrailer.size()));
    // The header goes in last, into the space the copy left in front of the streams.
    out.SeekToBegin();
    out.Write(remade.bytes.data(), static_cast<uint32_t>(remade.bytes.size()));
    output.Commit();
}

}  // namespace qxv::engine_v3
