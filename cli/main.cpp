// qxvtr: the job service from the command line, for people, scripts and tests.
//
// A map for a newcomer:
//   command_*.cpp       one subcommand each: its help text, its options, its job
//   command_options     reading options; usage errors are thrown as UsageError
//   password_source     file, descriptor, environment or a prompt without echo
//   cancel_signals      SIGINT, SIGTERM and SIGHUP as a cancel; the terminal put back
//   libraries           the two engine libraries behind one shape; format detection
//   container_access    the key check before a decryption, as the program's flow does
//   inventory           list, test and info through the engines' read-only inventory
//   job_runner          runs a job with its notifications on this thread; its verdict
//   progress_printer    bar, lines or nothing on stderr; the overwrite question
//   result_messages     result pair -> English sentence and exit status (exit_status.h)
//   display_text        names with control characters escaped
#include <iostream>
#include <string_view>

#include "cli/cancel_signals.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/libraries.h"
#include "cli/usage_error.h"

namespace {

using namespace qxv::cli;

struct Subcommand {
    std::string_view name;
    int (*run)(const std::vector<std::string>&);
};

constexpr Subcommand kSubcommands[] = {
    {"encrypt", EncryptCommand}, {"decrypt", DecryptCommand}, {"list", ListCommand},   {"test", TestCommand},
    {"info", InfoCommand},       {"run", RunCommand},         {"check", CheckCommand}, {"comment", CommentCommand},
    {"verify", VerifyCommand},   {"keygen", KeygenCommand},   {"keys", KeysCommand},
};

const char* const kUsage =
    "usage: qxvtr encrypt [OPTIONS] PATH...         encrypt files and folders into a container\n"
    "       qxvtr decrypt [OPTIONS] CONTAINER...|-  restore containers (-: one from a pipe)\n"
    "       qxvtr list [-l] CONTAINER|-             list the entries\n"
    "       qxvtr test CONTAINER|-                  check that everything can be restored\n"
    "       qxvtr info CONTAINER                    format, cipher, keys, comment\n"
    "       qxvtr run [--legacy] [--answer N] JOBSTRING\n"
    "       qxvtr check PATH...\n"
    "       qxvtr comment CONTAINER\n"
    "       qxvtr verify CONTAINER\n"
    "       qxvtr keygen [-o FILE]                  make an identity and print its public key\n"
    "       qxvtr keys CONTAINER [OPTIONS]          add or remove ways in, data untouched\n"
    "       qxvtr --version\n"
    "Run 'qxvtr COMMAND --help' for one command.\n"
    "\n"
    "Passwords (encrypt, decrypt, list, test, info), first found wins:\n"
    "  --password-file FILE  the first line of FILE; keep it readable by you alone (a file\n"
    "                        others can read, or another user's, gets a warning)\n"
    "  --password-fd N       one line read from descriptor N (a pipe from a secret store)\n"
    "  QXVTR_PASSWORD        the environment variable; other processes of the same user\n"
    "                        (and root) can read a process's environment\n"
    "  otherwise a prompt on the terminal, without echo (twice when encrypting).\n"
    "  At most 64 KiB is read for a password; Ctrl-C cancels while one is awaited.\n"
    "  A password is never taken from the command line, where every user can read it;\n"
    "  'run' job strings do carry it there. A password made only of double quotes is refused.\n"
    "\n"
    "Output: progress on stderr as a bar when it is a terminal; -q, --quiet for none;\n"
    "  --progress=lines for one line per notification; -v, --verbose adds the library's\n"
    "  (kind,code) pair to an error. Names are printed with control characters escaped.\n"
    "\n"
    "Exit status: 0 success, 1 the job failed or left some file's data out (each named),\n"
    "  2 usage error, 3 wrong password or no key\n"
    "  that opens the container, 4 not a container or a damaged one, 5 cancelled (Ctrl-C,\n"
    "  a signal, or an overwrite question answered cancel).\n"
    "\n"
    "Formats: current (the default; the Windows program reads it), legacy (for the older\n"
    "  product) and modern (Argon2id and XChaCha20-Poly1305; this program only).\n"
    "  The modern format authenticates every chunk of every file, its index and its header:\n"
    "  'test' finds any changed byte, and a changed container is refused as altered.\n"
    "  The current and legacy formats have no MAC: 'test' finds damage to the directory,\n"
    "  compressed data and the last block of each stored file, but a changed byte in the\n"
    "  middle of a stored (uncompressed) file cannot be seen.\n";

void PrintVersion()
{
    std::cout << "qxvtr " << QXV_VERSION << '\n';
    for (const qxv::formats::FormatDescription* format : qxv::formats::Formats())
        std::cout << format->name << " library version " << format->LibraryVersion() << " (containers of version "
                  << format->id << ")\n";
}

}  // namespace

int main(int argc, char** argv)
{
    InstallCancelSignals();
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.empty()) throw UsageError{"no command"};
        const std::string command = args.front();
        args.erase(args.begin());
        if (command == "--help" || command == "-h" || command == "help") {
            std::cout << kUsage;
            return kExitSuccess;
        }
        if (command == "--version") {
            PrintVersion();
            return kExitSuccess;
        }
        for (const Subcommand& subcommand : kSubcommands)
            if (command == subcommand.name) return subcommand.run(args);
        throw UsageError{"unknown command " + command};
    } catch (const UsageError& error) {
        std::cerr << "qxvtr: " << error.message << " (see qxvtr --help)\n";
        return kExitUsage;
    } catch (const HelpRequest& help) {
        std::cout << help.text;
        return kExitSuccess;
    }
}
