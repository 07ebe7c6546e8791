#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cli/command_options.h"
#include "cli/container_access.h"
#include "cli/job_runner.h"
#include "cli/key_options.h"
#include "cli/password_source.h"
#include "cli/usage_error.h"
#include "jobservice/container_inventory.h"
#include "platform/text_encoding.h"

namespace qxv::cli {

struct InventoryRun {
    JobReport report;
    jobservice::ContainerInventory inventory;
    bool passwordGiven = false;  // else only keys were to open it
};

// list, test and info: the container's library, found by its header, takes
// the inventory to the depth asked, with progress shown as for a job.
// Throws AccessFailure when the path is no container either library reads.
// keys: key files, identities and recovery keys, which only the modern format takes.
// eachEntry, where given, takes the entries instead of the inventory (ContainerInventory::eachEntry).
InventoryRun TakeInventoryOf(const std::u16string& path, std::u16string_view password,
                             const container::ReadingKeys& keys, jobservice::InventoryDepth depth,
                             ProgressStyle progress, container::pipeline::ThreadBudget threads,
                             const container::SlotKeys* slotKeys = nullptr,
                             decltype(jobservice::ContainerInventory::eachEntry) eachEntry = {});

// "a password or a key file": the kinds of key the container's slots take,
// for a refusal that says what would open it and never which key failed.
// Empty when the header cannot say, or when a password was the only key
// given to a container only a password opens.
std::string KindsThatOpen(const std::u16string& path, bool keysGiven);

// The front list, test and info share: "[OPTIONS] CONTAINER" read, the
// command's own options offered to ownOption first.
struct InventoryCommand {
    std::string operand;
    std::u16string path;     // the name kInputName for "-"
    bool fromInput = false;  // "-": the container comes on standard input
    PasswordOptions password;
    KeyOptions keys;
    OutputOptions output = DefaultOutput();
    container::pipeline::ThreadBudget threads;  // test's --threads; one a core otherwise
};

template <typename OwnOption>
InventoryCommand ReadInventoryCommand(const std::vector<std::string>& args, const char* help, const char* name,
                                      OwnOption&& ownOption)
{
    InventoryCommand command;
    const std::vector<std::string> operands = ReadArguments(args, [&](const std::vector<std::string>& a, size_t& i) {
        if (IsHelp(a[i])) throw HelpRequest{help};
        return ownOption(a, i, command) || TakePasswordOption(a, i, command.password) ||
               TakeKeyOption(a, i, command.keys, false) || TakeOutputOption(a, i, command.output);
    });
    if (operands.size() != 1) throw UsageError{std::string(name) + " takes exactly one container"};
    const std::optional<std::u16string> path = platform::Utf16FromUtf8(operands[0]);
    if (!path) throw UsageError{"the container path is not valid UTF-8"};
    command.operand = operands[0];
    command.path = *path;
    if (command.operand == kInputOperand) {
        command.fromInput = true;
        command.path = kInputName;
        (void)InputFormat(command.password);  // before any password is asked
    }
    return command;
}

// Obtains the password (on the terminal too when ask is set) and takes the
// inventory into run, its entries handed to run.inventory.eachEntry where
// that is set. nullopt when it ran, whatever it found; otherwise what stopped
// it was printed and this is the exit status.
std::optional<int> RunInventory(const InventoryCommand& command, jobservice::InventoryDepth depth, bool ask,
                                InventoryRun& run);

// Prints the failure of a run (and its warnings); the exit status.
int ConcludeInventory(const InventoryRun& run, const InventoryCommand& command);

}  // namespace qxv::cli
