#include "cli/job_runner.h"

#include <iostream>

#include "cli/display_text.h"

namespace qxv::cli {
namespace {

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
    }
    return "left out";
}

const char* UnrestoredWords(container::UnrestoredReason reason)
{
    switch (reason) {
    case container::UnrestoredReason::kDamagedData: return "damaged, not restored";
    case container::UnrestoredReason::kNameNotHeld: return "name this file system cannot hold, not restored";
    }
    return "not restored";
}

}  // namespace

void PrintError(const std::string& text) { std::cerr << "qxvtr: " << text << '\n'; }

int Conclude(const JobReport& report, ResultContext context, const OutputOptions& output)
{
    for (const container::JobWarning& warning : report.warnings)
        PrintError("warning: " + Printable(std::u16string_view(warning.path)) + ": " + WarningWords(warning.reason));
    for (const container::UnrestoredEntry& entry : report.unrestored)
        PrintError(Printable(std::u16string_view(entry.path)) + ": " + UnrestoredWords(entry.reason));
    if (!report.unrestored.empty())
        context.damagedPart = std::to_string(report.unrestored.size()) +
                              (report.unrestored.size() == 1 ? " entry" : " entries") + " not restored";
    if (context.damagedPart.empty() && !report.lastItem.empty()) context.damagedPart = "entry " + report.lastItem;
    const Verdict verdict = DescribeResult(report.result, Printable(std::u16string_view(report.fileName)), context);
    if (!verdict.message.empty()) {
        std::string text = verdict.message;
        if (output.verbose)
            text += " (" + std::to_string(report.result.kind) + "," + std::to_string(report.result.code) + ")";
        PrintError(text);
    }
    return verdict.status;
}

}  // namespace qxv::cli
