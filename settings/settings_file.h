#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32_error.h"
#include "settings/settings_record.h"

namespace qxv::settings {

inline constexpr std::u16string_view kSettingsFileName = u"QX Vaultine2.dat";
// Where the settings go when the program's own folder cannot be written.
inline constexpr std::u16string_view kConfigFolderName = u"qxvaultine2";

// The plain content starts with this line; anything else is not our file.
inline constexpr std::string_view kSettingsHeader = "qvtr000000000-Setting-2345895\r\n";
// AES-128 in ECB under this fixed key: it keeps the file from being read or
// edited as plain text, no more.
inline constexpr std::array<uint8_t, 16> kSettingsKey = {0x10, 0x52, 0x25, 0x39, 0x24, 0x33, 0x18, 0x75,
                                                         0x91, 0x42, 0x68, 0x78, 0x68, 0x63, 0x65, 0x12};
// No real settings come near this; a larger file is refused before anything
// is allocated for it, and a record that would need one is not saved.
inline constexpr size_t kMaxSettingsContentLength = size_t{1} << 20;

enum class LoadOutcome {
    Loaded,     // the file's keys are in the record
    Missing,    // no file: the settings-file-missing case
    FileError,  // open or read failed: `error` holds the system's number for the message
    Rejected,   // wrong header, damaged or oversized: ignored without a message
};

struct LoadResult {
    LoadOutcome outcome = LoadOutcome::Loaded;
    platform::Win32Error error = platform::kErrorSuccess;
};

// Fills the record from the file; fields whose keys are missing keep their
// values, and the record is untouched unless the outcome is Loaded.
LoadResult LoadSettingsFile(const std::u16string& path, SettingsRecord& record);

// The record, the header line and the section text, before enciphering.
crypto::SecretString<char> SettingsFileContent(const SettingsRecord& record);

struct SaveResult {
    bool saved = false;
    platform::Win32Error error = platform::kErrorSuccess;  // for the message when not saved
};

// Writes the whole record, creating the file (and a missing parent folder)
// when needed. The old file is cut to the new length before the write, so
// nothing of a longer old content survives.
SaveResult SaveSettingsFile(const std::u16string& path, const SettingsRecord& record);

// What start-up holds: the defaults with the file loaded over them, and the
// settings-file-missing flag the application owns.
struct StartupSettings {
    SettingsRecord record;
    bool settingsFileMissing = false;
    LoadResult load;  // FileError asks the caller for a message
};
// Without a file, an installed copy (`portable` false) starts with containers
// beside their sources: the program's folder, the default, is not the place
// for them there. A file that exists is read as it is.
StartupSettings LoadStartupSettings(const std::u16string& path, bool portable = true);

// Whether this copy keeps its settings beside itself (a portable copy) rather
// than in the user's configuration folder (an installed one). A copy with its
// settings file already beside it stays portable. A copy installed under a
// prefix (the install puts its data in <prefix>/share/qxvaultine2) is an
// installed one even where its folder is writable, as ~/.local/bin is. Any
// other copy, one run from its build folder, is portable when its folder is
// writable, judged by the folder's owner and permission bits, so that root
// does not take a read-only folder for its own.
bool PortableCopy(const std::u16string& programFolder);

// The settings file lives beside a portable copy, and in
// <configHome>/qxvaultine2/ for an installed one.
std::u16string SettingsFilePath(const std::u16string& programFolder, bool portable, const std::u16string& configHome);
// The same rule with the answers from the system: PortableCopy, and
// $XDG_CONFIG_HOME (when absolute) or ~/.config.
std::u16string SettingsFilePath(const std::u16string& programFolder);

}  // namespace qxv::settings
