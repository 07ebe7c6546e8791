#include "app/flows.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/file_error_message.h"
#include "app/job_builders.h"
#include "app/key_files.h"
#include "app/message_texts.h"
#include "app/typed_folder.h"
#include "container/output_path_rules.h"
#include "container/text_width.h"
#include "crypto/key_text.h"
#include "formats/registry.h"
#include "jobservice/job_service.h"
#include "jobservice/job_string.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "platform/win32_error.h"

namespace qxv::app {
namespace {

using jobservice::ContainerFile;
using settings::SettingsRecord;

// The texts that differ with a format's width; the flows below are written once.
template <typename String>
struct Width;

template <>
struct Width<std::u16string> {
    static const std::u16string& Comment(const SettingsRecord& s) { return s.CommentW; }
    static const std::u16string& Of(const DualText& text) { return text.wide; }
    static const JobString<std::u16string>& Of(const DualPassword& password) { return password.wide; }
};

template <>
struct Width<std::string> {
    static const std::string& Comment(const SettingsRecord& s) { return s.Comment; }
    static const std::string& Of(const DualText& text) { return text.narrow; }
    static const JobString<std::string>& Of(const DualPassword& password) { return password.narrow; }
};

template <typename Calls>
using Service = typename std::remove_cvref_t<Calls>::Service;

template <typename String>
constexpr bool kWide = std::is_same_v<String, std::u16string>;

// A path worked out in UTF-16, in the library's width. A legacy path must not
// lose a character: the '?' left in its place would name another file.
template <typename String>
std::optional<String> PathInWidth(const std::u16string& path, UiPort& ui)
{
    if constexpr (kWide<String>) {
        return path;
    } else {
        platform::NarrowText narrow = platform::Cp932FromUtf16(path);
        if (narrow.lostCharacters) {
            // The path first: it is what the user has to change.
            ui.ShowMessage(path + u'\n' + Text(kTextLegacyNoUnicodeNames), MessageIcon::Error);
            return std::nullopt;
        }
        return std::move(narrow.bytes);
    }
}

// The application password (code page 932) in the library's width.
template <typename String>
JobString<String> FromNarrow(const crypto::SecretString<char>& password)
{
    if constexpr (kWide<String>) return JobString<String>::Take(container::ToUtf16(password));
    else return password;
}

template <typename String>
DualText BothWidths(const String& text)
{
    if constexpr (kWide<String>) return {platform::Cp932FromUtf16(text).bytes, text};
    else return {text, container::ToUtf16(text)};
}

constexpr char16_t kSeparator = u'/';

// "data/" names the folder data; the root stays as it is.
std::u16string WithoutTrailingSeparators(std::u16string path)
{
    while (path.size() > 1 && path.back() == kSeparator) path.pop_back();
    return path;
}

std::u16string ContainerBaseName(const std::u16string& trimmedItem)
{
    const size_t slash = trimmedItem.rfind(kSeparator);
    return (slash == std::u16string::npos ? trimmedItem : trimmedItem.substr(slash + 1)) + u".lock";
}

// Where the save dialog starts: beside the item being encrypted, where the
// user is, when it asks each time or the user said No to replacing a
// container; after a place that could not take the container, in the
// documents folder, or the home folder where there is none (never in the
// folder the program happened to be started in).
std::u16string BesideTheItem(const std::u16string& trimmedItem, const std::u16string& baseName)
{
    const size_t slash = trimmedItem.rfind(kSeparator);
    if (slash == std::u16string::npos) return baseName;  // a relative item: its folder is the current one
    return platform::ChildPath(slash == 0 ? std::u16string(1, kSeparator) : trimmedItem.substr(0, slash), baseName);
}

std::u16string InDocuments(const FlowEnvironment& environment, const std::u16string& baseName)
{
    const std::u16string& documents = environment.folders.documents;
    return platform::ChildPath(platform::PathExists(documents) ? documents : ExpandHomeFolder(u"~"), baseName);
}

std::optional<std::u16string> AskSavePath(UiPort& ui, const std::u16string& suggestion)
{
    std::optional<std::u16string> chosen = ui.AskContainerSavePath(suggestion);
    if (!chosen || chosen->empty()) return std::nullopt;
    return chosen;
}

// Makes a missing folder the user asked for just now, and the folders above
// it. The readers make nothing above the output folder: a folder named only in
// the settings may lie on a volume that is not mounted, and must not be made
// on the disk below it.
bool MakeAskedFolder(const std::u16string& folder, UiPort& ui)
{
    if (platform::PathExists(folder)) return true;
    for (size_t slash = folder.find(kSeparator, 1);; slash = folder.find(kSeparator, slash + 1)) {
        const std::u16string step = folder.substr(0, slash);
        if (!platform::CreateDirectory(step) && platform::GetLastError() != platform::kErrorAlreadyExists) {
            ui.ShowMessage(FileErrorMessage(platform::GetLastError(), step, false), MessageIcon::Error);
            return false;
        }
        if (slash == std::u16string::npos || slash + 1 >= folder.size()) return true;
    }
}

// The user's desktop, the default place of both flows. A fresh home folder may
// not have it yet; it is the user's own folder, so it is made (as the desktop
// itself would) rather than failing the first job. A failure shows later, in
// the step that uses it.
const std::u16string& Desktop(const FlowEnvironment& environment)
{
    const std::u16string& desktop = environment.folders.desktop;
    if (!platform::PathExists(desktop)) (void)platform::CreateDirectory(desktop);
    return desktop;
}

enum class Probe { kMade, kAlreadyThere, kFailed };

// Makes and removes an empty file where the container will go, so that a
// place that cannot take it is found before the password is asked for.
Probe ProbeCreatable(const std::u16string& path, UiPort& ui)
{
    platform::FileHandle file = platform::OpenFile(
        path, {platform::FileAccess::Write, platform::FileShare::DenyWrite, platform::FileDisposition::OpenAlways});
    if (!file) {
        std::u16string message = FileErrorMessage(platform::GetLastError(), path, false);
        message += u'\n';
        message += Text(kTextChooseOtherOutput);
        ui.ShowMessage(message, MessageIcon::Error);
        return Probe::kFailed;
    }
    // Something may have appeared since the existence check: it is not ours to remove.
    const bool made = platform::GetLastError() != platform::kErrorAlreadyExists;
    (void)file.Close();  // an empty probe: nothing of it is worth keeping
    if (!made) return Probe::kAlreadyThere;
    // A probe left behind is an empty file the writer replaces later.
    (void)platform::DeleteFile(path);
    return Probe::kMade;
}

// The container path for the first item; nullopt when there is none to use
// (cancelled, or an output type outside 0..3, which is not reported). A place
// the library cannot name is refused before anything is made there.
template <typename String>
std::optional<std::u16string> ChooseContainerPath(const FlowEnvironment& environment, const std::u16string& item,
                                                  const std::u16string& givenFolder)
{
    UiPort& ui = environment.ui;
    const std::u16string trimmed = WithoutTrailingSeparators(item);
    const std::u16string baseName = ContainerBaseName(trimmed);
    std::u16string path;
    switch (environment.settings.EncFileOutputType) {
    case settings::OUTPUT_GIVEN_FOLDER:
        path =
            platform::ChildPath(givenFolder.empty() ? Desktop(environment) : ExpandHomeFolder(givenFolder), baseName);
        break;
    case settings::OUTPUT_SOURCE_FOLDER:
        // Beside the item: for "data/" that is data.lock, not a file inside the folder being encrypted.
        path = trimmed + u".lock";
        break;
    case settings::OUTPUT_ASK_USER:  // the dialog asks about overwriting
        return AskSavePath(ui, BesideTheItem(trimmed, baseName));
    case settings::OUTPUT_PROGRAM_FOLDER: path = platform::ChildPath(environment.folders.program, baseName); break;
    default: return std::nullopt;
    }

    if (!PathInWidth<String>(path, ui)) return std::nullopt;
    bool exists = platform::PathExists(path);
    if (!exists) {
        switch (ProbeCreatable(path, ui)) {
        case Probe::kMade: return path;
        case Probe::kAlreadyThere: exists = true; break;
        case Probe::kFailed: break;
        }
    }
    if (exists) {
        std::u16string question = Text(kTextOverwriteQuestion);
        question.replace(question.find(u"%s"), 2, path);
        if (ui.AskYesNo(question)) return path;
        return AskSavePath(ui, BesideTheItem(trimmed, baseName));
    }
    return AskSavePath(ui, InDocuments(environment, baseName));
}

template <typename String>
void EncryptionFlow(const FlowEnvironment& environment, const formats::FormatDescription& format,
                    const std::vector<String>& items)
{
    using Lib = Width<String>;
    const SettingsRecord& settings = environment.settings;
    if (items.empty()) return;  // "-e" alone names nothing to encrypt

    const std::optional<std::u16string> widePath =
        ChooseContainerPath<String>(environment, container::ToUtf16(items.front()), settings.EncFileOutputPathW);
    if (!widePath) return;
    const std::optional<String> containerPath = PathInWidth<String>(*widePath, environment.ui);
    if (!containerPath) return;

    JobString<String> password;
    String comment;
    container::SlotKeys slotKeys;
    if (settings.IsOpenPassword != 0 && settings.IsOpenPasswordUseEnc != 0) {
        password = FromNarrow<String>(settings.AppOpenPassword);
        comment = Lib::Comment(settings);
    } else {
        const std::optional<NewPassword> entered = environment.ui.AskNewPassword(
            !kWide<String>, KeyCostOf(format), format.newPasswordMaxLength,
            ItemsToEncrypt{container::ToUtf16(items.front()), items.size()}, format.TakesSlotKeys());
        if (!entered) return;
        password = Lib::Of(entered->password);
        comment = Lib::Of(entered->comment);
        if (!entered->keyFile.empty()) {
            std::optional<std::string> name = platform::FileNameBytesFromUtf16(entered->keyFile);
            if (!name) return;
            slotKeys.keyFiles.push_back(std::move(*name));
        }
    }
    if (settings.RecoveryKey != 0 && format.TakesSlotKeys()) {
        // Shown before anything is written: a key never seen would be no way back in.
        slotKeys.recoveryKeys.push_back(crypto::key_text::NewRecoveryKey());
        const crypto::SecretString<char> text = crypto::key_text::RecoveryKeyText(slotKeys.recoveryKeys.back().View());
        if (!environment.ui.ConfirmRecoveryKey(container::ToUtf16(std::string(text.view())))) return;
    }
    JobString<String> jobText = BuildEncryptJob(*containerPath, items, password, comment, FormatJobParameters(format));
    if constexpr (kWide<String>) {
        if (!slotKeys.Empty()) jobText += jobservice::SlotKeyJobOptions(slotKeys).view();
    }
    ProgressJob job(format, std::move(jobText));
    job.destination = *widePath;
    environment.ui.RunEncryptionJob(job);
}

// The text buffer protocol: the size first, then the text.
template <typename Calls>
formats::TextOf<Calls> ReadComment(const Calls& calls, Service<Calls>& service, ContainerFile& container)
{
    using String = formats::TextOf<Calls>;
    using Char = typename String::value_type;
    const int32_t bytes = calls.getComment(service, container, nullptr, 0);
    if (bytes <= 0) return {};
    // One more character than asked for, so the text ends in a zero even if it grew.
    std::vector<Char> buffer(static_cast<size_t>(bytes) / sizeof(Char) + 1, Char{0});
    calls.getComment(service, container, buffer.data(), static_cast<uint32_t>((buffer.size() - 1) * sizeof(Char)));
    return String(buffer.data());
}

std::optional<std::u16string> ChooseOutputFolder(const FlowEnvironment& environment, const std::u16string& container,
                                                 const std::u16string& givenFolder)
{
    switch (environment.settings.DecFileOutputType) {
    case settings::OUTPUT_GIVEN_FOLDER:
        return givenFolder.empty() ? Desktop(environment) : ExpandHomeFolder(givenFolder);
    case settings::OUTPUT_SOURCE_FOLDER: {
        const size_t slash = container.rfind(kSeparator);
        // A bare name lies in the current folder; an empty output folder would fail the job.
        return slash == std::u16string::npos ? std::u16string(u"./") : container.substr(0, slash + 1);
    }
    case settings::OUTPUT_ASK_USER: {
        std::optional<std::u16string> folder = environment.ui.AskOutputFolder();
        if (!folder || folder->empty()) return std::nullopt;
        return folder;
    }
    case settings::OUTPUT_PROGRAM_FOLDER:
        return platform::ChildPath(environment.folders.program, std::u16string());  // with its separator
    default: return std::nullopt;
    }
}

// A decryption's folder that no one typed or picked: the desktop when no
// folder is set, or the program's own.
bool FolderNobodyNamed(const SettingsRecord& settings)
{
    return settings.DecFileOutputType == settings::OUTPUT_PROGRAM_FOLDER ||
           (settings.DecFileOutputType == settings::OUTPUT_GIVEN_FOLDER && settings.DecFileOutputPathW.empty());
}

// The UTF-16 format whose header the container has; the current one when none says so.
const formats::FormatDescription& WideFormatOf(const std::u16string& container)
{
    for (const formats::FormatDescription* format : formats::Formats()) {
        if (format->Width() != formats::TextWidth::kUtf16) continue;
        const auto& calls = format->CallsIn<std::u16string>();
        if (calls.checkContainer(calls.service(), container) == 1) return *format;
    }
    return formats::CurrentFormat();
}

// Why the third format's record check refused a container, in the user's words.
std::u16string RefusalText(jobservice::ResultPair result)
{
    const std::u16string_view own =
        result.kind == jobservice::kResultLibrary ? ThirdFormatRefusalText(result.code) : std::u16string_view();
    return Text(own.empty() ? kTextOtherVersion : own);
}

// The kinds of key that open a container, in the user's words: one line
// each after a heading, never which key failed; empty when the header
// cannot say. And which of them the unlock dialog takes beside a password.
struct WaysIn {
    std::u16string text;
    UnlockWays beside;
};

template <typename Calls>
WaysIn WaysInto(const Calls& calls, Service<Calls>& service, const formats::TextOf<Calls>& path)
{
    struct Way {
        std::string_view kind;
        std::u16string_view words;
        UnlockWays beside;
    };
    static constexpr Way kWays[] = {
        {"password", kTextKindPassword, {}},
        {"user key", kTextKindUserKey, {}},
        {"key file", kTextKindKeyFile, {.keyFile = true}},
        {"password and key file", kTextKindPasswordAndKeyFile, {.keyFile = true}},
        {"recipient", kTextKindIdentity, {.keyFile = true}},
        {"recovery key", kTextKindRecoveryKey, {.recoveryKey = true}},
    };
    jobservice::ContainerInventory inventory;
    // The records alone: no key is needed to read which kinds there are.
    if (calls.takeInventory(service, path, {}, {}, jobservice::InventoryDepth::kRecords, inventory) != 1) return {};
    WaysIn ways;
    std::vector<std::u16string_view> named;
    for (const std::string& slot : inventory.keySlots) {
        const std::string_view kind = std::string_view(slot).substr(0, slot.find(" age1"));
        std::u16string_view words = kTextKindNewer;
        for (const Way& way : kWays) {
            if (kind != way.kind) continue;
            words = way.words;
            ways.beside.keyFile = ways.beside.keyFile || way.beside.keyFile;
            ways.beside.recoveryKey = ways.beside.recoveryKey || way.beside.recoveryKey;
        }
        if (std::find(named.begin(), named.end(), words) == named.end()) named.push_back(words);
    }
    if (named.empty()) return {};
    ways.text = Text(kTextOpensWith);
    for (const std::u16string_view words : named) ways.text += u"\n  " + Text(words);
    return ways;
}

// The keys of the unlock dialog beyond its password, into `keys`; the text
// to show when one of them cannot serve.
std::optional<std::u16string> SlotKeysOf(const UnlockKeys& typed, container::SlotKeys& keys)
{
    if (!typed.keyFile.empty()) {
        keys = UnlockingKeysOf(typed.keyFile);
        // An identity file may be short; a key file may not.
        if (keys.identities.empty())
            if (std::optional<std::u16string> refusal = KeyFileRefusal(typed.keyFile)) return refusal;
    }
    if (!typed.recoveryKey.empty()) {
        TypedRecoveryKey recovery = ReadTypedRecoveryKey(typed.recoveryKey.view());
        if (!recovery.key) return recovery.refusal;
        keys.recoveryKeys.push_back(std::move(*recovery.key));
    }
    return std::nullopt;
}

template <typename String>
void DecryptionFlow(const FlowEnvironment& environment, const formats::FormatDescription& format,
                    const String& containerPath)
{
    using Lib = Width<String>;
    UiPort& ui = environment.ui;
    const formats::FormatCalls<String>& calls = format.CallsIn<String>();
    auto& service = calls.service();

    std::u16string error;
    std::optional<DualPassword> password;
    container::SlotKeys slotKeys;
    if (jobservice::ContainerHandle handle = calls.openContainer(service, containerPath)) {
        // What opens it, when its format has more kinds of key than a password and user keys.
        const WaysIn ways = calls.verifyKeys != nullptr && calls.checkKeyRecord(service, *handle) == 1
                                ? WaysInto(calls, service, containerPath)
                                : WaysIn{};
        if (calls.checkKeyRecord(service, *handle) == 0) {
            // The Windows formats' refusal is theirs: the other version's text.
            error = format.windowsPeer ? Text(kTextOtherVersion) : RefusalText(service.LastResult());
        } else if (ways.beside.keyFile || ways.beside.recoveryKey) {
            if constexpr (kWide<String>) {
                const DualText comment = BothWidths(ReadComment(calls, service, *handle));
                const std::optional<UnlockKeys> keys =
                    ui.AskUnlockKeys(container::ToUtf16(containerPath), comment, ways.beside,
                                     [&](const UnlockKeys& typed) -> std::optional<std::u16string> {
                                         container::SlotKeys tried;
                                         if (std::optional<std::u16string> refusal = SlotKeysOf(typed, tried))
                                             return refusal;
                                         if (calls.verifyKeys(service, *handle, Lib::Of(typed.password), tried) == 1)
                                             return std::nullopt;
                                         return ways.text;
                                     });
                if (keys) {
                    password = keys->password;
                    (void)SlotKeysOf(*keys, slotKeys);
                    // As qxvtr warns of it: read, and gone on from.
                    if (!slotKeys.identities.empty())
                        if (const std::optional<std::u16string> warning = IdentityFileWarning(keys->keyFile))
                            ui.ShowMessage(*warning, MessageIcon::Warning);
                }
            }
        } else if (calls.hasPasswordKey != nullptr && calls.hasPasswordKey(service, *handle) == 0) {
            error = ways.text.empty() ? Text(kTextNoPasswordRecord) : ways.text;
        } else {
            const DualText comment = BothWidths(ReadComment(calls, service, *handle));
            password = ui.AskUnlockPassword(container::ToUtf16(containerPath), comment, [&](const DualPassword& typed) {
                return calls.verifyPassword(service, *handle, Lib::Of(typed)) == 1;
            });
        }
        service.CloseContainer(std::move(handle));
    } else {
        error = Text(kTextNotAContainer);
    }
    if (!error.empty()) {
        ui.ShowMessage(error, MessageIcon::Error);
        return;
    }
    if (!password) return;

    // The folder as the user typed it: its 932 twin has already lost what 932
    // cannot hold, and the legacy check below must see that.
    const std::optional<std::u16string> wideFolder =
        ChooseOutputFolder(environment, container::ToUtf16(containerPath), environment.settings.DecFileOutputPathW);
    if (!wideFolder) return;
    const std::optional<String> folder = PathInWidth<String>(*wideFolder, ui);
    if (!folder) return;
    if (environment.settings.DecFileOutputType == settings::OUTPUT_ASK_USER && !MakeAskedFolder(*wideFolder, ui))
        return;

    const SettingsRecord& s = environment.settings;
    JobString<String> jobText =
        BuildDecryptJob(containerPath, Lib::Of(*password), *folder, s.SuperscriptionConfirm != 0,
                        s.NewUpDataFileConfirm != 0, s.AutoCreateFolder != 0, s.DoubleCreateFolder != 0);
    if constexpr (kWide<String>) {
        if (!slotKeys.Empty()) jobText += jobservice::SlotKeyJobOptions(slotKeys).view();
    }
    ProgressJob job(format, std::move(jobText));
    job.destination = *wideFolder;
    job.sayWhereFilesWent = FolderNobodyNamed(s);
    ui.RunDecryptionJob(job);
}

}  // namespace

void RunEncryptionMode(const FlowEnvironment& environment, const CommandLineRequest& request,
                       const std::vector<std::string>& argv)
{
    const formats::FormatDescription& format = formats::FormatOfSetting(environment.settings.EncodeVertion);
    format.Visit([&](const auto& calls) {
        if constexpr (kWide<formats::TextOf<decltype(calls)>>) {
            EncryptionFlow(environment, format, request.items);
        } else {
            // A format of 932 names reads the program's arguments a second time, in 932.
            const LegacyArguments legacy = ParseLegacyCommandLine(argv, calls.service());
            if (legacy.mode == kLaunchEncrypt) EncryptionFlow(environment, format, legacy.items);
            else if (!legacy.errorText.empty())
                environment.ui.ShowMessage(
                    legacy.errorTextW.empty() ? container::ToUtf16(legacy.errorText) : legacy.errorTextW,
                    MessageIcon::Error);
        }
    });
}

void RunDecryptionMode(const FlowEnvironment& environment, const CommandLineRequest& request)
{
    // The program's command line files containers by the two Windows formats'
    // roles; the UTF-16 ones are the current format's or the third one's.
    for (const std::u16string& container : request.currentContainers)
        DecryptionFlow(environment, WideFormatOf(container), container);
    for (const std::string& container : request.legacyContainers)
        DecryptionFlow(environment, formats::LegacyFormat(), container);
}

}  // namespace qxv::app
