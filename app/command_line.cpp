#include "app/command_line.h"

#include <string_view>

#include "app/file_error_message.h"
#include "app/message_texts.h"
#include "formats/registry.h"
#include "jobservice/job_service.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "platform/win32_error.h"

namespace qxv::app {

template <typename String>
int32_t JobServiceInspection<String>::CheckContainer(const String& path)
{
    return service_.CheckContainer(path);
}

template <typename String>
jobservice::ResultPair JobServiceInspection<String>::GetLastResult()
{
    jobservice::ResultPair result;
    service_.GetLastResult(result);
    return result;
}

template <typename String>
String JobServiceInspection<String>::GetLastErrorText()
{
    return service_.LastErrorText();
}

template class JobServiceInspection<std::string>;
template class JobServiceInspection<std::u16string>;

namespace {

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string AsciiLower(std::u16string_view text)
{
    std::u16string lower(text);
    for (char16_t& c : lower) c = AsciiLower(c);
    return lower;
}

// The flags the application framework keeps for itself (print, print to, DDE,
// unregistering); any of them turns the automatic mode choice off.
bool IsReservedFlag(std::u16string_view flag)
{
    if (flag == u"p" || flag == u"pt" || flag == u"dde") return true;
    const std::u16string lower = AsciiLower(flag);
    return lower == u"unregister" || lower == u"unregserver";
}

enum class Answer {
    kContainer,    // longPath holds the long-name form
    kPlainItem,    // no signature, or a folder
    kLibraryCode,  // kind 1 with another code: the caller picks the text
    kFailed,       // error text set (or, for kind 0 without a system error, left empty)
};

// What one library says about a path; the same steps for both widths.
template <typename String>
Answer AskLibrary(const String& path, ContainerInspection<String>& library, String& longPath, String& errorText,
                  int32_t& libraryCode)
{
    if (library.CheckContainer(path) != 0) {
        if (!platform::GetLongPathName(path, longPath)) {
            errorText = FileErrorMessage(platform::GetLastError(), path, true);
            return Answer::kFailed;
        }
        return Answer::kContainer;
    }
    const jobservice::ResultPair result = library.GetLastResult();
    switch (result.kind) {
    case jobservice::kResultLibrary:
        if (result.code == jobservice::kCodeNotContainer) return Answer::kPlainItem;
        libraryCode = result.code;
        return Answer::kLibraryCode;
    case jobservice::kResultSystem:
        // The library's text names the file that failed, which may not be the argument.
        errorText = FileErrorMessage(static_cast<platform::Win32Error>(result.code), library.GetLastErrorText(), true);
        return Answer::kFailed;
    default:
        if (const platform::Win32Error error = platform::GetLastError(); error != platform::kErrorSuccess)
            errorText = FileErrorMessage(error, path, false);
        return Answer::kFailed;
    }
}

// The legacy library's half of a classification: sets the flags, or the
// narrow error text and mode -1.
Answer ClassifyLegacy(const platform::NarrowText& path, const std::u16string& widePath,
                      ContainerInspection<std::string>& legacy, CommandLineRequest& request, std::string& longPath)
{
    int32_t code = jobservice::kCodeNotRepresentable;
    // The converter knows a lost character for certain; the '?' left in its
    // place could even name another file, so the library is not asked.
    const Answer answer =
        path.lostCharacters ? Answer::kLibraryCode : AskLibrary(path.bytes, legacy, longPath, request.errorText, code);
    switch (answer) {
    case Answer::kContainer: request.hasContainers = true; break;
    case Answer::kPlainItem: request.hasPlainItems = true; break;
    case Answer::kFailed: request.mode = kLaunchError; break;
    case Answer::kLibraryCode:
        request.errorText = InWidth<std::string>(
            Text(code == jobservice::kCodeNotRepresentable ? kTextLegacyNoUnicodeNames : kTextOtherVersion));
        // The name the format cannot hold comes first, as typed: its 932 form has lost it.
        if (code == jobservice::kCodeNotRepresentable)
            request.errorTextW = widePath + u'\n' + Text(kTextLegacyNoUnicodeNames);
        request.mode = kLaunchError;
        break;
    }
    return answer;
}

void ClassifyPath(const std::u16string& path, ContainerInspection<std::u16string>& current,
                  ContainerInspection<std::string>& legacy, CommandLineRequest& request)
{
    int32_t code = 0;
    std::u16string longPath;
    switch (AskLibrary(path, current, longPath, request.errorTextW, code)) {
    case Answer::kContainer:
        request.currentContainers.push_back(std::move(longPath));
        request.hasContainers = true;
        return;
    case Answer::kPlainItem: request.hasPlainItems = true; return;
    case Answer::kFailed: request.mode = kLaunchError; return;
    case Answer::kLibraryCode:
        if (code != jobservice::kCodeOtherVersion) {
            request.errorTextW = Text(kTextOtherVersion);
            request.mode = kLaunchError;
            return;
        }
        break;  // perhaps a legacy container
    }

    std::string narrowLongPath;
    if (ClassifyLegacy(platform::Cp932FromUtf16(path), path, legacy, request, narrowLongPath) == Answer::kContainer)
        request.legacyContainers.push_back(std::move(narrowLongPath));
}

const std::u16string& ArgumentText(const std::u16string& argument) { return argument; }
const std::string& ArgumentText(const platform::NarrowText& argument) { return argument.bytes; }

// Flags are compared as ASCII; a 932 byte above 0x7F matches nothing.
std::u16string FlagText(std::u16string_view flag) { return std::u16string(flag); }
std::u16string FlagText(std::string_view flag)
{
    std::u16string wide;
    for (const char c : flag) wide.push_back(static_cast<unsigned char>(c));
    return wide;
}

// Algorithms 1, 2 and 4 over arguments of either width; `classify` files a
// path argument (into `items` among others). `items` is cleared as the mode
// decision asks.
template <typename Argument, typename String, typename Classify>
void ParseArgumentList(const std::vector<Argument>& arguments, CommandLineRequest& request, std::vector<String>& items,
                       Classify classify)
{
    for (const Argument& argument : arguments) {
        const String& text = ArgumentText(argument);
        // Only '-' makes a flag: '/' starts an absolute path here.
        const bool isFlag = !text.empty() && text.front() == '-';
        if (request.mode == kLaunchError) continue;
        if (isFlag) {
            const std::u16string flag = FlagText(std::basic_string_view<typename String::value_type>(text).substr(1));
            const std::u16string lower = AsciiLower(flag);
            if (lower == u"e") request.mode = kLaunchEncrypt;
            else if (lower == u"d") request.mode = kLaunchDecrypt;
            else if (IsReservedFlag(flag)) request.reservedFlagSeen = true;
            continue;
        }
        // An empty argument names nothing; classifying it would only report a missing file.
        if (text.empty()) continue;
        request.pathGiven = true;
        classify(argument);
    }

    if (request.mode == kLaunchSettings && request.pathGiven && !request.reservedFlagSeen) {
        if (request.hasPlainItems) {
            // A mixed selection is encrypted as a whole, containers included.
            request.mode = kLaunchEncrypt;
            request.currentContainers.clear();
            request.legacyContainers.clear();
        } else if (request.hasContainers) {
            request.mode = kLaunchDecrypt;
            items.clear();
        }
    }
    if (request.mode == kLaunchError) {
        items.clear();
        request.currentContainers.clear();
        request.legacyContainers.clear();
    }
}

}  // namespace

std::optional<std::vector<std::u16string>> SplitCommandLine(const std::vector<std::string>& argv)
{
    std::vector<std::u16string> arguments;
    // The program's own path is skipped unread: it is never used.
    for (size_t i = 1; i < argv.size(); ++i) {
        std::optional<std::u16string> argument = platform::Utf16FromUtf8(argv[i]);
        if (!argument) return std::nullopt;
        arguments.push_back(std::move(*argument));
    }
    return arguments;
}

std::optional<std::string> InformationRequested(const std::vector<std::string>& argv, std::string_view version)
{
    if (argv.size() != 2) return std::nullopt;
    if (argv[1] == "--version") return "qxvaultine2 " + std::string(version) + "\n";
    if (argv[1] != "--help") return std::nullopt;
    return platform::Utf8FromUtf16(Text(kTextUsage));
}

std::optional<std::string> UnknownLongOption(const std::vector<std::string>& argv)
{
    const bool information = argv.size() == 2 && (argv[1] == "--help" || argv[1] == "--version");
    for (size_t i = 1; i < argv.size() && !information; ++i)
        if (argv[i].starts_with("--")) return argv[i];
    return std::nullopt;
}

std::optional<std::u16string> FirstArgumentNotUtf8(const std::vector<std::string>& argv)
{
    for (size_t i = 1; i < argv.size(); ++i) {
        if (platform::Utf16FromUtf8(argv[i])) continue;
        // Stray bytes come back as U+DC80..U+DCFF; those are shown as escapes.
        std::u16string shown;
        for (const char16_t unit : platform::Utf16FromFileNameBytes(argv[i])) {
            if (unit >= 0xDC80 && unit <= 0xDCFF) {
                static constexpr char16_t kHex[] = u"0123456789ABCDEF";
                shown += u"\\x";
                shown += kHex[(unit >> 4) & 0xF];
                shown += kHex[unit & 0xF];
            } else {
                shown += unit;
            }
        }
        return shown;
    }
    return std::nullopt;
}

CommandLineRequest ParseArguments(const std::vector<std::u16string>& arguments,
                                  ContainerInspection<std::u16string>& current,
                                  ContainerInspection<std::string>& legacy)
{
    CommandLineRequest request;
    ParseArgumentList(arguments, request, request.items, [&](const std::u16string& path) {
        request.items.push_back(path);
        ClassifyPath(path, current, legacy, request);
    });
    return request;
}

LegacyArguments ParseLegacyCommandLine(const std::vector<std::string>& argv, ContainerInspection<std::string>& legacy)
{
    const std::optional<std::vector<std::u16string>> arguments = SplitCommandLine(argv);
    if (!arguments) return {};
    std::vector<platform::NarrowText> narrow;
    for (const std::u16string& argument : *arguments) narrow.push_back(platform::Cp932FromUtf16(argument));

    CommandLineRequest request;
    std::vector<std::string> items;
    ParseArgumentList(narrow, request, items, [&](const platform::NarrowText& path) {
        std::string longPath;
        const std::u16string& widePath = (*arguments)[static_cast<size_t>(&path - narrow.data())];
        const Answer answer = ClassifyLegacy(path, widePath, legacy, request, longPath);
        // Containers too go in as given: they are encrypted like any file.
        if (answer == Answer::kContainer || answer == Answer::kPlainItem) items.push_back(path.bytes);
    });
    return {request.mode, std::move(items), std::move(request.errorText), std::move(request.errorTextW)};
}

LegacyArguments ParseLegacyCommandLine(const std::vector<std::string>& argv,
                                       jobservice::BasicJobService<std::string>& legacy)
{
    JobServiceInspection<std::string> inspection(legacy);
    return ParseLegacyCommandLine(argv, inspection);
}

CommandLineRequest ParseCommandLine(const std::vector<std::string>& argv, ContainerInspection<std::u16string>& current,
                                    ContainerInspection<std::string>& legacy)
{
    const std::optional<std::vector<std::u16string>> arguments = SplitCommandLine(argv);
    if (!arguments) return CommandLineRequest{};
    return ParseArguments(*arguments, current, legacy);
}

CommandLineRequest ParseCommandLine(const std::vector<std::string>& argv,
                                    jobservice::BasicJobService<std::u16string>& current,
                                    jobservice::BasicJobService<std::string>& legacy)
{
    JobServiceInspection<std::u16string> currentInspection(current);
    JobServiceInspection<std::string> legacyInspection(legacy);
    return ParseCommandLine(argv, currentInspection, legacyInspection);
}

namespace {

// Every UTF-16 format in turn, as one: the program files their containers
// together (the flows find each one's format again). The first answer that is
// not "not a container" tells, so a legacy file's (1, 2) from the current
// format still sends it on to the legacy one.
class WideFormatsInspection final : public ContainerInspection<std::u16string> {
public:
    int32_t CheckContainer(const std::u16string& path) override
    {
        answered_ = nullptr;
        for (const formats::FormatDescription* format : formats::Formats()) {
            if (format->Width() != formats::TextWidth::kUtf16) continue;
            auto& service = format->CallsIn<std::u16string>().service();
            const int32_t accepted = format->CallsIn<std::u16string>().checkContainer(service, path);
            if (answered_ == nullptr || accepted == 1 || IsNotContainer(answered_->LastResult())) answered_ = &service;
            if (accepted == 1) return 1;
        }
        return 0;
    }
    jobservice::ResultPair GetLastResult() override { return answered_->LastResult(); }
    std::u16string GetLastErrorText() override { return answered_->LastErrorText(); }

private:
    static bool IsNotContainer(const jobservice::ResultPair& result)
    {
        return result == jobservice::ResultPair{jobservice::kResultLibrary, jobservice::kCodeNotContainer};
    }
    jobservice::BasicJobService<std::u16string>* answered_ = nullptr;
};

}  // namespace

CommandLineRequest ParseCommandLine(const std::vector<std::string>& argv)
{
    WideFormatsInspection wide;
    JobServiceInspection<std::string> legacy(formats::LegacyFormat().CallsIn<std::string>().service());
    return ParseCommandLine(argv, wide, legacy);
}

CommandLineRequest ParseCommandLine(int argc, const char* const argv[])
{
    return ParseCommandLine(std::vector<std::string>(argv, argv + argc));
}

}  // namespace qxv::app
