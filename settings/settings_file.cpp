#include "settings/settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "crypto/cryptor.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "platform/user_folders.h"
#include "settings/cipher_file.h"
#include "settings/settings_document.h"

namespace qxv::settings {
namespace {

// One row per stored field, in the order the writer creates them; load and
// save both walk it, so a key is named in one place only.
struct Field {
    const char* section;
    const char* key;
    int32_t SettingsRecord::*integer = nullptr;
    std::string SettingsRecord::*narrow = nullptr;  // for a wide field: its narrow partner
    std::u16string SettingsRecord::*wide = nullptr;
    crypto::SecretString<char> SettingsRecord::*secret = nullptr;
};

constexpr Field Int(const char* section, const char* key, int32_t SettingsRecord::*member)
{
    return {section, key, member, nullptr, nullptr};
}
constexpr Field Narrow(const char* section, const char* key, std::string SettingsRecord::*member)
{
    return {section, key, nullptr, member, nullptr};
}
constexpr Field Secret(const char* section, const char* key, crypto::SecretString<char> SettingsRecord::*member)
{
    return {section, key, nullptr, nullptr, nullptr, member};
}
constexpr Field Wide(const char* section, const char* key, std::u16string SettingsRecord::*member,
                     std::string SettingsRecord::*partner)
{
    return {section, key, nullptr, partner, member};
}

constexpr const char* kEncryption = "ENCRYPTION";
constexpr const char* kDecryption = "DECRYPTION";
constexpr const char* kApplication = "APPLICATION";
constexpr const char* kRelation = "RELATION";

using R = SettingsRecord;
constexpr Field kFields[] = {
    Int(kEncryption, "EncFileOutputType", &R::EncFileOutputType),
    Narrow(kEncryption, "EncFileOutputPath", &R::EncFileOutputPath),
    Int(kEncryption, "AutoEncType", &R::AutoEncType),
    Int(kEncryption, "EncType", &R::EncType),
    Int(kEncryption, "KeySize", &R::KeySize),
    Int(kEncryption, "BlockSize", &R::BlockSize),
    Int(kEncryption, "EncodeVertion", &R::EncodeVertion),
    Int(kDecryption, "DecFileOutputType", &R::DecFileOutputType),
    Narrow(kDecryption, "DecFileOutputPath", &R::DecFileOutputPath),
    Int(kDecryption, "AutoCreateFolder", &R::AutoCreateFolder),
    Int(kDecryption, "DoubleCreateFolder", &R::DoubleCreateFolder),
    Int(kDecryption, "SuperscriptionConfirm", &R::SuperscriptionConfirm),
    Int(kDecryption, "NewUpDataFileConfirm", &R::NewUpDataFileConfirm),
    Int(kApplication, "IsOpenPassword", &R::IsOpenPassword),
    Int(kApplication, "IsOpenPasswordUseEnc", &R::IsOpenPasswordUseEnc),
    Secret(kApplication, "AppOpenPassword", &R::AppOpenPassword),
    Narrow(kApplication, "Comment", &R::Comment),
    Int(kRelation, "DoubleClickDec", &R::DoubleClickDec),
    Int(kRelation, "ShortCutEncryption", &R::ShortCutEncryption),
    Int(kRelation, "ShortCutDecryption", &R::ShortCutDecryption),
    Int(kRelation, "ContextEncryption", &R::ContextEncryption),
    Int(kRelation, "ContextDecryption", &R::ContextDecryption),
    // Added after the first release, so they come last and join their sections.
    Wide(kEncryption, "EncFileOutputPathW", &R::EncFileOutputPathW, &R::EncFileOutputPath),
    Wide(kDecryption, "DecFileOutputPathW", &R::DecFileOutputPathW, &R::DecFileOutputPath),
    Wide(kApplication, "CommentW", &R::CommentW, &R::Comment),
    Int(kEncryption, "RecoveryKey", &R::RecoveryKey),
};

// Decimal as the C library reads it: leading blanks and a sign, then digits up
// to the first other character; no digits gives 0, an overflow the nearest limit.
int32_t IntFromText(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr int64_t kCap = int64_t{1} << 31;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min(value * 10 + (text[i] - '0'), kCap);
    }
    return static_cast<int32_t>(negative ? -value : std::min(value, kCap - 1));
}

// Texts end at a zero character, as they would in the C strings of the file's
// first writers; the content must hold no zero byte.
template <class String>
auto UpToZero(const String& text)
{
    using View = std::basic_string_view<typename String::value_type>;
    const View view(text);
    return view.substr(0, view.find(typename String::value_type{0}));
}

void ApplyDocument(const SettingsDocument& document, SettingsRecord& record)
{
    for (const Field& field : kFields) {
        if (field.wide) continue;
        const std::string* value = document.Find(field.section, field.key);
        if (!value) continue;
        if (field.integer) record.*field.integer = IntFromText(*value);
        else if (field.secret) record.*field.secret = *value;
        else record.*field.narrow = *value;
    }
    // Wide keys last: a missing one falls back to its narrow partner as loaded.
    for (const Field& field : kFields) {
        if (!field.wide) continue;
        std::optional<std::u16string> text;
        if (const std::string* value = document.Find(field.section, field.key)) text = platform::Utf16FromUtf8(*value);
        else if (!(record.*field.narrow).empty()) text = platform::Utf16FromCp932(record.*field.narrow);
        if (text) record.*field.wide = std::move(*text);
    }
}

crypto::UCryptor SettingsCryptor()
{
    crypto::UCryptor cryptor;
    constexpr int32_t kSettingsCipher[] = {crypto::CIPHER_AES};
    crypto::CryptorFactory::Create(crypto::CIPHER_AES, crypto::MODE_ECB, cryptor, kSettingsCipher);
    cryptor.SetKey(kSettingsKey.data(), static_cast<int32_t>(kSettingsKey.size()), 16);
    return cryptor;
}

std::u16string JoinPath(const std::u16string& folder, std::u16string_view name)
{
    std::u16string path = folder;
    if (!path.empty() && path.back() != u'/') path += u'/';
    path += name;
    return path;
}

// The folder under the config home may not exist yet; beside the program it always does.
bool EnsureParentFolder(const std::u16string& path)
{
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos || slash == 0) return true;
    const std::u16string parent = path.substr(0, slash);
    if (platform::PathExists(parent)) return true;
    if (!EnsureParentFolder(parent)) return false;
    return platform::CreateDirectory(parent) || platform::GetLastError() == platform::kErrorAlreadyExists;
}

