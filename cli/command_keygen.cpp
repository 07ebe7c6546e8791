// qxvtr keygen: a new identity (an X25519 secret key) and its public key.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "cli/command_options.h"
#include "cli/commands.h"
#include "cli/display_text.h"
#include "cli/exit_status.h"
#include "cli/usage_error.h"
#include "crypto/key_text.h"

namespace qxv::cli {
namespace {

const char* const kHelp =
    "usage: qxvtr keygen [-o FILE]\n"
    "Makes an identity: writes its secret key (AGE-SECRET-KEY-1...) to FILE, readable by you\n"
    "alone (mode 0600; an existing FILE is never replaced), or to standard output without -o,\n"
    "and prints its public key (age1...), which others give to encrypt -r to seal containers\n"
    "that this identity opens (decrypt -i FILE). Keys in this form also serve other tools\n"
    "that use it.\n";

// Loops because write may take fewer bytes than asked; an interrupted call is retried, and a zero
// return counts as failure so the loop cannot spin forever.
bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

int KeygenCommand(const std::vector<std::string>& args)
{
    std::string output;
    const std::vector<std::string> operands = ReadArguments(args, [&](const std::vector<std::string>& a, size_t& i) {
        if (IsHelp(a[i])) throw HelpRequest{kHelp};
        return TakeValue(a, i, "--output", output, "-o");
    });
    if (!operands.empty()) throw UsageError{"keygen takes no operands: give the file with -o"};

    const crypto::x25519::KeyPair pair = crypto::x25519::GenerateKeyPair();
    const std::string publicKey = crypto::key_text::EncodeRecipient(pair.publicKey);
    // A comment line with the public key, then the secret identity line, each ending in a newline;
    // held in a SecretString because it carries the secret key.
    crypto::SecretString<char> contents("# public key: ");
    contents += publicKey;
    contents += '\n';
    contents += crypto::SecretString<char>::Take(crypto::key_text::EncodeIdentity(pair.secretKey.View())).view();
    contents += '\n';
    // Without -o the key text goes to standard output and the public key to standard error, so
    // redirecting stdout captures exactly the file's contents.
    if (output.empty()) {
        std::cout << contents.view() << std::flush;
        std::cerr << "public key: " << publicKey << '\n';
        return kExitSuccess;
    }
    // O_EXCL: an identity is never written over, nor through a link.
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        PrintError(errno == EEXIST ? Printable(output) + " exists: an identity is never written over"
                                   : "cannot write " + Printable(output) + ": " + std::strerror(errno));
        return kExitFailed;
    }
    // The mode given to open is reduced by the umask, so fchmod sets exactly 0600; fsync runs
    // before success is reported, and the && chain stops at the first failing step.
    const bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, contents.view()) && fsync(fd) == 0;
    // close runs whether or not writing succeeded; on any failure the created file is removed so
    // no partial identity is left behind.
    if (close(fd) != 0 || !written) {
        PrintError("cannot write " + Printable(output) + ": " + std::strerror(errno));
        unlink(output.c_str());
        return kExitFailed;
    }
    std::cout << "public key: " << publicKey << '\n';
    return kExitSuccess;
}

}  // namespace qxv::cli
