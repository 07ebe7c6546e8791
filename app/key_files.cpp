/*
 * Prepares and checks the files that serve as keys: refusing unsuitable key files and creating new
 * ones as owner-only files that are durably written. It also collects what a chosen file brings to
 * unlock a container, and reads recovery keys as people type them. It warns when an identity file
 * is open to other users. Every refusal is a catalogue text, most of them followed by the path on
 * its own line.
 */
#include "app/key_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "app/file_error_message.h"
#include "app/message_texts.h"
#include "crypto/key_text.h"
#include "crypto/sodium.h"
#include "platform/secret_file.h"
#include "platform/text_encoding.h"

namespace qxv::app {
namespace {

// Twice what a key file needs: the slot hashes the whole file, so more costs nothing.
constexpr size_t kNewKeyFileLength = 2 * container::kMinKeyFileLength;
// An identity file is a few lines; anything larger is read as a key file alone.
constexpr off_t kMaxIdentityFileLength = 1 << 16;

// Builds the catalogue text, a newline and then the path, the layout the key-file messages expect.
std::u16string WithPath(std::u16string_view text, const std::u16string& path)
{
    std::u16string message = Text(text);
    message += u'\n';
    message += path;
    return message;
}

// Closes the descriptor on every return path, including early failures.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<std::u16string> KeyFileRefusal(const std::u16string& path)
{
    const std::optional<std::string> name = platform::FileNameBytesFromUtf16(path);
    struct stat status {};
    // An empty path, or one that cannot become file-name bytes, is reported as missing, as is
    // ENOENT or ENOTDIR. Other stat failures become a file error message.
    if (!name || path.empty() || ::stat(name->c_str(), &status) != 0) {
        if (!name || path.empty() || errno == ENOENT || errno == ENOTDIR) return WithPath(kTextKeyFileMissing, path);
        return FileErrorMessage(platform::Win32ErrorFromErrno(errno), path, false);
    }
    if (!S_ISREG(status.st_mode)) return WithPath(kTextKeyFileNotAFile, path);
    // A file shorter than container::kMinKeyFileLength is refused before its readability is
    // checked.
    if (static_cast<uint64_t>(status.st_size) < container::kMinKeyFileLength)
        return WithPath(kTextKeyFileTooShort, path);
    // Readability is tested last, with access, so a regular file of enough length that cannot be
    // read still gets a precise error.
    if (::access(name->c_str(), R_OK) != 0) return FileErrorMessage(platform::Win32ErrorFromErrno(errno), path, false);
    return std::nullopt;
}

std::optional<std::u16string> WriteSecretFile(const std::u16string& path, std::span<const uint8_t> contents)
{
    const std::optional<std::string> name = platform::FileNameBytesFromUtf16(path);
    if (!name || path.empty()) return WithPath(kTextKeyFileMissing, path);
    // O_EXCL refuses an existing file and O_NOFOLLOW refuses a symlink at the path. A failed open
    // creates nothing, so nothing is unlinked on that path.
    Descriptor file{::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (file.fd < 0) return FileErrorMessage(platform::Win32ErrorFromErrno(errno), path, false);
    int error = 0;
    // The umask may have taken bits away, never added them: 0600 is set as it is.
    if (::fchmod(file.fd, 0600) != 0) error = errno;
    for (size_t written = 0; error == 0 && written < contents.size();) {
        const ssize_t n = ::write(file.fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 is treated as EIO so the loop cannot spin forever. EINTR only
        // retries.
        if (n <= 0) error = n < 0 ? errno : EIO;
        else written += static_cast<size_t>(n);
    }
    // fsync before reporting success, so a written key is not lost in a crash.
    if (error == 0 && ::fsync(file.fd) != 0) error = errno;
    if (error == 0) return std::nullopt;
    // Half a key opens nothing it sealed: none is left behind.
    (void)::unlink(name->c_str());
    return FileErrorMessage(platform::Win32ErrorFromErrno(error), path, false);
}

std::optional<std::u16string> MakeKeyFile(const std::u16string& path)
{
    std::array<uint8_t, kNewKeyFileLength> bytes{};
    // The random bytes are wiped after the write whether it succeeded or failed.
    crypto::sodium::RandomBytes(bytes);
    std::optional<std::u16string> failure = WriteSecretFile(path, bytes);
    crypto::SecureWipe(bytes.data(), bytes.size());
    return failure;
}

container::SlotKeys UnlockingKeysOf(const std::u16string& path)
{
    container::SlotKeys keys;
    const std::optional<std::string> name = platform::FileNameBytesFromUtf16(path);
    if (!name) return keys;
    // The path is added as a key file before any check, so even a file too large or unreadable as
    // an identity file is still tried on the key-file slots.
    keys.keyFiles.push_back(*name);
    Descriptor file{::open(name->c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat status {};
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > kMaxIdentityFileLength)
        return keys;
    crypto::SecretString<char> contents;
    std::array<char, 4096> block{};
    for (;;) {
        const ssize_t n = ::read(file.fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the loop like end of file, and whatever was read by then is still
        // parsed.
        if (n <= 0) break;
        contents += std::string_view(block.data(), static_cast<size_t>(n));
    }
    crypto::SecureWipe(block.data(), block.size());
    if (auto identities = crypto::key_text::ParseIdentityFile(contents.view()))
        for (crypto::SecretBytes& identity : *identities) keys.identities.push_back(std::move(identity));
    return keys;
}

TypedRecoveryKey ReadTypedRecoveryKey(std::u16string_view typed)
{
    crypto::SecretString<char> ascii;
    for (const char16_t c : typed) {
        // Example: full-width １２３ becomes 123. The listed dash look-alikes become '-' and the
        // full-width space becomes ' '. Any other non-ASCII character becomes '?', so the check
        // fails at its own group.
        if (c >= u'０' && c <= u'９') ascii.push_back(static_cast<char>('0' + (c - u'０')));
        else if (c == u'－' || c == u'ー' || c == u'‐' || c == u'−') ascii.push_back('-');
        else if (c == u'　') ascii.push_back(' ');
        else ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');  // anything else is a typo where it stands
    }
    crypto::key_text::RecoveryKeyParse parsed = crypto::key_text::ParseRecoveryKey(ascii.view());
    TypedRecoveryKey result;
    if (parsed.key) {
        result.key = std::move(*parsed.key);
    } else if (parsed.badGroup == 0) {
        result.refusal = Text(kTextRecoveryKeyGroups);
    } else {
        result.refusal = Text(kTextRecoveryKeyTypo);
        const std::string number = std::to_string(parsed.badGroup);
        // The group number replaces the %s of kTextRecoveryKeyTypo. For example, badGroup 3 gives
        // 3.
        result.refusal.replace(result.refusal.find(u"%s"), 2, std::u16string(number.begin(), number.end()));
    }
    return result;
}

std::optional<std::u16string> IdentityFileWarning(const std::u16string& path)
{
    const std::optional<std::string> name = platform::FileNameBytesFromUtf16(path);
    struct stat status {};
    // A path that cannot be converted or stat'ed yields no warning rather than an error.
    if (!name || ::stat(name->c_str(), &status) != 0) return std::nullopt;
    const platform::SecretFileExposure exposure = platform::ExposureOf(status);
    std::string value;
    std::u16string_view text;
    if (exposure.kind == platform::SecretFileExposure::Kind::kOwnedByAnother) {
        value = std::to_string(exposure.owner);
        text = kTextIdentityFileOfAnotherUser;
    } else if (exposure.kind == platform::SecretFileExposure::Kind::kOpenToOthers) {
        char mode[8];
        // The mode is printed as four octal digits, for example 0644.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(exposure.mode));
        value = mode;
        text = kTextIdentityFileOpenToOthers;
    } else {
        return std::nullopt;
    }
    std::u16string message = Text(text);
    message.replace(message.find(u"%s"), 2, std::u16string(value.begin(), value.end()));
    return message + u'\n' + path;
}

}  // namespace qxv::app
