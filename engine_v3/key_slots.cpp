/*
 * Derives the wrap keys that open a container's slots and tries a caller's keys against a header's
 * slots. For slot-version headers, passwords become NFC-normalised UTF-8. Key files are hashed as
 * a stream with the header's salt. A recipient wrap comes from an X25519 exchange with a fresh
 * ephemeral key whose public half is stored in the slot, and recovery and password-with-key-file
 * keys are salted hashes. UnlockWith tries the cheaper kinds first and derives the password key at
 * most once. Key-file problems are thrown as KeyFileError, with a reason and, where the open or
 * read failed, the OS error.
 */
#include "engine_v3/key_slots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/unorm2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "crypto/bech32.h"
#include "crypto/generic_hash_stream.h"
#include "crypto/sodium.h"
#include "platform/text_encoding.h"

namespace qxv::engine_v3 {

namespace sodium = crypto::sodium;
namespace x25519 = crypto::x25519;
using crypto::SecretBytes;

namespace {

// Reinterprets the text's bytes without copying them, so the span is valid only while text is.
std::span<const uint8_t> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A generic hash of message with the salt, kKeyLength bytes long, returned as SecretBytes.
SecretBytes Hash256(std::span<const uint8_t> message, std::span<const uint8_t, kSaltLength> salt)
{
    SecretBytes digest(kKeyLength);
    sodium::GenericHash(std::span(digest.data(), digest.size()), message, salt);
    return digest;
}

// Closes the descriptor however the read ends.
struct Descriptor {
    // -1 means no descriptor, and the destructor closes only a real one.
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

// On success, the returned descriptor is open on a regular file of at least kMinKeyFileLength
// bytes, and status describes it. A path that does not exist is told apart from one that cannot be
// opened.
Descriptor OpenKeyFile(const std::string& path, struct stat& status)
{
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        // errno is saved at once, before building the error can change it.
        const int error = errno;
        KeyFileError failure(
            error == ENOENT || error == ENOTDIR ? KeyFileError::Reason::kMissing : KeyFileError::Reason::kUnreadable,
            path);
        failure.osError = error;
        throw failure;
    }
    if (::fstat(file.fd, &status) != 0) throw KeyFileError(KeyFileError::Reason::kUnreadable, path);
    // Anything but a regular file, such as a directory or a pipe, is refused.
    if (!S_ISREG(status.st_mode)) throw KeyFileError(KeyFileError::Reason::kNotAFile, path);
    if (static_cast<uint64_t>(status.st_size) < kMinKeyFileLength)
        throw KeyFileError(KeyFileError::Reason::kTooShort, path);
    return file;
}

const char* KeyFileText(KeyFileError::Reason reason)
{
    switch (reason) {
    case KeyFileError::Reason::kMissing: return "key file not found";
    case KeyFileError::Reason::kUnreadable: return "key file cannot be read";
    case KeyFileError::Reason::kNotAFile: return "key file is not a regular file";
    case KeyFileError::Reason::kTooShort: return "key file shorter than 32 bytes";
    }
    // Reached only for a Reason value outside the listed cases.
    return "key file";
}

}  // namespace

// --- Passwords --------------------------------------------------------------------

std::optional<crypto::SecretString<char>> PasswordBytesFor(uint8_t version, std::string_view utf8)
{
    // Headers older than kSlotVersion use the bytes exactly as given, without normalising.
    if (version < kSlotVersion) return crypto::SecretString<char>(utf8);
    std::optional<std::u16string> wide = platform::Utf16FromUtf8(utf8);
    // Text that is not valid UTF-8 gives nullopt: UnlockWith then skips the password kinds, and
    // ChangeKeys refuses the new password.
    if (!wide) return std::nullopt;
    const crypto::SecretString<char16_t> text = crypto::SecretString<char16_t>::Take(std::move(*wide));
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation is not available");
    // NFC may grow a text up to three times over.
    crypto::Secret<char16_t> normal(text.size() * 3 + 1);
    const int32_t length = unorm2_normalize(nfc, text.data(), static_cast<int32_t>(text.size()), normal.data(),
                                            static_cast<int32_t>(normal.size()), &status);
    // Any failure, including a result too long for the buffer, throws rather than using a
    // cut-short text.
    if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation failed");
    return crypto::SecretString<char>::Take(
        platform::Utf8FromUtf16(std::u16string_view(normal.data(), static_cast<size_t>(length))));
}

// --- Key files --------------------------------------------------------------------

KeyFileError::KeyFileError(Reason reason_, std::string path_)
    : std::runtime_error(KeyFileText(reason_)), reason(reason_), path(std::move(path_))
{
}

void CheckKeyFile(const std::string& path)
{
    struct stat status {};
    // Only the open and its checks matter here; the descriptor closes when the result is dropped.
    OpenKeyFile(path, status);
}

SecretBytes KeyFileWrapKey(const std::string& path, std::span<const uint8_t, kSaltLength> salt)
{
    struct stat status {};
    const Descriptor file = OpenKeyFile(path, status);
    // The key is the salted hash of the whole file, read 64 KiB at a time, so a large key file
    // needs only one block of memory.
    sodium::GenericHashStream hash(kKeyLength, salt);
    crypto::Secret<uint8_t> block(64 * 1024);
    uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(file.fd, block.data(), block.size());
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            KeyFileError failure(KeyFileError::Reason::kUnreadable, path);
            failure.osError = errno;
            throw failure;
        }
        if (got == 0) break;
        hash.Update(std::span<const uint8_t>(block.data(), static_cast<size_t>(got)));
        total += static_cast<uint64_t>(got);
    }
    // The file may have shrunk since it was judged.
    if (total < kMinKeyFileLength) throw KeyFileError(KeyFileError::Reason::kTooShort, path);
    return hash.Final();
}

