#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "container/slot_keys.h"
#include "crypto/cipher_table.h"
#include "formats/payloads.h"
#include "jobservice/container_inventory.h"
#include "jobservice/format_library.h"
#include "jobservice/job_service.h"

namespace qxv::formats {

// The texts a library's calls take: code page 932 bytes or UTF-16.
enum class TextWidth { kCodePage932, kUtf16 };

// A library's job service and inspection calls, in its width. String is
// std::string (code page 932) or std::u16string.
template <typename String>
struct FormatCalls {
    using Text = String;
    using Char = typename String::value_type;
    using Service = jobservice::BasicJobService<String>;
    using View = std::basic_string_view<Char>;

    // The process's one instance.
    Service& (*service)();
    // The open container the record calls below take, or null with the refusal in the service.
    jobservice::ContainerHandle (*openContainer)(Service& service, const String& path);
    // 1 when the file's header is this format's; else 0 with the refusal in the
    // service: (1, 2) for another version of the same signature.
    int32_t (*checkContainer)(Service& service, const String& path);
    int32_t (*checkKeyRecord)(Service& service, jobservice::ContainerFile& container);
    // The text buffer protocol over the comment.
    int32_t (*getComment)(Service& service, jobservice::ContainerFile& container, Char* buffer, uint32_t bufferBytes);
    int32_t (*verifyPassword)(Service& service, jobservice::ContainerFile& container, View password);
    // nullptr when every key record is a password record.
    int32_t (*hasPasswordKey)(Service& service, jobservice::ContainerFile& container);
    int32_t (*takeInventory)(Service& service, const String& path, View password, const container::ReadingKeys& keys,
                             jobservice::InventoryDepth depth, jobservice::ContainerInventory& inventory);
    // nullptr where a container's ways in cannot change without sealing it again.
    int32_t (*changeKeys)(Service& service, const String& path, const container::KeyChange& change);
    // takeInventory with key files, identities and recovery keys too; nullptr where a format has none.
    int32_t (*takeInventoryWithKeys)(Service& service, const String& path, View password,
                                     const container::ReadingKeys& readingKeys, const container::SlotKeys& keys,
                                     jobservice::InventoryDepth depth, jobservice::ContainerInventory& inventory);
    // takeInventoryWithKeys of the container on standard input, read once
    // from front to end; nullptr where a format reads only files.
    int32_t (*takeInventoryFromInput)(Service& service, const String& name, View password,
                                      const container::ReadingKeys& readingKeys, const container::SlotKeys& keys,
                                      jobservice::InventoryDepth depth, jobservice::ContainerInventory& inventory);
    // verifyPassword with key files, identities and recovery keys besides (the
    // password may then be empty); nullptr where a format has none.
    int32_t (*verifyKeys)(Service& service, jobservice::ContainerFile& container, View password,
                          const container::SlotKeys& keys);
};

// A row's calls from the library jobservice::FormatLibrary writes over a
// format's steps; detection and opening go through its service.
template <jobservice::LibraryFormat Format>
constexpr FormatCalls<typename Format::String> CallsOf()
{
    using Library = jobservice::FormatLibrary<Format>;
    using String = typename Format::String;
    using Service = typename Library::Service;
    FormatCalls<String> calls{};
    calls.service = Library::TheJobService;
    calls.openContainer = [](Service& service, const String& path) { return service.OpenContainer(path); };
    calls.checkContainer = [](Service& service, const String& path) { return service.CheckContainer(path); };
    calls.checkKeyRecord = Library::CheckKeyRecord;
    calls.getComment = Library::GetComment;
    calls.verifyPassword = Library::VerifyPassword;
    if constexpr (Format::kKeysBesidesPassword) calls.hasPasswordKey = Library::HasPasswordKey;
    calls.takeInventory = Library::TakeInventory;
    if constexpr (jobservice::ChangesKeys<Format>) calls.changeKeys = Library::ChangeKeys;
    if constexpr (Format::kSlotKeys) {
        calls.takeInventoryWithKeys = Library::TakeInventoryWithKeys;
        calls.verifyKeys = Library::VerifyKeys;
    }
    if constexpr (Format::kReadsFromInput) calls.takeInventoryFromInput = Library::TakeInventoryFromInput;
    return calls;
}

// The text type of a FormatCalls, as generic code over a format's calls names it.
template <typename Calls>
using TextOf = typename std::remove_cvref_t<Calls>::Text;

// The Argon2id cost a writer may choose, memory in MiB.
struct KdfCostRange {
    uint32_t minimumMemoryMiB, maximumMemoryMiB, defaultMemoryMiB;
    uint32_t minimumPasses, maximumPasses, defaultPasses;
    bool Admits(uint32_t memoryMiB, uint32_t passes) const
    {
        return memoryMiB >= minimumMemoryMiB && memoryMiB <= maximumMemoryMiB && passes >= minimumPasses &&
               passes <= maximumPasses;
    }
};

// One container format: everything the programs need to know of it without
// naming its engine. Adding a format is an engine folder, one of these in the
// registry, and its tests.
struct FormatDescription {
    uint32_t id;                   // the container version its header carries
    std::string_view name;         // as qxvtr prints and takes it: "current"
    std::string_view libraryName;  // as the version page shows it: "QVTRLibV2"
    crypto::CipherIds ciphers;     // the cipher ids its containers may use
    // The whole rule for a key record's or a job's cipher parameters.
    bool (*admitsCipher)(const crypto::CipherParameters& parameters);
    // What the program's encryption flow writes, and qxvtr's default;
    // nullopt for a format with one cipher of its own, which a job never names.
    std::optional<crypto::CipherParameters> defaultCipher;
    bool compression;  // the files may be compressed
    bool userKeys;     // the data key may also be sealed under user keys
    // What one container can hold; 0 where the format sets no bound.
    size_t mostCommentBytes;  // the comment as UTF-8
    size_t mostKeys;          // the password and the user keys together
    // Its encryption reports the job's and the item's byte counts in separate
    // messages, each message's other counts not meant to be shown.
    bool countsApart;
    // Its password key is Argon2id at a cost the writer chooses; nullopt for one MD5.
    std::optional<KdfCostRange> kdfCost;
    // The Windows program reads and writes it.
    bool windowsPeer;
    // The longest password a new container takes, in UTF-16 units: longer ones
    // are refused, never cut. Opening a container has no limit.
    uint32_t newPasswordMaxLength;
    // How the settings sheet offers it, in the program's own Japanese texts
    // (the catalogue translates them): its entry in the list of formats, and
    // for a format the Windows program cannot open, the line that says so.
    std::u16string_view settingsEntry;
    std::u16string_view notForWindows;
    PayloadDecoder payloads;
    std::variant<FormatCalls<std::string>, FormatCalls<std::u16string>> calls;

    TextWidth Width() const
    {
        return std::holds_alternative<FormatCalls<std::string>>(calls) ? TextWidth::kCodePage932 : TextWidth::kUtf16;
    }
    // Calls body with the FormatCalls of the format's width.
    template <typename Body>
    decltype(auto) Visit(Body&& body) const
    {
        return std::visit(std::forward<Body>(body), calls);
    }
    // The calls when the caller knows the width; throws std::bad_variant_access otherwise.
    template <typename String>
    const FormatCalls<String>& CallsIn() const
    {
        return std::get<FormatCalls<String>>(calls);
    }
    // Its containers take key files, public-key recipients and recovery keys.
    bool TakesSlotKeys() const
    {
        return Visit([](const auto& c) { return c.verifyKeys != nullptr; });
    }
    // It reads a container from standard input (a pipe), once from front to end.
    bool ReadsFromInput() const
    {
        return Visit([](const auto& c) { return c.takeInventoryFromInput != nullptr; });
    }
    // The version its library reports.
    uint16_t LibraryVersion() const
    {
        return Visit([](const auto& c) { return c.service().GetVersion(); });
    }
};

}  // namespace qxv::formats
