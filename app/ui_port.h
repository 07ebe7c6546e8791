#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "app/job_builders.h"
#include "app/password_strength.h"
#include "crypto/secret.h"
#include "formats/format_description.h"
#include "settings/settings_record.h"

namespace qxv::app {

// A text read from an edit control in both widths: the legacy flows use the
// code-page-932 form, the current ones the UTF-16 form.
struct DualText {
    std::string narrow;
    std::u16string wide;
    bool operator==(const DualText&) const = default;
};

// A password in both widths, as DualText, that wipes itself.
struct DualPassword {
    DualPassword() = default;
    DualPassword(std::string_view narrowText, std::u16string_view wideText) : narrow(narrowText), wide(wideText) {}
    crypto::SecretString<char> narrow;
    crypto::SecretString<char16_t> wide;
    bool operator==(const DualPassword&) const = default;
};

struct NewPassword {
    DualPassword password;  // may be empty when there is a key file
    DualText comment;
    // A key file the container also needs (with a password: both needed); empty for none.
    std::u16string keyFile;
};

// What the unlock dialog of a container with key-file, recipient or
// recovery-key slots takes: a password, a key file or identity file, a
// recovery key, or several of them.
struct UnlockKeys {
    DualPassword password;
    std::u16string keyFile;                      // empty for none
    crypto::SecretString<char16_t> recoveryKey;  // as typed, in groups; empty for none
};

// Which of those the unlock dialog offers beside the password: those the
// container has a slot for.
struct UnlockWays {
    bool keyFile = false;  // a key file, or an identity for a recipient slot
    bool recoveryKey = false;
};

// What a new container will hold, as the new-password dialog names it: the
// first item (its path as given) and how many items there are.
struct ItemsToEncrypt {
    std::u16string first;
    size_t count = 0;
};

// Error: something the user asked for did not happen (a failed step, a path
// that cannot be used); Warning: it happened, with a caveat.
enum class MessageIcon { Information, Warning, Error };

// A job string and the format whose library runs it, in that library's width.
struct ProgressJob {
    ProgressJob() = default;
    template <typename Char>
    ProgressJob(const formats::FormatDescription& jobFormat, crypto::SecretString<Char> jobText)
        : format(&jobFormat), text(std::move(jobText))
    {
    }
    // A description lives for the process: never a temporary one.
    template <typename Char>
    ProgressJob(const formats::FormatDescription&&, crypto::SecretString<Char>) = delete;

    // Calls body(calls, job) with the format's calls and the job string in their width.
    template <typename Body>
    decltype(auto) Visit(Body&& body) const
    {
        return format->Visit([&](const auto& calls) -> decltype(auto) {
            return body(calls, std::get<JobString<formats::TextOf<decltype(calls)>>>(text));
        });
    }

    const formats::FormatDescription* format = nullptr;
    std::variant<JobString<std::string>, JobString<std::u16string>> text;
    // What the job makes: the container, or the folder files are restored to.
    std::u16string destination;
    // The files go to a folder the user did not name (the desktop by default,
    // the program's folder): the end of the job says where they are.
    bool sayWhereFilesWent = false;
};

// Everything the flows and start-up need from the desktop: one method per
// dialog or message box. The Qt user interface implements it; tests script it.
// Every box and dialog is captioned "QX ヴォルティン2" and has no owner window.
class UiPort {
public:
    virtual ~UiPort() = default;

    virtual void ShowMessage(const std::u16string& text, MessageIcon icon = MessageIcon::Information) = 0;
    // Warning icon, Yes and No buttons; true for Yes.
    virtual bool AskYesNo(const std::u16string& text) = 0;

    // SetPasswordDialog for a container of `items`, which it names; nullopt
    // when cancelled. A password for the legacy format must have a code page
    // 932 form. `keyCost` is what one guess costs against the format's key;
    // a password longer than `maxLength` UTF-16 units is refused, never cut.
    // With `offersKeyFile` it also offers a key file (chosen or made new),
    // alone or with the password.
    virtual std::optional<NewPassword> AskNewPassword(bool legacyFormat, const PasswordKeyCost& keyCost,
                                                      uint32_t maxLength, const ItemsToEncrypt& items,
                                                      bool offersKeyFile) = 0;
    // UnlockPasswordDialog for the container at `containerPath`, whose name it
    // shows. `verify` asks the container's own library; the dialog stays open
    // until it accepts or the user cancels.
    virtual std::optional<DualPassword> AskUnlockPassword(const std::u16string& containerPath, const DualText& comment,
                                                          const std::function<bool(const DualPassword&)>& verify) = 0;
    // The same dialog with a key file or identity file, or a recovery key,
    // beside the password (`ways`), for a container with a slot for one.
    // `verify` gives the text to show when the keys do not open it, nullopt
    // when they do.
    using VerifyKeys = std::function<std::optional<std::u16string>(const UnlockKeys&)>;
    virtual std::optional<UnlockKeys> AskUnlockKeys(const std::u16string& containerPath, const DualText& comment,
                                                    const UnlockWays& ways, const VerifyKeys& verify) = 0;
    // A new recovery key, shown this once with ways to copy and save it; true
    // once the user confirmed it is stored, false when cancelled (no job starts).
    virtual bool ConfirmRecoveryKey(const std::u16string& recoveryKey) = 0;
    // AppPasswordDialog: true once the stored password was typed exactly.
    virtual bool AskAppPassword(std::string_view storedPassword, const DualText& comment) = 0;

    // Save dialog for a container, starting from a full suggested path;
    // nullopt when cancelled. It asks about overwriting itself.
    virtual std::optional<std::u16string> AskContainerSavePath(const std::u16string& suggestion) = 0;
    // OutputFolderDialog; nullopt when cancelled, else a non-empty folder.
    virtual std::optional<std::u16string> AskOutputFolder() = 0;

    // The progress dialogs: run the job modally and return when it has ended.
    virtual void RunEncryptionJob(const ProgressJob& job) = 0;
    virtual void RunDecryptionJob(const ProgressJob& job) = 0;

    // The settings sheet over the application's settings, modal. `startModified`
    // makes OK or Apply write the file even when nothing changed.
    virtual void ShowSettingsSheet(settings::SettingsRecord& settings, const std::u16string& settingsFilePath,
                                   bool startModified) = 0;
};

}  // namespace qxv::app
