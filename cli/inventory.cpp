/*
 * Serves list, test and info: it turns a parsed InventoryCommand into keys and a password, has the
 * format's library take an inventory of a file or of standard input while progress is shown, and
 * turns what comes back into messages and an exit status. RunInventory must run first and fill the
 * InventoryRun; ConcludeInventory then reads its report and inventory. Access failures are caught
 * and reported inside RunInventory. After a wrong-password result on a file, KindsThatOpen takes a
 * second, records-only inventory without a password, so the refusal can say which kinds of key
 * would open the container.
 */
#include "cli/inventory.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/container_access.h"
#include "cli/display_text.h"
#include "cli/exit_status.h"
#include "cli/usage_error.h"

namespace qxv::cli {

InventoryRun TakeInventoryOf(const std::u16string& path, std::u16string_view password,
                             const container::ReadingKeys& readingKeys, jobservice::InventoryDepth depth,
                             ProgressStyle progress, container::pipeline::ThreadBudget threads,
                             const container::SlotKeys* keys,
                             decltype(jobservice::ContainerInventory::eachEntry) eachEntry)
{
    const formats::FormatDescription& format = ContainerFormat(path);
    // Slot keys count only when some are present: an empty set is treated as none, so it is not
    // refused on a format without kdfCost.
    const bool slotKeys = keys != nullptr && !keys->Empty();
    if (slotKeys && !format.kdfCost)
        throw UsageError{"key files, identities and recovery keys open only the modern format"};
    return format.Visit([&](const auto& calls) {
        using Texts = TextsOf<decltype(calls)>;
        auto& service = calls.service();
        const auto narrowPath = Texts::From(path);
        if (!narrowPath) throw AccessFailure{{jobservice::kResultLibrary, jobservice::kCodeNotRepresentable}, path};
        // A password the legacy format cannot hold opens none of its containers.
        const auto narrowPassword = Texts::SecretFrom(password).value_or(
            crypto::SecretString<typename formats::TextOf<decltype(calls)>::value_type>());
        InventoryRun run;
        run.inventory.eachEntry = eachEntry;
        run.report = RunWithProgress(format, progress, -1, threads, [&] {
            // The keyed call is used only when there are slot keys and this library provides it;
            // otherwise the password-and-reading-keys call runs without the slot keys.
            if (slotKeys && calls.takeInventoryWithKeys != nullptr)
                calls.takeInventoryWithKeys(service, *narrowPath, narrowPassword, readingKeys, *keys, depth,
                                            run.inventory);
            else calls.takeInventory(service, *narrowPath, narrowPassword, readingKeys, depth, run.inventory);
        });
        return run;
    });
}

namespace {

// The container on standard input, read once from front to end.
InventoryRun TakeInventoryOfInput(const InventoryCommand& command, std::u16string_view password,
                                  const container::ReadingKeys& readingKeys, const container::SlotKeys& keys,
                                  jobservice::InventoryDepth depth,
                                  decltype(jobservice::ContainerInventory::eachEntry) eachEntry)
{
    const formats::FormatDescription& format = InputFormat(command.password);
    return format.Visit([&](const auto& calls) {
        using Texts = TextsOf<decltype(calls)>;
        // The job gets kInputName where a path would go.
        const auto name = Texts::From(std::u16string(kInputName));
        const auto narrowPassword = Texts::SecretFrom(password).value_or(
            crypto::SecretString<typename formats::TextOf<decltype(calls)>::value_type>());
        InventoryRun run;
        run.inventory.eachEntry = std::move(eachEntry);
        run.report = RunWithProgress(format, command.output.progress, -1, command.threads, [&] {
            // Slot keys go to the input call whether or not the set is empty; there is no
            // password-only call for standard input.
            calls.takeInventoryFromInput(calls.service(), *name, narrowPassword, readingKeys, keys, depth,
                                         run.inventory);
        });
        return run;
    });
}

}  // namespace

std::string KindsThatOpen(const std::u16string& path, bool keysGiven)
{
    try {
        // Empty password, no keys and one thread: only the header's key slots are read, so no key
        // is needed.
        const InventoryRun run =
            TakeInventoryOf(path, u"", {}, jobservice::InventoryDepth::kRecords, ProgressStyle::kNone,
                            container::pipeline::ThreadBudget(1));  // the records alone: no chunk to open
        static const std::pair<std::string_view, std::string_view> kWays[] = {
            {"password", "a password"},
            {"user key", "a user key (--machine-key)"},
            {"key file", "a key file (--key-file)"},
            {"password and key file", "a password with a key file"},
            {"recipient", "an identity (-i)"},
            {"recovery key", "a recovery key (--recovery-key-file)"},
        };
        std::vector<std::string> ways;
        for (const std::string& slot : run.inventory.keySlots) {
            // A slot's text before " age1" is its kind, so "recipient age1..." gives "recipient";
            // a slot without " age1" is kept whole, because substr up to npos takes everything.
            const std::string kind = slot.substr(0, slot.find(" age1"));
            // A kind missing from the table maps to this catch-all phrase.
            std::string way = "a kind of key only a newer version knows";
            for (const auto& [name, words] : kWays)
                if (kind == name) way = words;
            // Each way is listed once, in the order its first slot appears.
            if (std::ranges::find(ways, way) == ways.end()) ways.push_back(way);
        }
        // A password alone was given to what only a password opens: "wrong password" says it all.
        if (!keysGiven && ways == std::vector<std::string>{"a password"}) return {};
        std::string text;
        // Joined as "A", "A or B", "A, B or C": the last two are joined by "or", the earlier ones
        // by commas.
        for (size_t i = 0; i < ways.size(); ++i) text += (i == 0 ? "" : i + 1 == ways.size() ? " or " : ", ") + ways[i];
        return text;
    } catch (...) {
        // Any failure, such as an unreadable header, gives an empty text, so the refusal simply
        // leaves out what would open it.
        return {};
    }
}

std::optional<int> RunInventory(const InventoryCommand& command, jobservice::InventoryDepth depth, bool ask,
                                InventoryRun& run)
{
    // The keys are read before the password, so the terminal is asked only when ask is set and no
    // key of either kind was given.
    const container::ReadingKeys readingKeys = ReadingKeysOf(command.password);
    const container::SlotKeys keys = ReadSlotKeys(command.keys, false, nullptr);
    crypto::SecretString<char16_t> password;
    try {
        password = ObtainPassword(command.password, ask && !readingKeys.Any() && keys.Empty(), false);
    } catch (const PasswordProblem& problem) {
        PrintError(problem.message);
        // A cancelled prompt exits 5; any other password problem is a usage error, 2.
        return problem.cancelled ? kExitCancelled : kExitUsage;
    }
    // info reads the records alone when it has no key.
    if (password.empty() && !readingKeys.Any() && keys.Empty() && depth == jobservice::InventoryDepth::kEntries && !ask)
        depth = jobservice::InventoryDepth::kRecords;
    try {
        // The caller's eachEntry is read out of run before this assignment replaces run, and the
        // new run carries it on.
        run = command.fromInput
                  ? TakeInventoryOfInput(command, password, readingKeys, keys, depth, run.inventory.eachEntry)
                  : TakeInventoryOf(command.path, password, readingKeys, depth, command.output.progress,
                                    command.threads, &keys, run.inventory.eachEntry);
    } catch (const AccessFailure& failure) {
        // An access failure is printed here with the printable path and the keys that alone were
        // meant to open it; its exit status is returned.
        return Report(failure, Printable(std::u16string_view(command.path)), command.password, !password.empty(),
                      command.output.verbose);
    }
    // Set only now, because the assignment above replaced the whole run.
    run.passwordGiven = !password.empty();
    return std::nullopt;
}

int ConcludeInventory(const InventoryRun& run, const InventoryCommand& command)
{
    // For standard input, a not-a-container result becomes a usage error, 2, with the pipe
    // message, before anything else is printed.
    if (command.fromInput) {
        if (const std::optional<std::string> refusal = InputRefusal(run.report.result)) {
            PrintError(*refusal);
            return kExitUsage;
        }
    }
    ResultContext context;
    context.container = Printable(std::u16string_view(command.path));
    NoteKeysAlone(context, command.password, run.passwordGiven);
    const std::vector<std::u16string>& damaged = run.inventory.damagedEntries;
    // Each damaged entry is printed on its own line, then any cut-short input end, before the
    // concluding message.
    for (const std::u16string& entry : damaged) PrintError(Printable(std::u16string_view(entry)) + ": damaged");
    if (run.inventory.inputEnd) PrintError(context.container + ": " + UnrestoredWords(*run.inventory.inputEnd));
    // The damaged part is chosen in order: a count of damaged entries (3 gives "3 damaged
    // entries"), else the cut-short end, else the entry being read when it stopped, else
    // "directory" once unlocked; otherwise it stays unset.
    if (!damaged.empty())
        context.damagedPart =
            std::to_string(damaged.size()) + (damaged.size() == 1 ? " damaged entry" : " damaged entries");
    else if (run.inventory.inputEnd) context.damagedPart = "its end cut short or damaged";
    else if (!run.inventory.currentEntry.empty())
        context.damagedPart = "entry " + Printable(std::u16string_view(run.inventory.currentEntry));
    else if (run.inventory.unlocked) context.damagedPart = "directory";
    JobReport report = run.report;
    report.lastItem.clear();
    // Only for a wrong password on a file is the container read again to list what would open it;
    // a pipe is read once and cannot be read again.
    if (report.result == jobservice::ResultPair{jobservice::kResultLibrary, jobservice::kCodeWrongPassword} &&
        !command.fromInput)
        context.opensWith = KindsThatOpen(command.path, command.keys.Any());
    return Conclude(report, context, command.output);
}

}  // namespace qxv::cli