void KeepToOwner(const std::u16string& path)
{
    if (const auto bytes = platform::FileNameBytesFromUtf16(path)) chmod(bytes->c_str(), S_IRUSR | S_IWUSR);
}

}  // namespace

crypto::SecretString<char> SettingsFileContent(const SettingsRecord& record)
{
    SettingsDocument document;
    for (const Field& field : kFields) {
        if (field.secret) {
            document.Set(field.section, field.key, UpToZero(record.*field.secret));
            continue;
        }
        std::string value;
        if (field.integer) value = std::to_string(record.*field.integer);
        else if (field.wide) value = platform::Utf8FromUtf16(UpToZero(record.*field.wide));
        else value = UpToZero(record.*field.narrow);
        document.Set(field.section, field.key, value);
    }
    crypto::SecretString<char> content(kSettingsHeader);
    content += document.Text();
    return content;
}

LoadResult LoadSettingsFile(const std::u16string& path, SettingsRecord& record)
{
    if (!platform::PathExists(path)) return {LoadOutcome::Missing};
    try {
        CipherFile file(SettingsCryptor());
        file.Open(path, {.access = platform::FileAccess::Read,
                         .share = platform::FileShare::DenyWrite,
                         .disposition = platform::FileDisposition::OpenExisting});
        const uint64_t length = file.GetLength();
        if (length > kMaxSettingsContentLength) return {LoadOutcome::Rejected};
        // Deciphered, it holds the application password.
        crypto::Secret<char> content(static_cast<size_t>(length));
        content.Resize(file.Read(content.data(), content.size()));
        file.Close();

        if (!content.Text().starts_with(kSettingsHeader)) return {LoadOutcome::Rejected};
        const std::string_view body = UpToZero(content.Text()).substr(kSettingsHeader.size());
        // Filled into a copy, so a failure half-way leaves the record as it was.
        SettingsRecord loaded = record;
        ApplyDocument(SettingsDocument::Parse(body), loaded);
        record = std::move(loaded);
        return {LoadOutcome::Loaded};
    } catch (const CipherFileException& e) {
        if (e.kind == CipherFileException::Kind::File) return {LoadOutcome::FileError, e.error};
        return {LoadOutcome::Rejected};
    } catch (crypto::_tagENDECRYPTERROR) {
        return {LoadOutcome::Rejected};
    } catch (const std::bad_alloc&) {
        return {LoadOutcome::Rejected};
    }
}

