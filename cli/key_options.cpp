/*
 * Parses and reads the key options of a third-format command. TakeKeyOption consumes one option at
 * a time while arguments are parsed, filling KeyOptions. ReadSlotKeys later reads every named
 * file, parses each key and fills SlotKeys, throwing UsageError on the first problem.
 * KeyJobOptions turns those keys into job-string options. The encrypting flag picks the side in
 * both steps: key files count for both, recipients and a new recovery key only when encrypting,
 * identities and recovery key files only when reading.
 */
#include "cli/key_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/command_options.h"
#include "cli/display_text.h"
#include "cli/password_source.h"
#include "cli/usage_error.h"
#include "crypto/key_text.h"
#include "jobservice/job_string.h"
#include "platform/text_encoding.h"

namespace qxv::cli {
namespace {

namespace text = crypto::key_text;

// 1 << 20 bytes is 1 MiB; a larger file is refused before any byte is read.
constexpr off_t kMaxKeyListLength = 1 << 20;  // an identity, recipients or recovery key file

// Checks only the file's type and size; the path goes into SlotKeys and its content is not read
// here. stat follows a symbolic link, so a link to a large enough regular file passes.
void CheckKeyFile(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        throw UsageError{"the key file " + path + " cannot be read: " + std::strerror(errno)};
    if (!S_ISREG(status.st_mode)) throw UsageError{"the key file " + path + " is not a regular file"};
    // The size is compared with container::kMinKeyFileLength; an empty file fails here too,
    // reported with its byte count.
    if (static_cast<uint64_t>(status.st_size) < container::kMinKeyFileLength)
        throw UsageError{"the key file " + path + " holds " + std::to_string(status.st_size) +
                         " bytes: a key file needs at least 32"};
}

// A small file of keys, whole; a warning when others can read a secret one.
crypto::SecretString<char> ReadKeyList(const std::string& path, const char* what, bool secret)
{
    // O_CLOEXEC keeps the descriptor from passing to any program this process starts.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw UsageError{std::string("the ") + what + " " + path + " cannot be read: " + std::strerror(errno)};
    struct stat status {};
    // The checks run on the open descriptor, so the file measured is the one read; the descriptor
    // is closed before the throw.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaxKeyListLength) {
        close(fd);
        throw UsageError{std::string("the ") + what + " " + path + " is not a small regular file"};
    }
    if (secret) WarnIfNotPrivate(what, path, status);
    crypto::Secret<char> contents(static_cast<size_t>(status.st_size));
    size_t got = 0;
    // Reads until the size fstat gave is filled, retrying on EINTR; end of file or another error
    // stops early, and only the bytes got are returned.
    while (got < contents.size()) {
        const ssize_t n = read(fd, contents.data() + got, contents.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return crypto::SecretString<char>(std::string_view(contents.data(), got));
}

// Each line of a recipients file: a public key; '#' lines and blank ones passed over.
std::vector<std::string> RecipientsIn(std::string_view contents)
{
    std::vector<std::string> keys;
    while (!contents.empty()) {
        // Splits at each '\n'; a last line without one is still taken, since npos takes the rest
        // and empties contents.
        const size_t end = contents.find('\n');
        std::string_view line = contents.substr(0, end);
        contents = end == std::string_view::npos ? std::string_view() : contents.substr(end + 1);
        while (!line.empty() && std::strchr(" \t\r", line.back()) != nullptr) line.remove_suffix(1);
        while (!line.empty() && std::strchr(" \t", line.front()) != nullptr) line.remove_prefix(1);
        // Trimming comes first, so "  # note" is passed over and " age1abc \r" becomes "age1abc";
        // a line of only blanks ends empty and is skipped.
        if (!line.empty() && line.front() != '#') keys.emplace_back(line);
    }
    return keys;
}

}  // namespace

bool TakeKeyOption(const std::vector<std::string>& args, size_t& i, KeyOptions& options, bool encrypting)
{
    std::string value;
    // Checked before the encrypting branch, so --key-file is accepted on both sides.
    if (TakeValue(args, i, "--key-file", value)) {
        options.keyFiles.push_back(value);
        return true;
    }
    if (encrypting) {
        if (TakeValue(args, i, "--recipient", value, "-r")) {
            options.recipients.push_back(value);
            return true;
        }
        if (TakeValue(args, i, "--recipients-file", value, "-R")) {
            options.recipientFiles.push_back(value);
            return true;
        }
        // The assignment's value is true, so this sets the flag and reports the option taken in
        // one step; when encrypting, reading options such as --identity fall through to false.
        if (args[i] == "--recovery-key") return options.recoveryKey = true;
        return false;
    }
    if (TakeValue(args, i, "--identity", value, "-i")) {
        options.identityFiles.push_back(value);
        return true;
    }
    if (TakeValue(args, i, "--recovery-key-file", value)) {
        options.recoveryKeyFiles.push_back(value);
        return true;
    }
    return false;
}

container::SlotKeys ReadSlotKeys(const KeyOptions& options, bool encrypting,
                                 crypto::SecretString<char>* recoveryKeyText)
{
    container::SlotKeys keys;
    // Every key file is checked before any recipient or identity is read, so a bad key file is
    // reported first.
    for (const std::string& path : options.keyFiles) {
        CheckKeyFile(path);
        keys.keyFiles.push_back(path);
    }
    if (encrypting) {
        // Command-line recipients come first, then each file's keys in file order; a recipients
        // file with no key is an error of its own.
        std::vector<std::string> given = options.recipients;
        for (const std::string& path : options.recipientFiles) {
            const crypto::SecretString<char> contents = ReadKeyList(path, "recipients file", false);
            const std::vector<std::string> listed = RecipientsIn(contents.view());
            if (listed.empty()) throw UsageError{"the recipients file " + path + " holds no public key"};
            given.insert(given.end(), listed.begin(), listed.end());
        }
        for (const std::string& recipient : given) {
            const std::optional<crypto::x25519::PublicKey> key = text::ParseRecipient(recipient);
            if (!key) throw UsageError{"not a public key (age1...): " + Printable(recipient)};
            // Duplicates are found among the parsed keys, so a key given with -r and listed again
            // in a file is refused.
            if (std::ranges::find(keys.recipients, *key) != keys.recipients.end())
                throw UsageError{"the recipient " + recipient + " is given twice"};
            keys.recipients.push_back(*key);
        }
        // A fresh recovery key is made only when encrypting; its text is written only when
        // recoveryKeyText is non-null, otherwise the caller gets the key in SlotKeys and no text.
        if (options.recoveryKey) {
            keys.recoveryKeys.push_back(text::NewRecoveryKey());
            if (recoveryKeyText != nullptr) *recoveryKeyText = text::RecoveryKeyText(keys.recoveryKeys.back().View());
        }
        return keys;
    }
    // Reached only when reading, so recipient options are not looked at here even if set.
    for (const std::string& path : options.identityFiles) {
        const crypto::SecretString<char> contents = ReadKeyList(path, "identity file", true);
        auto identities = text::ParseIdentityFile(contents.view());
        if (!identities) throw UsageError{"the identity file " + path + " holds no identity (AGE-SECRET-KEY-1...)"};
        for (crypto::SecretBytes& identity : *identities) keys.identities.push_back(std::move(identity));
    }
    for (const std::string& path : options.recoveryKeyFiles) {
        const crypto::SecretString<char> contents = ReadKeyList(path, "recovery key file", true);
        text::RecoveryKeyParse parsed = text::ParseRecoveryKey(contents.view());
        if (!parsed.key) {
            // A badGroup of 0 means the text lacked the expected shape altogether; otherwise it is
            // the group number shown in the typo message.
            if (parsed.badGroup == 0)
                throw UsageError{"the recovery key file " + path + " does not hold 16 groups of six digits"};
            throw UsageError{"the recovery key in " + path + " has a typo in group " + std::to_string(parsed.badGroup)};
        }
        keys.recoveryKeys.push_back(std::move(*parsed.key));
    }
    return keys;
}

crypto::SecretString<char16_t> KeyJobOptions(const KeyOptions& options, bool encrypting,
                                             crypto::SecretString<char>* recoveryKeyText)
{
    // Any UsageError from reading the keys propagates before a job string is made.
    return jobservice::SlotKeyJobOptions(ReadSlotKeys(options, encrypting, recoveryKeyText));
}

const char* EncryptKeyHelp()
{
    return "  --key-file FILE         third format: also seal it under a key file (any file of 32 bytes\n"
           "                          or more); with a password, both are then needed\n"
           "  -r, --recipient KEY     third format: also seal it to this public key (age1...)\n"
           "  -R, --recipients-file FILE  to each public key in FILE, one a line\n"
           "  --recovery-key          third format: also make a recovery key, printed once\n";
}

const char* ReadingKeyHelp()
{
    return "  --key-file FILE         open with a key file (with the password when both are needed)\n"
           "  -i, --identity FILE     open with an identity (AGE-SECRET-KEY-1...) from FILE\n"
           "  --recovery-key-file FILE  open with the recovery key written in FILE\n";
}

}  // namespace qxv::cli
