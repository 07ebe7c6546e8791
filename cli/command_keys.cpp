// qxvtr keys: adds and removes a container's ways in without sealing its data again.
#include <algorithm>
#include <iostream>
#include <set>

#include "cli/command_options.h"
#include "cli/commands.h"
#include "cli/container_access.h"
#include "cli/display_text.h"
#include "cli/exit_status.h"
#include "cli/inventory.h"
#include "cli/key_options.h"
#include "cli/password_source.h"
#include "cli/usage_error.h"
#include "crypto/key_text.h"

namespace qxv::cli {
namespace {

const char* const kHelp =
    "usage: qxvtr keys CONTAINER [KEYS THAT OPEN IT] CHANGE...\n"
    "Changes the ways into a container of the modern format. Only its header, index and\n"
    "trailer are written again: the data is copied as it is stored, never opened or sealed\n"
    "again, into a new file put in the container's place once complete.\n"
    "Keys that open it (any one serves): PASSWORD OPTIONS (see qxvtr --help), --machine-key,\n"
    "  --key-file FILE, -i/--identity FILE, --recovery-key-file FILE\n"
    "Changes:\n"
    "  --add-password          add a password, asked twice (or --new-password-file FILE)\n"
    "  --change-password       a new password in place of every password slot\n"
    "  --new-password-file FILE  the new password: the first line of FILE\n"
    "  --add-key-file FILE     add a key file (32 bytes or more)\n"
    "  --add-recipient KEY     add a public key (age1...)\n"
    "  --add-recovery-key      add a recovery key, printed once\n"
    "  --remove N              remove slot N, as qxvtr info numbers them; the last is never removed\n";

// One keys run: password and opening say how the container is unlocked now, the rest describe the
// change.
struct KeysOptions {
    PasswordOptions password;
    KeyOptions opening;
    bool addPassword = false;
    bool changePassword = false;
    PasswordOptions newPassword;
    KeyOptions adding;  // key files, recipients and a recovery key
    // Slot numbers as given, from 1, duplicates kept.
    std::vector<size_t> remove;
};

// Digits only, so signs, spaces and an empty value are rejected; the bound is checked before each
// digit is added, so "1234" gives 1234 but "12345" is rejected at its last digit.
size_t SlotNumber(const std::string& value)
{
    size_t number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9' || number > 1000) throw UsageError{"--remove takes a slot number, not " + value};
        number = number * 10 + static_cast<size_t>(c - '0');
    }
    if (value.empty() || number == 0) throw UsageError{"--remove takes a slot number from 1, not " + value};
    return number;
}

}  // namespace

