#pragma once
#include <string>

namespace qxv::cli {

// Thrown while reading the command line; main prints it and exits with status 2.
struct UsageError {
    std::string message;
};

// Thrown on --help: main prints the text on stdout and exits with status 0.
struct HelpRequest {
    const char* text;
};

}  // namespace qxv::cli
