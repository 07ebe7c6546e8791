// qxvtr test: deciphers a whole container into nothing and checks every part
// that can be checked.
#include <iostream>

#include "cli/commands.h"
#include "cli/display_text.h"
#include "cli/exit_status.h"
#include "cli/inventory.h"

namespace qxv::cli {
namespace {

const char* const kHelp =
    "usage: qxvtr test [--threads N] [PASSWORD OPTIONS] [-q|--progress=lines] CONTAINER|-\n"
    "Reads the whole container (any format) as a decryption would, writing nothing:\n"
    "the records, the directory (its entries, padding and where each file's data lies),\n"
    "and every file deciphered, with its padding, zlib stream and size checked.\n"
    "Prints 'CONTAINER: ok' and exits 0 when all of it is sound; otherwise names the\n"
    "first bad entry (the modern format: every damaged file, one a line) and exits 4\n"
    "(3 for a wrong password).\n"
    "The modern format authenticates every chunk, its index and its header: any change is found.\n"
    "The current and legacy formats have no MAC: a changed byte in the middle of a stored\n"
    "(uncompressed) file, or one that changes only a stored name, cannot be seen.\n"
    "The password: see qxvtr --help; --machine-key opens a container sealed under this\n"
    "user's key on this machine. --threads N opens the modern format's chunks on at most N\n"
    "threads (default: one a core).\n"
    "With - (modern format only), the container comes on standard input, a pipe, read once\n"
    "from front to end; its index and trailer must confirm exactly the entries read.\n";

}  // namespace

int TestCommand(const std::vector<std::string>& args)
{
    // The shared options are read by ReadInventoryCommand; test's own option, --threads, is
    // offered first and stored in command.threads.
    const InventoryCommand command = ReadInventoryCommand(
        args, kHelp, "test", [](const auto& a, size_t& i, auto& c) { return TakeThreadsOption(a, i, c.threads); });
    InventoryRun run;
    run.inventory.eachEntry = [](const auto&, const auto&) {};  // a test keeps no list of what it read
    // kTest is the deepest check, and true lets the password be asked on the terminal; a returned
    // status means the run never started, and its reason is already printed.
    if (const auto stopped = RunInventory(command, jobservice::InventoryDepth::kTest, true, run)) return *stopped;
    // ConcludeInventory prints damaged entries or the refusal and gives the status; "ok" goes to
    // stdout only on success, under the operand as typed, so "-" prints as "-".
    const int status = ConcludeInventory(run, command);
    if (status == kExitSuccess) std::cout << Printable(command.operand) << ": ok\n";
    return status;
}

}  // namespace qxv::cli