SaveResult SaveSettingsFile(const std::u16string& path, const SettingsRecord& record)
{
    try {
        const crypto::SecretString<char> content = SettingsFileContent(record);
        // Load would refuse it, so do not write what cannot be read back.
        if (content.size() > kMaxSettingsContentLength) return {false, platform::kErrorNotEnoughMemory};
        if (!EnsureParentFolder(path)) return {false, platform::GetLastError()};
        const bool existed = platform::PathExists(path);
        CipherFile file(SettingsCryptor());
        file.Open(path, {.access = platform::FileAccess::ReadWrite,
                         .share = platform::FileShare::DenyWrite,
                         .disposition = platform::FileDisposition::OpenAlways});
        // It holds the application password under a key anyone can know: keep
        // a new file to its owner. An existing file keeps the mode it was given.
        if (!existed) KeepToOwner(path);
        // Cut first: with the old tail gone, the last block ends the content.
        file.SetLength(content.size());
        file.Seek(0, 0);
        file.Write(content.data(), content.size());
        file.Close();
    } catch (const CipherFileException& e) {
        return {false, e.kind == CipherFileException::Kind::File ? e.error : platform::kErrorGenFailure};
    } catch (crypto::_tagENDECRYPTERROR) {
        return {false, platform::kErrorGenFailure};
    } catch (const std::bad_alloc&) {
        return {false, platform::kErrorNotEnoughMemory};
    }
    // Hidden comes from a leading dot on Linux, so this only clears read-only;
    // a failure here loses no settings.
    (void)platform::SetFileAttributes(path, platform::kFileAttributeHidden);
    return {true};
}

StartupSettings LoadStartupSettings(const std::u16string& path, bool portable)
{
    StartupSettings startup;
    startup.record.ApplyDefaults();
    startup.load = LoadSettingsFile(path, startup.record);
    startup.settingsFileMissing = startup.load.outcome == LoadOutcome::Missing;
    if (startup.settingsFileMissing && !portable) startup.record.EncFileOutputType = OUTPUT_SOURCE_FOLDER;
    return startup;
}

namespace {

std::optional<struct stat> StatFolder(const std::u16string& path)
{
    const auto bytes = platform::FileNameBytesFromUtf16(path);
    struct stat status {};
    if (!bytes || stat(bytes->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
    return status;
}

bool InOurGroups(gid_t group)
{
    if (group == getegid()) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

// The bits that apply to us, as they would to any user: access() lets root
// write everywhere, which would make every installed copy portable for root.
// access() still has its say for read-only mounts and access lists.
bool FolderWritableByItsBits(const std::u16string& folder)
{
    const std::optional<struct stat> status = StatFolder(folder);
    if (!status) return false;
    const mode_t bit = status->st_uid == geteuid() ? S_IWUSR : InOurGroups(status->st_gid) ? S_IWGRP : S_IWOTH;
    const auto bytes = platform::FileNameBytesFromUtf16(folder);
    return (status->st_mode & bit) != 0 && access(bytes->c_str(), W_OK) == 0;
}

}  // namespace

bool PortableCopy(const std::u16string& programFolder)
{
    if (platform::PathExists(JoinPath(programFolder, kSettingsFileName))) return true;
    // The install rules put the program's translations there.
    if (StatFolder(JoinPath(JoinPath(programFolder, u"../share"), kConfigFolderName))) return false;
    return FolderWritableByItsBits(programFolder);
}

std::u16string SettingsFilePath(const std::u16string& programFolder, bool portable, const std::u16string& configHome)
{
    if (portable) return JoinPath(programFolder, kSettingsFileName);
    return JoinPath(JoinPath(configHome, kConfigFolderName), kSettingsFileName);
}

std::u16string SettingsFilePath(const std::u16string& programFolder)
{
    if (PortableCopy(programFolder)) return SettingsFilePath(programFolder, true, {});

    const std::u16string configHome = platform::Utf16FromFileNameBytes(platform::ConfigHomeFolder());
    return SettingsFilePath(programFolder, false, configHome);
}

}  // namespace qxv::settings
