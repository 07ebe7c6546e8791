#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobservice/job_status.h"

namespace qxv::jobservice {
template <typename String>
class BasicJobService;
}

namespace qxv::app {

enum LaunchMode : int32_t {
    kLaunchSettings = 0,
    kLaunchEncrypt = 1,
    kLaunchDecrypt = 2,
    kLaunchError = -1,
};

// What the program was started with, held for the whole run.
struct CommandLineRequest {
    LaunchMode mode = kLaunchSettings;
    bool hasContainers = false;
    bool hasPlainItems = false;
    std::vector<std::u16string> items;              // every path argument as given, in order
    std::vector<std::u16string> currentContainers;  // long-name form; any UTF-16 format
    std::vector<std::string> legacyContainers;      // long-name form, code page 932
    std::string errorText;                          // legacy-library errors
    std::u16string errorTextW;                      // all other errors; shown first
    bool pathGiven = false;
    bool reservedFlagSeen = false;
};

// What the parse asks of one library; tests put fakes here.
template <typename String>
class ContainerInspection {
public:
    virtual ~ContainerInspection() = default;
    // Non-zero when the path is a container of the library's own version.
    virtual int32_t CheckContainer(const String& path) = 0;
    virtual jobservice::ResultPair GetLastResult() = 0;
    virtual String GetLastErrorText() = 0;
};

// The inspection calls of a library's JobService.
template <typename String>
class JobServiceInspection final : public ContainerInspection<String> {
public:
    explicit JobServiceInspection(jobservice::BasicJobService<String>& service) : service_(service) {}
    int32_t CheckContainer(const String& path) override;
    jobservice::ResultPair GetLastResult() override;
    String GetLastErrorText() override;

private:
    jobservice::BasicJobService<String>& service_;
};

extern template class JobServiceInspection<std::string>;
extern template class JobServiceInspection<std::u16string>;

// argv as main gets it (UTF-8, the program first) -> the arguments after the
// program in UTF-16; nullopt when one of them is not UTF-8, which counts as a
// failed split.
std::optional<std::vector<std::u16string>> SplitCommandLine(const std::vector<std::string>& argv);

// "--help" or "--version" as the only argument: the text to print on
// standard output, after which the program ends without a window. nullopt
// for every other command line (a lone "-h" or "-v" keeps its old rule).
std::optional<std::string> InformationRequested(const std::vector<std::string>& argv, std::string_view version);

// The first "--" argument that is not the lone "--help" or "--version":
// options of that form are ours alone, so one we do not know is a mistake
// to report (exit status 2), not a file to encrypt or something to ignore.
// Single-dash flags keep the Windows program's rules.
std::optional<std::string> UnknownLongOption(const std::vector<std::string>& argv);

// The first argument after the program that is not UTF-8, made readable: its
// well-formed characters as they are, every other byte as \xNN. nullopt when
// every argument is UTF-8.
std::optional<std::u16string> FirstArgumentNotUtf8(const std::vector<std::string>& argv);

// The arguments after the program. Flags start with '-' ('/' starts a path
// here); paths are classified by the current library, then, for another
// container version, by the legacy one.
CommandLineRequest ParseArguments(const std::vector<std::u16string>& arguments,
                                  ContainerInspection<std::u16string>& current,
                                  ContainerInspection<std::string>& legacy);

// The whole command line; a failed split parses nothing and leaves mode 0.
CommandLineRequest ParseCommandLine(const std::vector<std::string>& argv, ContainerInspection<std::u16string>& current,
                                    ContainerInspection<std::string>& legacy);
CommandLineRequest ParseCommandLine(const std::vector<std::string>& argv,
                                    jobservice::BasicJobService<std::u16string>& current,
                                    jobservice::BasicJobService<std::string>& legacy);
// Over the two formats' process-wide services, as start-up calls it.
CommandLineRequest ParseCommandLine(const std::vector<std::string>& argv);
CommandLineRequest ParseCommandLine(int argc, const char* const argv[]);

// The legacy format's second look at the arguments (EncodeVertion 1): the
// same rules in code page 932, the legacy library alone classifying. A name
// with a character 932 cannot hold gives string 159.
struct LegacyArguments {
    LaunchMode mode = kLaunchSettings;
    std::vector<std::string> items;  // plain items and legacy containers, as given
    std::string errorText;
    std::u16string errorTextW;  // when set, what to show instead: it names what 932 cannot
};
LegacyArguments ParseLegacyCommandLine(const std::vector<std::string>& argv, ContainerInspection<std::string>& legacy);
LegacyArguments ParseLegacyCommandLine(const std::vector<std::string>& argv,
                                       jobservice::BasicJobService<std::string>& legacy);

}  // namespace qxv::app
