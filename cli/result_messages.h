#pragma once
#include <string>

#include "jobservice/job_status.h"

namespace qxv::cli {

// What the failed call was doing, for the words of its message.
struct ResultContext {
    bool writingContainer = false;  // encrypt: a (1, 10) is the writer's, not damage
    bool usedMachineKey = false;    // only keys were to open it, the machine key among them
    bool usedUserKeys = false;      // only keys were to open it, --user-key among them
    std::string container;          // UTF-8, printable
    std::string damagedPart;        // "entry NAME" or "directory", when known
    std::string opensWith;          // "a password or a key file": what would open it, when known
    bool fromInput = false;         // read once from standard input: an end that fails is no salvage's
};

struct Verdict {
    int status = 0;
    std::string message;  // empty for success
};

// The sentence (English, naming the file and the cause) and exit status for
// a library's result pair; fileName is the error text that came with it.
Verdict DescribeResult(jobservice::ResultPair result, const std::string& fileName, const ResultContext& context);

}  // namespace qxv::cli
