/*
 * Turns a finished job's report into stderr messages and an exit status. Conclude prints each
 * warning and each unrestored entry, then sorts the unrestored entries into damaged files, names
 * not held and walk ends. It picks a damage description for ResultContext and lets DescribeResult
 * judge the result pair. A success is then turned into a failure when warnings show data was left
 * out. WarningWords and UnrestoredWords supply the wording, and every line goes out through
 * PrintError.
 */
#include "cli/job_runner.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "cli/cancel_signals.h"
#include "cli/display_text.h"
#include "cli/exit_status.h"

namespace qxv::cli {
namespace {

// Gives the clause printed after an entry's path for each warning reason; a value outside the
// listed reasons falls through to "left out".
const char* WarningWords(container::WarningReason reason)
{
    switch (reason) {
    case container::WarningReason::kNotARegularFile: return "not a regular file, left out";
    case container::WarningReason::kGrewWhileRead: return "grew while it was read, stored as it was listed";
    case container::WarningReason::kLinkToAncestor: return "link to a folder above it, not followed";
    case container::WarningReason::kBackslashInName:
        return "a backslash in the name (a Windows reader takes it for a separator), left out";
    case container::WarningReason::kSwappedForLink:
        return "replaced by a link after it was listed, not read (stored as zeros)";
    case container::WarningReason::kNameWindowsCannotHold:
        return "stored, but the Windows program cannot restore it under this name";
    case container::WarningReason::kShrankWhileRead:
        return "shrank while it was read, stored at its listed size with zeros for the rest";
    case container::WarningReason::kNameNotUtf8:
        return "a name that is not UTF-8, which this format cannot hold, left out";
    case container::WarningReason::kGoneBeforeRead:
        return "removed or replaced by a folder after it was listed, not read (stored as zeros)";
    case container::WarningReason::kSpecialBitsNotRestored:
        return "restored without its set-user-ID, set-group-ID or sticky bit";
    }
    return "left out";
}

}  // namespace

// Only the four walk reasons use entry.offset, written as a decimal byte position; the two
// per-file reasons ignore it, and an unlisted value gives "not restored".
std::string UnrestoredWords(const container::UnrestoredEntry& entry)
{
    const std::string at = std::to_string(entry.offset);
    switch (entry.reason) {
    case container::UnrestoredReason::kDamagedData: return "damaged, not restored";
    case container::UnrestoredReason::kNameNotHeld: return "name this file system cannot hold, not restored";
    case container::UnrestoredReason::kWalkStopped:
        return "the salvage stopped at byte " + at +
               ", where no entry record opens (its index, a cut or damage); nothing after it is restored";
    case container::UnrestoredReason::kWalkStoppedAtCut:
        return "the container ends at byte " + at + ", inside the data of the last file named";
    case container::UnrestoredReason::kWalkReachedEnd:
        return "the container ends at byte " + at + ", after a whole entry; its index and trailer are missing";
    case container::UnrestoredReason::kEndUnproven:
        return "the entries end at byte " + at +
               ", and what follows is not their index and trailer (cut, damaged or changed): the files restored "
               "are whole, but nothing proves that no entry followed";
    }
    return "not restored";
}

namespace {

// True for every reason but the two per-file ones, so the walk reasons and any unlisted value
// count as a stop of the salvage walk rather than one bad file.
bool IsWalkEnd(const container::UnrestoredEntry& entry)
{
    return entry.reason != container::UnrestoredReason::kDamagedData &&
           entry.reason != container::UnrestoredReason::kNameNotHeld;
}

// One line however many there are: a restore of a thousand such files names a few.
std::string SpecialBitsLine(const std::vector<const container::JobWarning*>& dropped)
{
    // With 7 entries the line names the first 5 and ends " and 2 more"; with 1 it reads "1 entry
    // had them".
    constexpr size_t kNamed = 5;
    std::string line = "set-user-ID, set-group-ID and sticky bits are never restored from a container; " +
                       std::to_string(dropped.size()) + (dropped.size() == 1 ? " entry" : " entries") + " had them: ";
    for (size_t i = 0; i < dropped.size() && i < kNamed; ++i)
        line += (i == 0 ? "" : ", ") + Printable(std::u16string_view(dropped[i]->path));
    if (dropped.size() > kNamed) line += " and " + std::to_string(dropped.size() - kNamed) + " more";
    return line;
}

std::string Entries(size_t count) { return std::to_string(count) + (count == 1 ? " entry" : " entries"); }

}  // namespace

void PrintError(const std::string& text) { std::cerr << "qxvtr: " << text << '\n'; }

int Conclude(const JobReport& report, ResultContext context, const OutputOptions& output)
{
    // Special-bit warnings are gathered and printed as one line after all the other warnings,
    // which keep their report order.
    std::vector<const container::JobWarning*> specialBits;
    for (const container::JobWarning& warning : report.warnings) {
        if (warning.reason == container::WarningReason::kSpecialBitsNotRestored) specialBits.push_back(&warning);
        else
            PrintError("warning: " + Printable(std::u16string_view(warning.path)) + ": " +
                       WarningWords(warning.reason));
    }
    if (!specialBits.empty()) PrintError("warning: " + SpecialBitsLine(specialBits));
    for (const container::UnrestoredEntry& entry : report.unrestored)
        PrintError(Printable(std::u16string_view(entry.path)) + ": " + UnrestoredWords(entry));
    // Each unrestored entry falls in exactly one of three counts: walk ends, names not held, and
    // the rest (damaged data), which is what remains after subtracting the other two.
    const size_t walkEnds = static_cast<size_t>(std::ranges::count_if(report.unrestored, IsWalkEnd));
    const size_t leftOut = static_cast<size_t>(std::ranges::count(
        report.unrestored, container::UnrestoredReason::kNameNotHeld, &container::UnrestoredEntry::reason));
    const size_t damaged = report.unrestored.size() - leftOut - walkEnds;
    const jobservice::ResultPair leftOutFailure{jobservice::kResultLibrary, jobservice::kCodeEngineError};
    // This short message replaces DescribeResult only when names not held are the sole unrestored
    // entries and the result is the library's engine-error pair; one damaged entry or walk end
    // sends the report down the general path.
    if (damaged == 0 && walkEnds == 0 && leftOut != 0 && report.result == leftOutFailure) {
        // Names this file system cannot hold are no damage: the container is sound.
        PrintError(Entries(leftOut) + " left out: a name this file system cannot hold; the rest is restored and " +
                   context.container + " is sound");
        return kExitFailed;
    }
    // Example: 2 damaged entries and 1 name not held give "3 entries not restored"; walk ends
    // alone give "its end cut short or damaged" when context.fromInput is set and "salvaged"
    // otherwise; with neither, the next step falls back to the last item the progress printer
    // named.
    if (damaged + leftOut != 0) context.damagedPart = Entries(damaged + leftOut) + " not restored";
    else if (walkEnds != 0) context.damagedPart = context.fromInput ? "its end cut short or damaged" : "salvaged";
    if (context.damagedPart.empty() && !report.lastItem.empty()) context.damagedPart = "entry " + report.lastItem;
    const Verdict verdict = DescribeResult(report.result, Printable(std::u16string_view(report.fileName)), context);
    // Counts the warnings that LeavesDataOut marks as losing data.
    const size_t cut = static_cast<size_t>(std::ranges::count_if(
        report.warnings, [](const container::JobWarning& warning) { return LeavesDataOut(warning.reason); }));
    // Checked only on a success, so a failing result keeps its own status; on this path the
    // verdict's message is not printed.
    if (verdict.status == kExitSuccess && cut != 0) {
        // Finished, but not a whole copy: a script must not read it as one.
        PrintError(Entries(cut) + " left out or not stored as listed (named above); the rest is in " +
                   context.container);
        return kExitFailed;
    }
    // The note leaves the outcome alone: the verdict's message, if any, is still printed and its
    // success returned.
    if (verdict.status == kExitSuccess && CancelRequested()) {
        // The signal came after the job's last chance to stop: what it wrote is
        // in place and whole, and the status says it finished.
        PrintError("the cancel came too late: the job had finished" +
                   (context.container.empty() ? std::string() : " (" + context.container + ")"));
    }
    if (!verdict.message.empty()) {
        std::string text = verdict.message;
        // With --verbose the result pair's kind and code follow the message in parentheses, joined
        // by a comma.
        if (output.verbose)
            text += " (" + std::to_string(report.result.kind) + "," + std::to_string(report.result.code) + ")";
        PrintError(text);
    }
    return verdict.status;
}

}  // namespace qxv::cli