int KeysCommand(const std::vector<std::string>& args)
{
    KeysOptions options;
    const std::vector<std::string> operands = ReadArguments(args, [&](const std::vector<std::string>& a, size_t& i) {
        if (IsHelp(a[i])) throw HelpRequest{kHelp};
        std::string value;
        // The assignment yields true, which tells ReadArguments the option was taken.
        if (a[i] == "--add-password") return options.addPassword = true;
        if (a[i] == "--change-password") return options.changePassword = true;
        if (TakeValue(a, i, "--new-password-file", value)) {
            options.newPassword.file = value;
            return true;
        }
        if (TakeValue(a, i, "--add-key-file", value)) {
            options.adding.keyFiles.push_back(value);
            return true;
        }
        if (TakeValue(a, i, "--add-recipient", value)) {
            options.adding.recipients.push_back(value);
            return true;
        }
        if (a[i] == "--add-recovery-key") return options.adding.recoveryKey = true;
        if (TakeValue(a, i, "--remove", value)) {
            options.remove.push_back(SlotNumber(value));
            return true;
        }
        // Arguments not matched above fall to the password and opening-key readers; if neither
        // takes one, ReadArguments rejects it.
        return TakePasswordOption(a, i, options.password) || TakeKeyOption(a, i, options.opening, false);
    });
    if (operands.size() != 1) throw UsageError{"keys takes exactly one container"};
    // Either password flag means one new password slot, counted as one addition below.
    const bool newPassword = options.addPassword || options.changePassword;
    if (!newPassword && !options.adding.Any() && options.remove.empty())
        throw UsageError{
            "keys needs a change: --add-password, --change-password, --add-key-file, --add-recipient, "
            "--add-recovery-key or --remove N"};
    if (options.addPassword && options.changePassword)
        throw UsageError{"--add-password and --change-password: give one"};
    const std::optional<std::u16string> path = platform::Utf16FromUtf8(operands[0]);
    if (!path) throw UsageError{"the container path is not valid UTF-8"};
    const std::string printable = Printable(std::u16string_view(*path));

    try {
        const formats::FormatDescription& format = ContainerFormat(*path);
        // Only a format with a key-derivation cost has slots to change; any other is refused
        // before its records are read.
        if (!format.kdfCost) throw UsageError{"only a container of the modern format changes its keys"};
        // What the header holds, to judge the change before anything is asked.
        const InventoryRun records =
            TakeInventoryOf(*path, u"", {}, jobservice::InventoryDepth::kRecords, ProgressStyle::kNone,
                            container::pipeline::ThreadBudget(1));  // the records alone: no chunk to open
        const std::vector<std::string>& slots = records.inventory.keySlots;
        // The set drops duplicates, so naming the same slot twice counts once in the check below.
        std::set<size_t> gone(options.remove.begin(), options.remove.end());
        // Every number must exist: with 3 slots, --remove 4 is a usage error that names the count.
        for (const size_t number : gone)
            if (number > slots.size())
                throw UsageError{printable + " has " + std::to_string(slots.size()) + " key slots: there is no slot " +
                                 std::to_string(number)};
        // With --change-password every password slot counts as gone, for the check below only; the
        // change itself carries this as replacePasswords.
        if (options.changePassword)
            for (size_t i = 0; i < slots.size(); ++i)
                if (slots[i] == "password") gone.insert(i + 1);
        const size_t added = (newPassword ? 1 : 0) + options.adding.keyFiles.size() + options.adding.recipients.size() +
                             (options.adding.recoveryKey ? 1 : 0);
        // gone holds distinct numbers from 1 to the slot count, so the subtraction cannot wrap.
        // With 2 slots, --remove 1 --remove 2 and nothing added gives 2 - 2 + 0 = 0 and is
        // refused; adding a recipient makes it 1.
        if (slots.size() - gone.size() + added == 0)
            throw UsageError{"removing the last way into " + printable + " is refused: nothing would open it"};

        container::KeyChange change;
        crypto::SecretString<char> recoveryText;
        // A recovery key, if one is added, has its text put into recoveryText, printed only once
        // the change succeeds.
        change.add = ReadSlotKeys(options.adding, true, &recoveryText);
        change.unlock = ReadSlotKeys(options.opening, false, nullptr);
        change.machineKey = options.password.machineKey;
        // The flag passed is true only when neither the machine key nor any other opening key was
        // given.
        change.password = ObtainPassword(options.password, !change.machineKey && !options.opening.Any(), false);
        if (newPassword) {
            PasswordOptions source = options.newPassword;
            change.newPassword = ObtainPassword(source, true, true);
        }
        change.replacePasswords = options.changePassword;
        // The list as parsed is passed, not the deduplicated set with its password slots.
        change.remove = options.remove;

        const auto& calls = format.CallsIn<std::u16string>();
        auto& service = calls.service();
        // changeKeys returns 1 on success; any other value sends the service's last result to the
        // message below or to AccessFailure.
        if (calls.changeKeys(service, *path, change) != 1) {
            const jobservice::ResultPair result = service.LastResult();
            // An invalid-job result gets its own message and a failed exit instead of the general
            // access report.
            if (result == jobservice::ResultPair{jobservice::kResultLibrary, jobservice::kCodeInvalidJob}) {
                PrintError("the keys of " + printable + " cannot change this way (a container of the modern " +
                           "format's first header version keeps its keys: encrypt it again)");
                return kExitFailed;
            }
            throw AccessFailure{result, formats::DecodedText(service.LastErrorText().c_str())};
        }
        if (!recoveryText.empty())
            std::cout << "recovery key, shown this once: store it apart from the container\n"
                      << recoveryText.view() << std::endl;
        return kExitSuccess;
    } catch (const PasswordProblem& problem) {
        PrintError(problem.message);
        // A cancelled prompt exits as cancelled; any other password problem is a usage error.
        return problem.cancelled ? kExitCancelled : kExitUsage;
    } catch (const AccessFailure& failure) {
        // The machine key is the one reading key this command takes.
        PasswordOptions machineOnly;
        machineOnly.machineKey = options.password.machineKey;
        return Report(failure, printable, machineOnly, false, false);
    }
}

}  // namespace qxv::cli
