// A copy of the program for the two-process start-up tests, with a printing
// UI in place of the Qt one:
//   qxv_startup_helper sheet FOLDER  start up without arguments; the sheet is
//                                    a stand-in window titled string 128,
//                                    open until the input ends
//   qxv_startup_helper start FOLDER  start up without arguments and end
//   qxv_startup_helper other FOLDER  no start-up: a window with another title
// FOLDER serves as program, desktop, documents and runtime folder. Output:
// "ready" once a window is published, "activated" for each ActivateMessage
// (followed by the startup id and token it carries, if it carries any), one
// line per other UI call, "end" when the run is over.
#include <cstdio>
#include <string>

#include "app/application.h"
#include "app/message_texts.h"
#include "platform/text_encoding.h"
#include "platform/window.h"
#include "platform/window_socket.h"
#include "tests/support/run_until_input_ends.h"

using namespace qxv;

namespace {

void Print(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Shows a window until the input ends; prints each ActivateMessage it gets.
void ShowStandInWindow(const std::function<bool(platform::WindowHandle)>& publish)
{
    auto loop = platform::MessageLoop::Create();
    const platform::WindowHandle window = platform::RegisterWindow(
        [](uint32_t message, platform::MessageParam, platform::MessageParam data) -> platform::MessageResult {
            if (message != app::ActivateMessage) return 0;
            if (data == 0) {
                Print("activated");
            } else {
                const app::ActivationIdentity identity =
                    app::DecodeActivation(*reinterpret_cast<const std::string*>(data));
                Print("activated " + identity.startupId + " " + identity.activationToken);
            }
            return 0;
        },
        loop);
    if (!publish(window)) {
        Print("not published");
        return;
    }
    Print("ready");
    qxv::testing::RunUntilInputEnds(*loop);
    platform::DestroyWindow(window);
}

class PrintingUi : public app::UiPort {
public:
    void ShowMessage(const std::u16string& text, app::MessageIcon) override
    {
        Print("message " + platform::Utf8FromUtf16(text));
    }
    bool AskYesNo(const std::u16string&) override { return Called("AskYesNo", false); }
    std::optional<app::NewPassword> AskNewPassword(bool, const app::PasswordKeyCost&, uint32_t,
                                                   const app::ItemsToEncrypt&, bool) override
    {
        return Called("AskNewPassword", std::nullopt);
    }
    std::optional<app::DualPassword> AskUnlockPassword(const std::u16string&, const app::DualText&,
                                                       const std::function<bool(const app::DualPassword&)>&) override
    {
        return Called("AskUnlockPassword", std::nullopt);
    }
    std::optional<app::UnlockKeys> AskUnlockKeys(const std::u16string&, const app::DualText&, const app::UnlockWays&,
                                                 const VerifyKeys&) override
    {
        return Called("AskUnlockKeys", std::nullopt);
    }
    bool ConfirmRecoveryKey(const std::u16string&) override { return Called("ConfirmRecoveryKey", false); }
    bool AskAppPassword(std::string_view, const app::DualText&) override { return Called("AskAppPassword", false); }
    std::optional<std::u16string> AskContainerSavePath(const std::u16string&) override
    {
        return Called("AskContainerSavePath", std::nullopt);
    }
    std::optional<std::u16string> AskOutputFolder() override { return Called("AskOutputFolder", std::nullopt); }
    void RunEncryptionJob(const app::ProgressJob&) override { Print("RunEncryptionJob"); }
    void RunDecryptionJob(const app::ProgressJob&) override { Print("RunDecryptionJob"); }
    void ShowSettingsSheet(settings::SettingsRecord&, const std::u16string&, bool) override
    {
        Print("sheet");
        if (!showSheet) return;
        ShowStandInWindow([](platform::WindowHandle window) {
            return app::TheApplication()->PublishTopLevelWindow(std::u16string(app::kTextProgramName), window);
        });
    }

    bool showSheet = false;

private:
    template <typename T>
    static T Called(const char* dialog, T cancelled)
    {
        Print(dialog);
        return cancelled;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    const std::string mode = argv[1];
    const std::string folder = argv[2];
    if (mode == "other") {
        platform::WindowPublisher publisher({app::ActivateMessage}, folder);
        ShowStandInWindow([&](platform::WindowHandle window) { return publisher.Publish(window, u"QX ヴォルティン"); });
    } else if (mode == "sheet" || mode == "start") {
        PrintingUi ui;
        ui.showSheet = mode == "sheet";
        const std::u16string here = *platform::Utf16FromUtf8(folder);
        app::Application application(ui, {{argv[0]}, app::SpecialFolders{here, here, here}, folder});
        application.Run();
    } else {
        return 2;
    }
    Print("end");
    return 0;
}
