#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/activation.h"
#include "app/command_line.h"
#include "app/job_runner.h"
#include "app/special_folders.h"
#include "app/ui_port.h"
#include "platform/named_mutex.h"
#include "platform/process_lister.h"
#include "platform/window.h"
#include "platform/window_socket.h"
#include "settings/settings_record.h"

namespace qxv::app {

// Posted by a second copy to the first copy's settings sheet: come to the front.
inline constexpr uint32_t ActivateMessage = 0x8101;
// Held by the copy that shows the settings sheet.
inline constexpr std::string_view kInstanceMutexName = "{C879BF30-606B-417f-B434-0682EE79DC59}";
// How long mode 0 tries for the mutex before it looks for the other copy.
inline constexpr uint32_t kInstanceLockTimeoutMs = 10;

struct ApplicationOptions {
    std::vector<std::string> argv;          // as main gets it: UTF-8, the program first
    std::optional<SpecialFolders> folders;  // nullopt: SystemSpecialFolders()
    std::string runtimeFolder;              // empty: platform::RuntimeFolder()
    // What a second start hands the open sheet; asked for only then.
    std::function<ActivationIdentity()> activation = LaunchActivation;
};

// The program's one application object: start-up, then exactly one mode
// (settings sheet, encryption, decryption or an error message); the program
// ends when Run returns.
class Application {
public:
    Application(UiPort& ui, ApplicationOptions options);
    // Exit: releases the instance lock and withdraws published windows.
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void Run();

    // Paths handed to the running program (dropped on its window): encrypted
    // or decrypted as if it had been started with them, with the settings in
    // force. Paths are UTF-8 and absolute.
    void OpenPaths(const std::vector<std::string>& paths);

    // Posts ActivateMessage, with this start's activation identity, to the
    // first window titled string 128 of every other process running an
    // executable of our name; true when one was found.
    bool FindOtherInstance();

    // For the settings sheet: lets a second copy find and activate the window.
    bool PublishTopLevelWindow(const std::u16string& title, platform::WindowHandle window);
    void UnpublishTopLevelWindow(platform::WindowHandle window);

    const settings::SettingsRecord& Settings() const { return settings_; }
    const CommandLineRequest& Request() const { return request_; }
    bool SettingsFileMissing() const { return settingsFileMissing_; }
    const SpecialFolders& Folders() const { return folders_; }
    bool HoldsInstanceLock() const { return instanceLock_.IsLocked(); }

private:
    void RunSettingsSheet();
    // Modes 1, 2 and -1 for a parsed command line.
    void RunPathMode(const CommandLineRequest& request, const std::vector<std::string>& argv);

    UiPort& ui_;
    std::vector<std::string> argv_;
    SpecialFolders folders_;
    std::string runtimeFolder_;
    std::function<ActivationIdentity()> activation_;
    platform::NamedMutex instanceMutex_;
    platform::SingleLock instanceLock_;
    platform::ProcessLister processLister_;
    platform::WindowPublisher publisher_;
    CommandLineRequest request_;
    settings::SettingsRecord settings_;
    std::u16string settingsFilePath_;
    bool settingsFileMissing_ = false;
};

// Mode -1: the wide error text when there is one, else the narrow one, else nothing.
void ShowLaunchError(UiPort& ui, const CommandLineRequest& request);

// The application object of this run; null before it is made and after it is gone.
Application* TheApplication();

}  // namespace qxv::app
