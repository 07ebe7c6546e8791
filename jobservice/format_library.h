#pragma once
#include <concepts>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "container/slot_keys.h"
#include "container/text_width.h"
#include "jobservice/container_inventory.h"
#include "jobservice/job_service.h"
#include "jobservice/job_status.h"

namespace qxv::jobservice {

// What a format supplies to be a library: its width, engine and reader, and
// what its header or records say before any key is tried. Records are read
// afresh from the start of an open container; a container of another
// version of the same signature reads as none, and damage throws as the
// format's reader throws it.
template <typename Format>
concept LibraryFormat = requires(BasicJobService<typename Format::String>& service, ContainerFile& container,
                                 const typename Format::Records& records,
                                 std::basic_string_view<typename Format::String::value_type> password)
{
    typename Format::Engine;
    typename Format::Reader;
    {
        Format::kIdentity
        } -> std::convertible_to<typename BasicJobService<typename Format::String>::Identity>;
    // False where a password key is the only kind there is: then its lack is a wrong password.
    {
        Format::kKeysBesidesPassword
        } -> std::convertible_to<bool>;
    // Whether its containers have ways in besides passwords and user keys
    // (key files, identities, recovery keys).
    {
        Format::kSlotKeys
        } -> std::convertible_to<bool>;
    // Whether it reads a container from standard input (a pipe), once from front to end.
    {
        Format::kReadsFromInput
        } -> std::convertible_to<bool>;
    {
        Format::ReadRecords(container)
        } -> std::same_as<typename Format::Records>;
    // 0 when a job could use the key record, else the library code that refuses it.
    {
        Format::KeyRecordRefusal(records)
        } -> std::same_as<int32_t>;
    {
        Format::Comment(records)
        } -> std::same_as<typename Format::String>;
    {
        Format::HasPasswordKey(records)
        } -> std::same_as<bool>;
    // Whether the password opens a password key; the check may ask the
    // service's notification window whether to go on while it derives.
    {
        Format::PasswordOpens(service, container, records, password)
        } -> std::same_as<bool>;
};

// A format whose containers' ways in can change without sealing them again:
// ChangeKeys throws as its reader does, std::invalid_argument for a change
// that cannot be made.
template <typename Format>
concept ChangesKeys = requires(const typename Format::String& path, const container::KeyChange& change)
{
    Format::ChangeKeys(path, change);
};

// The calls every library offers around its engine, written once over the
// format's steps. Each leaves its result pair in the service, as Execute
// does; none lets an exception out.
template <LibraryFormat Format>
struct FormatLibrary {
    using String = typename Format::String;
    using Char = typename String::value_type;
    using Service = BasicJobService<String>;
    using View = std::basic_string_view<Char>;

    // The one instance of the process, made on first use.
    static Service& TheJobService()
    {
        static Service service(Format::kIdentity, std::make_unique<typename Format::Engine>());
        return service;
    }

    // 1 when a job could use the container's key record, else 0 with the refusal.
    static int32_t CheckKeyRecord(Service& service, ContainerFile& container)
    {
        return InspectContainer(service, PathOf(container),
                                [&] { return Format::KeyRecordRefusal(Format::ReadRecords(container)); });
    }

    // The text buffer protocol over the comment; 0 without one, -1 on a failure.
    static int32_t GetComment(Service& service, ContainerFile& container, Char* buffer, uint32_t bufferBytes)
    {
        try {
            const String comment = Format::Comment(Format::ReadRecords(container));
            service.RecordSuccess();
            return CopyTextToBuffer(comment, buffer, bufferBytes);
        } catch (...) {
            service.RecordCurrentException();
            return -1;
        }
    }

    // 1 when the password opens a password key; else 0 with (1, 6), or (1, 7)
    // when there is none and other keys may open the container.
    static int32_t VerifyPassword(Service& service, ContainerFile& container, View password)
    {
        return InspectContainer(service, PathOf(container), [&]() -> int32_t {
            const typename Format::Records records = Format::ReadRecords(container);
            if (!Format::HasPasswordKey(records)) return kMissingPasswordKey;
            return Format::PasswordOpens(service, container, records, password) ? 0 : kCodeWrongPassword;
        });
    }

    // 1 when there is a password key, else 0 with (1, 7).
    static int32_t HasPasswordKey(Service& service, ContainerFile& container)
    {
        return InspectContainer(service, PathOf(container), [&]() -> int32_t {
            return Format::HasPasswordKey(Format::ReadRecords(container)) ? 0 : kCodeNoPasswordRecord;
        });
    }

    // Lists or tests a container without writing anything; see jobservice::TakeInventory.
    static int32_t TakeInventory(Service& service, const String& path, View password,
                                 const container::ReadingKeys& keys, InventoryDepth depth,
                                 ContainerInventory& inventory)
    {
        return jobservice::TakeInventory<typename Format::Reader>(service, path, password, keys, depth, inventory);
    }

    // The same with key files, identities and recovery keys besides.
    static int32_t TakeInventoryWithKeys(Service& service, const String& path, View password,
                                         const container::ReadingKeys& readingKeys, const container::SlotKeys& keys,
                                         InventoryDepth depth,
                                         ContainerInventory& inventory) requires(Format::kSlotKeys)
    {
        return jobservice::TakeInventory<typename Format::Reader>(service, path, password, readingKeys, depth,
                                                                  inventory, &keys);
    }

    // The same of the container on standard input, read once from front to
    // end: the entries are known, and every file checked, only as they pass,
    // so listing it tests it too. name: what the container is reported by.
    static int32_t TakeInventoryFromInput(Service& service, const String& name, View password,
                                          const container::ReadingKeys& readingKeys, const container::SlotKeys& keys,
                                          InventoryDepth depth,
                                          ContainerInventory& inventory) requires(Format::kReadsFromInput)
    {
        return jobservice::TakeInventory<typename Format::Reader>(service, name, password, readingKeys, depth,
                                                                  inventory, &keys, true);
    }

    // 1 when the password (may be empty) and the key files, identities and
    // recovery keys together open the container; else 0 with (1, 6), (1, 24)
    // for a recipient slot's refused key, or a key file's failure.
    static int32_t VerifyKeys(Service& service, ContainerFile& container, View password,
                              const container::SlotKeys& keys) requires(Format::kSlotKeys)
    {
        return InspectContainer(service, PathOf(container), [&]() -> int32_t {
            return Format::KeysOpen(service, container, Format::ReadRecords(container), password, keys)
                       ? 0
                       : kCodeWrongPassword;
        });
    }

    // Changes a container's ways in: 1, or 0 with the refusal; (1, 5) for a
    // change that cannot be made (a slot number out of range, no slot left).
    static int32_t ChangeKeys(Service& service, const String& path,
                              const container::KeyChange& change) requires ChangesKeys<Format>
    {
        return InspectContainer(service, path, [&]() -> int32_t {
            try {
                Format::ChangeKeys(path, change);
            } catch (const std::invalid_argument&) {
                return kCodeInvalidJob;
            }
            return 0;
        });
    }

private:
    static constexpr int32_t kMissingPasswordKey =
        Format::kKeysBesidesPassword ? kCodeNoPasswordRecord : kCodeWrongPassword;

    static String PathOf(const ContainerFile& container) { return container::FromUtf16<String>(container.path); }
};

}  // namespace qxv::jobservice
