// qxvtr info: what a container's records say; with a key, its size too.
#include <iostream>

#include "cli/commands.h"
#include "cli/display_text.h"
#include "cli/exit_status.h"
#include "cli/inventory.h"
#include "crypto/cipher_table.h"
#include "formats/registry.h"

namespace qxv::cli {
namespace {

const char* const kHelp =
    "usage: qxvtr info [PASSWORD OPTIONS] CONTAINER\n"
    "Prints the container's format, cipher, key and block length (the modern format: its\n"
    "password key's Argon2id memory and passes), compression, whether it\n"
    "has a password key, its number of user-key records, its comment and (the modern format)\n"
    "each way in by kind (a recipient by its public key), none of which\n"
    "needs the password. Given a password (--password-file, --password-fd, QXVTR_PASSWORD,\n"
    "never a prompt) or --machine-key, it also prints the number of entries and their total size,\n"
    "and for the modern format, whose encrypted index alone says so, whether files are compressed.\n";

// Looks the id up in the cipher table, cast to the signed id the table takes; an id not in the
// table prints as "unknown cipher" instead of failing the command.
std::string_view CipherName(uint32_t cipherId)
{
    const crypto::CipherDescription* cipher = crypto::FindCipher(static_cast<int32_t>(cipherId));
    return cipher != nullptr ? cipher->name : "unknown cipher";
}

// The third format says so only in its encrypted index.
const char* CompressionText(const std::optional<bool>& compressed)
{
    // An empty optional means the index was not read, so it prints as unknown rather than "no".
    if (!compressed) return "unknown until unlocked";
    return *compressed ? "yes" : "no";
}

}  // namespace

int InfoCommand(const std::vector<std::string>& args)
{
    // The option callback always returns false, so info takes no options beyond those
    // ReadInventoryCommand handles itself.
    InventoryCommand command =
        ReadInventoryCommand(args, kHelp, "info", [](const auto&, size_t&, auto&) { return false; });
    command.output.progress = ProgressStyle::kNone;
    InventoryRun run;  // never asks: without a key only the records are read
    uint64_t entries = 0;
    uint64_t total = 0;
    // Counts and sums every entry as the directory is read; these totals are shown only when the
    // container was unlocked.
    run.inventory.eachEntry = [&](const jobservice::ContainerInventory::Entry& entry, const std::u16string&) {
        ++entries;
        total += entry.size;
    };
    // A returned value means the run stopped before anything could be printed, and that value is
    // the exit status.
    if (const auto stopped = RunInventory(command, jobservice::InventoryDepth::kEntries, false, run)) return *stopped;
    const jobservice::ContainerInventory& inventory = run.inventory;
    // A format version of 0 means no records were read, so the whole record block is skipped.
    if (inventory.formatVersion != 0) {
        const auto& p = inventory.parameters;
        const formats::FormatDescription* format = formats::FindFormat(inventory.formatVersion);
        std::cout << "format: " << (format != nullptr ? format->name : "unknown") << " (version "
                  << inventory.formatVersion << ")\n";
        // A format with a key-derivation cost has one fixed cipher line; 65536 KiB prints as 64
        // MiB, and the integer division turns 1536 KiB into 1.
        if (format != nullptr && format->kdfCost) {
            std::cout << "cipher: XChaCha20-Poly1305, 64 KiB chunks\n"
                      << "key derivation: Argon2id, " << inventory.kdfMemoryKiB / 1024 << " MiB, "
                      << inventory.kdfPasses << (inventory.kdfPasses == 1 ? " pass\n" : " passes\n");
        } else {
            // The key length is in bytes, so a 32-byte key prints as the cipher name followed by
            // -256, with " CBC" added only for that mode.
            std::cout << "cipher: " << CipherName(p.cipherId) << '-' << p.keyLength * 8
                      << (p.modeId == crypto::MODE_CBC ? " CBC" : "") << "\nkey length: " << p.keyLength
                      << " bytes\nblock length: " << p.blockLength << " bytes\n";
        }
        std::cout << "compressed: " << CompressionText(inventory.compressed) << '\n'
                  << "password key: " << (inventory.passwordKey ? "yes" : "no") << '\n'
                  << "user-key records: " << inventory.userKeyRecords << '\n'
                  << "comment: " << Printable(std::u16string_view(inventory.comment)) << '\n';
        // Slots are numbered from 1, the numbers keys --remove takes.
        for (size_t i = 0; i < inventory.keySlots.size(); ++i)
            std::cout << "key slot " << i + 1 << ": " << inventory.keySlots[i] << '\n';
    }
    // Totals appear only when the index was opened and no result was recorded, so a partial count
    // is never shown as the whole.
    if (inventory.unlocked && run.report.result.kind == jobservice::kResultNone) {
        std::cout << "entries: " << entries << "\ntotal size: " << total << " bytes\n";
    }
    return ConcludeInventory(run, command);
}

}  // namespace qxv::cli
