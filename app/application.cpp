#include "app/application.h"

#include <unistd.h>

#include <clocale>

#include "app/file_error_message.h"
#include "app/flows.h"
#include "app/message_texts.h"
#include "platform/text_encoding.h"
#include "platform/user_folders.h"
#include "settings/settings_file.h"

namespace qxv::app {
namespace {

Application* currentApplication = nullptr;

std::string ResolvedRuntimeFolder(std::string folder) { return folder.empty() ? platform::RuntimeFolder() : folder; }

}  // namespace

Application* TheApplication() { return currentApplication; }

Application::Application(UiPort& ui, ApplicationOptions options)
    : ui_(ui),
      argv_(std::move(options.argv)),
      folders_(options.folders ? std::move(*options.folders) : SystemSpecialFolders()),
      runtimeFolder_(ResolvedRuntimeFolder(std::move(options.runtimeFolder))),
      activation_(std::move(options.activation)),
      instanceMutex_(kInstanceMutexName, runtimeFolder_),
      instanceLock_(instanceMutex_),
      processLister_(runtimeFolder_),
      publisher_({ActivateMessage}, runtimeFolder_)
{
    currentApplication = this;
}

Application::~Application()
{
    if (currentApplication == this) currentApplication = nullptr;
}

void Application::Run()
{
    std::setlocale(LC_ALL, "");

    settingsFilePath_ = settings::SettingsFilePath(folders_.program);
    settings::StartupSettings loaded =
        settings::LoadStartupSettings(settingsFilePath_, settings::PortableCopy(folders_.program));
    settings_ = std::move(loaded.record);
    settingsFileMissing_ = loaded.settingsFileMissing;
    if (loaded.load.outcome == settings::LoadOutcome::FileError) {
        ui_.ShowMessage(FileErrorMessage<std::u16string>(loaded.load.error, u"", false), MessageIcon::Error);
    }

    request_ = ParseCommandLine(argv_);
    // Such an argument voids the whole selection; the user is told which one
    // before the start goes on without it.
    if (const std::optional<std::u16string> argument = FirstArgumentNotUtf8(argv_)) {
        std::u16string message = Text(kTextArgumentNotUtf8);
        message.replace(message.find(u"%s"), 2, *argument);
        ui_.ShowMessage(message, MessageIcon::Warning);
    }

    if (request_.mode == kLaunchSettings) RunSettingsSheet();
    else RunPathMode(request_, argv_);
}

void Application::RunPathMode(const CommandLineRequest& request, const std::vector<std::string>& argv)
{
    const FlowEnvironment environment{ui_, settings_, folders_};
    switch (request.mode) {
    case kLaunchSettings: break;
    case kLaunchEncrypt: RunEncryptionMode(environment, request, argv); break;
    case kLaunchDecrypt: RunDecryptionMode(environment, request); break;
    default: ShowLaunchError(ui_, request); break;
    }
}

void Application::OpenPaths(const std::vector<std::string>& paths)
{
    if (paths.empty()) return;
    // As if the program had been started with them: the same rules decide
    // between encrypting and decrypting, and the same flows follow.
    std::vector<std::string> argv{argv_.empty() ? std::string("qxvaultine2") : argv_.front()};
    argv.insert(argv.end(), paths.begin(), paths.end());
    RunPathMode(ParseCommandLine(argv), argv);
}

void Application::RunSettingsSheet()
{
    // Without a usable lock file no copy can hold the lock; the user still
    // gets the sheet rather than a program that silently does nothing.
    if (instanceMutex_.IsValid() && !instanceLock_.Lock(kInstanceLockTimeoutMs)) {
        FindOtherInstance();
        return;
    }
    if (settings_.IsOpenPassword != 0 &&
        !ui_.AskAppPassword(settings_.AppOpenPassword, DualText{settings_.Comment, settings_.CommentW})) {
        return;
    }
    ui_.ShowSettingsSheet(settings_, settingsFilePath_, settingsFileMissing_);
}

void ShowLaunchError(UiPort& ui, const CommandLineRequest& request)
{
    if (!request.errorTextW.empty()) {
        ui.ShowMessage(request.errorTextW, MessageIcon::Error);
    } else if (!request.errorText.empty()) {
        // Invalid 932 still says something: shown byte by byte rather than not at all.
        ui.ShowMessage(
            platform::Utf16FromCp932(request.errorText).value_or(platform::Utf16FromFileNameBytes(request.errorText)),
            MessageIcon::Error);
    }
}

bool Application::FindOtherInstance()
{
    const std::string executable = platform::OwnExecutablePath();
    const std::string name = executable.substr(executable.find_last_of('/') + 1);
    if (name.empty()) return false;
    const int self = static_cast<int>(getpid());
    bool found = false;
    std::string identity;
    for (const int pid : processLister_.ProcessesByExecutableName(name)) {
        if (pid == self) continue;
        for (const platform::PublishedWindow& window : processLister_.TopLevelWindows(pid)) {
            if (window.title == Text(kTextProgramName)) {
                // Window managers let a window come to the front for the user's
                // launch, not for a program that merely asks.
                if (!found && activation_) identity = EncodeActivation(activation_());
                platform::PostToPublishedWindow(runtimeFolder_, pid, window.handle, ActivateMessage, identity);
                found = true;
                break;
            }
        }
    }
    if (found) ForgetLaunchActivation();
    return found;
}

bool Application::PublishTopLevelWindow(const std::u16string& title, platform::WindowHandle window)
{
    return publisher_.Publish(window, title);
}

void Application::UnpublishTopLevelWindow(platform::WindowHandle window) { publisher_.Unpublish(window); }

}  // namespace qxv::app