SecretBytes PasswordAndKeyFileWrapKey(KeyView passwordKey, KeyView keyFileKey,
                                      std::span<const uint8_t, kSaltLength> salt)
{
    // The password key comes first and the key-file key second before hashing, so swapping them
    // would give a different key.
    SecretBytes both(passwordKey);
    both.Append(keyFileKey);
    return Hash256(both.View(), salt);
}

// --- Recipients ---------------------------------------------------------------------

namespace {

// Binds the shared secret to both public keys: the shared secret, then the ephemeral key, then the
// recipient's key, hashed with the salt.
SecretBytes RecipientKeyFrom(const SecretBytes& shared, std::span<const uint8_t> ephemeral,
                             const x25519::PublicKey& recipient, std::span<const uint8_t, kSaltLength> salt)
{
    SecretBytes material(shared.View());
    material.Append(ephemeral);
    material.Append(recipient);
    return Hash256(material.View(), salt);
}

}  // namespace

NewWrap RecipientWrap(const x25519::PublicKey& recipient, std::span<const uint8_t, kSaltLength> salt)
{
    // Each call generates a new ephemeral pair; only its public half is kept, in the slot.
    const x25519::KeyPair ephemeral = x25519::GenerateKeyPair();
    std::optional<SecretBytes> shared = x25519::SharedSecret(
        std::span<const uint8_t, x25519::kKeyLength>(ephemeral.secretKey.data(), x25519::kKeyLength), recipient);
    // SharedSecret gives nothing for a small-order recipient key, and that is refused as a bad
    // argument.
    if (!shared) throw std::invalid_argument("a recipient key of small order");
    NewWrap wrap{WrapKind::kRecipient, RecipientKeyFrom(*shared, ephemeral.publicKey, recipient, salt)};
    // The public part is the recipient's key followed by the ephemeral key, the layout that
    // RecipientOf and RecipientWrapKey read back.
    wrap.publicPart.assign(recipient.begin(), recipient.end());
    wrap.publicPart.insert(wrap.publicPart.end(), ephemeral.publicKey.begin(), ephemeral.publicKey.end());
    return wrap;
}

x25519::PublicKey RecipientOf(const KeyWrap& wrap)
{
    x25519::PublicKey key{};
    // Only the first key-length bytes hold the recipient; a shorter public part is not copied.
    if (wrap.publicPart.size() >= key.size()) std::copy_n(wrap.publicPart.begin(), key.size(), key.begin());
    return key;
}

std::optional<SecretBytes> RecipientWrapKey(KeyView identity, const KeyWrap& wrap,
                                            std::span<const uint8_t, kSaltLength> salt)
{
    // Any other kind, a public part of the wrong length, or an identity that is not key-length
    // means this identity cannot open this wrap.
    if (wrap.kind != WrapKind::kRecipient || wrap.publicPart.size() != kRecipientPublicPartLength ||
        identity.size() != x25519::kKeyLength)
        return std::nullopt;
    const auto secret = std::span<const uint8_t, x25519::kKeyLength>(identity.data(), x25519::kKeyLength);
    const x25519::PublicKey mine = x25519::PublicKeyOf(secret);
    // The identity's own public key must equal the recipient stored in the slot, so other
    // recipients' slots are skipped without an exchange.
    if (!sodium::EqualInConstantTime(mine, RecipientOf(wrap))) return std::nullopt;
    x25519::PublicKey ephemeral{};
    std::copy(wrap.publicPart.begin() + x25519::kKeyLength, wrap.publicPart.end(), ephemeral.begin());
    std::optional<SecretBytes> shared = x25519::SharedSecret(secret, ephemeral);
    // UnlockWith records this exception and throws it only if nothing else opens the container.
    if (!shared) throw RefusedEphemeralKey();
    // This repeats RecipientWrap's derivation from the other side: the stored ephemeral key and
    // this identity's public key recreate the same material.
    return RecipientKeyFrom(*shared, ephemeral, mine, salt);
}

// --- Recovery keys ------------------------------------------------------------------

SecretBytes RecoveryWrapKey(KeyView key, std::span<const uint8_t, kSaltLength> salt) { return Hash256(key, salt); }

// --- Opening ------------------------------------------------------------------------

