// qxvtr list: the entries of a container of either format, without writing anything.
#include <ctime>
#include <iostream>

#include "cli/commands.h"
#include "cli/display_text.h"
#include "cli/exit_status.h"
#include "cli/inventory.h"

namespace qxv::cli {
namespace {

const char* const kHelp =
    "usage: qxvtr list [-l] [PASSWORD OPTIONS] CONTAINER|-\n"
    "Lists every entry of the container (either format) on stdout, one a line:\n"
    "  SIZE  LAST-WRITE-TIME  ATTRIBUTES  PATH\n"
    "with -l (--long):\n"
    "  SIZE  PACKED-SIZE  CREATION-TIME  LAST-ACCESS-TIME  LAST-WRITE-TIME  ATTRIBUTES  PATH\n"
    "Times are local, YYYY-MM-DD HH:MM:SS, '-' when not stored. ATTRIBUTES: d folder, r read-only,\n"
    "h hidden, s system, a archive ('-' when not set). PACKED-SIZE is the zlib stream's length\n"
    "in a compressed container, '-' otherwise. Folders end with '/'; control characters and\n"
    "backslashes in names are printed escaped (\\xNN, \\\\).\n"
    "The password is needed to read the directory: see qxvtr --help; --machine-key opens\n"
    "a container sealed under this user's key on this machine.\n"
    "With - (modern format only), the container comes on standard input, a pipe: it is read\n"
    "once from front to end, each file checked as test checks it, and listed only when sound.\n";

// A negative second count or a failed local conversion gives 19 dashes, the width of "YYYY-MM-DD
// HH:MM:SS", so the columns stay aligned.
std::string TimeText(platform::FileTime fileTime)
{
    const std::time_t seconds = platform::TimespecFromFileTime(fileTime).tv_sec;
    if (seconds < 0) return "-------------------";
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return "-------------------";
    // 32 bytes hold the 19 characters and the terminating null.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Five fixed positions, each a letter or '-': attributes 0x21 on a file give "-r--a", and a folder
// gets 'd' even without bit 0x10.
std::string AttributeText(uint32_t attributes, bool folder)
{
    std::string text = "-----";
    if (folder || (attributes & 0x10) != 0) text[0] = 'd';
    if ((attributes & 0x01) != 0) text[1] = 'r';
    if ((attributes & 0x02) != 0) text[2] = 'h';
    if ((attributes & 0x04) != 0) text[3] = 's';
    if ((attributes & 0x20) != 0) text[4] = 'a';
    return text;
}

}  // namespace

int ListCommand(const std::vector<std::string>& args)
{
    bool longForm = false;
    InventoryCommand command = ReadInventoryCommand(args, kHelp, "list", [&](const auto& a, size_t& i, auto&) {
        // The assignment makes the expression true only for -l or --long, marking the option
        // taken; any other argument yields false.
        return (a[i] == "-l" || a[i] == "--long") && (longForm = true);
    });
    command.output.progress = ProgressStyle::kNone;  // a listing is quick
    InventoryRun run;
    // Each entry printed as the directory is read: a listing of any size keeps none.
    run.inventory.eachEntry = [longForm](const jobservice::ContainerInventory::Entry& entry,
                                         const std::u16string& path) {
        // Columns are separated by two spaces; the packed size is shown only when the entry has
        // one.
        std::string line = std::to_string(entry.size) + "  ";
        if (longForm) {
            line += (entry.packedSize ? std::to_string(*entry.packedSize) : std::string("-")) + "  ";
            line += TimeText(entry.record.creationTime) + "  " + TimeText(entry.record.lastAccessTime) + "  ";
        }
        line +=
            TimeText(entry.record.lastWriteTime) + "  " + AttributeText(entry.record.attributes, entry.folder) + "  ";
        std::cout << line << Printable(std::u16string_view(path)) << (entry.folder ? "/\n" : "\n");
    };
    // Lines are printed during the run, so a failure midway leaves those already printed on
    // stdout.
    if (const auto stopped = RunInventory(command, jobservice::InventoryDepth::kEntries, true, run)) return *stopped;
    // A recorded result goes to ConcludeInventory for its message and status; otherwise the
    // listing succeeded.
    if (run.report.result.kind != jobservice::kResultNone) return ConcludeInventory(run, command);
    return kExitSuccess;
}

}  // namespace qxv::cli
