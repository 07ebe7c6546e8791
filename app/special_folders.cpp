#include "app/special_folders.h"

#include <fstream>
#include <optional>

#include "platform/process_lister.h"
#include "platform/text_encoding.h"
#include "platform/user_folders.h"

namespace qxv::app {
namespace {

// A real user-dirs.dirs is a few hundred bytes.
constexpr size_t kMaxUserDirsBytes = 64 * 1024;

std::string WithoutTrailingSeparator(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// XDG_<NAME>_DIR="$HOME/..." or XDG_<NAME>_DIR="/...", backslash quoting the
// next character; any other form of line is ignored, as the user-dirs rules say.
std::optional<std::string> ParseLine(std::string_view line, std::string_view key, const std::string& home)
{
    const auto skipBlanks = [&] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skipBlanks();
    if (!line.starts_with(key)) return std::nullopt;
    line.remove_prefix(key.size());
    skipBlanks();
    if (!line.starts_with('=')) return std::nullopt;
    line.remove_prefix(1);
    skipBlanks();
    if (!line.starts_with('"')) return std::nullopt;
    line.remove_prefix(1);

    std::string path;
    if (line.starts_with("$HOME") && (line.size() == 5 || line[5] == '/' || line[5] == '"')) {
        path = home;
        line.remove_prefix(5);
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }
    while (!line.empty() && line.front() != '"') {
        if (line.front() == '\\' && line.size() > 1) line.remove_prefix(1);
        path += line.front();
        line.remove_prefix(1);
    }
    return path.empty() ? std::string("/") : WithoutTrailingSeparator(path);
}

std::string ReadUserDirsFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text(kMaxUserDirsBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

}  // namespace

UserDirectories ParseUserDirectories(std::string_view text, const std::string& home)
{
    // Home "/" is joined as "" so its folders come out as "/Desktop", not "//Desktop".
    const std::string homeFolder = home == "/" ? std::string() : WithoutTrailingSeparator(home);
    std::string desktop = homeFolder + "/Desktop";
    std::string documents = homeFolder + "/Documents";
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A later line overrides an earlier one.
        if (auto path = ParseLine(line, "XDG_DESKTOP_DIR", homeFolder)) desktop = std::move(*path);
        if (auto path = ParseLine(line, "XDG_DOCUMENTS_DIR", homeFolder)) documents = std::move(*path);
    }
    return {platform::Utf16FromFileNameBytes(desktop), platform::Utf16FromFileNameBytes(documents)};
}

SpecialFolders SystemSpecialFolders()
{
    const UserDirectories user = ParseUserDirectories(
        ReadUserDirsFile(platform::ConfigHomeFolder() + "/user-dirs.dirs"), platform::HomeFolder());
    const std::string executable = platform::OwnExecutablePath();
    const size_t slash = executable.find_last_of('/');
    // A program right in / keeps "/" as its folder, as a bare drive root would.
    const std::string program =
        slash == std::string::npos ? std::string() : executable.substr(0, slash == 0 ? 1 : slash);
    return {user.desktop, user.documents, platform::Utf16FromFileNameBytes(program)};
}

}  // namespace qxv::app