std::optional<Unlocked> UnlockWith(const Header& header, const ContainerKeys& keys)
{
    // has checks whether any slot is of a given kind, so no key of that kind is derived when no
    // slot uses it.
    const auto has = [&](WrapKind kind) {
        return std::ranges::any_of(header.wraps, [&](const KeyWrap& wrap) { return wrap.kind == kind; });
    };
    // first returns the first slot of the kind that wrapKey opens, with its index. Slots the key
    // does not open are passed over.
    const auto first = [&](WrapKind kind, KeyView wrapKey) -> std::optional<Unlocked> {
        for (size_t i = 0; i < header.wraps.size(); ++i) {
            if (header.wraps[i].kind != kind) continue;
            if (auto dataKey = OpenWrap(header, header.wraps[i], wrapKey)) return Unlocked{std::move(*dataKey), i};
        }
        return std::nullopt;
    };

    // The cheap kinds first; the password's Argon2id last, once.
    for (const SecretBytes& userKey : keys.userKeys)
        if (has(WrapKind::kKey))
            if (auto opened = first(WrapKind::kKey, KeyWrapKey(userKey.View(), header.salt).View())) return opened;
    for (const SecretBytes& recoveryKey : keys.recoveryKeys)
        if (has(WrapKind::kRecoveryKey))
            if (auto opened = first(WrapKind::kRecoveryKey, RecoveryWrapKey(recoveryKey.View(), header.salt).View()))
                return opened;
    // Records a refused ephemeral key so the search can go on with the other keys.
    bool refused = false;
    for (const SecretBytes& identity : keys.identities) {
        // Every slot is tried for each identity; RecipientWrapKey rejects slots of other kinds and
        // slots for other recipients.
        for (size_t i = 0; i < header.wraps.size(); ++i) {
            std::optional<SecretBytes> wrapKey;
            try {
                wrapKey = RecipientWrapKey(identity.View(), header.wraps[i], header.salt);
            } catch (const RefusedEphemeralKey&) {
                refused = true;
            }
            if (!wrapKey) continue;
            if (auto dataKey = OpenWrap(header, header.wraps[i], wrapKey->View()))
                return Unlocked{std::move(*dataKey), i};
        }
    }
    std::vector<SecretBytes> keyFileKeys;
    // Key files are hashed only when a key-file slot exists, or when a password is given and a
    // combined slot exists. A file that cannot be read throws here.
    if (has(WrapKind::kKeyFile) || (keys.passwordUtf8 && has(WrapKind::kPasswordAndKeyFile)))
        for (const std::string& path : keys.keyFiles) keyFileKeys.push_back(KeyFileWrapKey(path, header.salt));
    for (const SecretBytes& keyFileKey : keyFileKeys)
        if (auto opened = first(WrapKind::kKeyFile, keyFileKey.View())) return opened;
    // Combined slots are tried only when there is a password and at least one hashed key file.
    const bool bothNeeded = !keyFileKeys.empty() && has(WrapKind::kPasswordAndKeyFile);
    if (keys.passwordUtf8 && (has(WrapKind::kPassword) || bothNeeded)) {
        // Text that is not UTF-8 yields no password, and both password kinds are then skipped.
        const std::optional<crypto::SecretString<char>> password = PasswordBytesFor(header.version, *keys.passwordUtf8);
        if (password) {
            const std::span<const uint8_t> bytes = AsBytes(password->view());
            // The caller's derivation is used when one is given, as ChangeKeys does to report
            // memory refusals; otherwise Argon2id runs at the header's salt and cost.
            const SecretBytes passwordKey = keys.passwordWrapKey ? keys.passwordWrapKey(bytes, header)
                                                                 : PasswordWrapKey(bytes, header.salt, header.cost);
            if (auto opened = first(WrapKind::kPassword, passwordKey.View())) return opened;
            // The one password key is combined with each key file in turn: two key files give two
            // combined tries.
            for (const SecretBytes& keyFileKey : keyFileKeys)
                if (auto opened =
                        first(WrapKind::kPasswordAndKeyFile,
                              PasswordAndKeyFileWrapKey(passwordKey.View(), keyFileKey.View(), header.salt).View()))
                    return opened;
        }
    }
    // A refused ephemeral key surfaces only when no key opened, instead of a plain no-match.
    if (refused) throw RefusedEphemeralKey();
    return std::nullopt;
}

std::vector<WrapKind> KindsIn(const Header& header)
{
    // Each kind appears once, in order of first appearance: slots of password, key file and
    // password give password, then key file.
    std::vector<WrapKind> kinds;
    for (const KeyWrap& wrap : header.wraps)
        if (std::ranges::find(kinds, wrap.kind) == kinds.end()) kinds.push_back(wrap.kind);
    return kinds;
}

std::string_view KindName(WrapKind kind)
{
    switch (kind) {
    case WrapKind::kPassword: return "password";
    case WrapKind::kKey: return "user key";
    case WrapKind::kKeyFile: return "key file";
    case WrapKind::kPasswordAndKeyFile: return "password and key file";
    case WrapKind::kRecipient: return "identity";
    case WrapKind::kRecoveryKey: return "recovery key";
    }
    // Covers any value outside the known kinds.
    return "key of a newer version";
}

}  // namespace qxv::engine_v3
