#pragma once
#include <memory>
#include <optional>
#include <string>

#include "engine_v3/container_reader.h"
#include "engine_v3/container_writer.h"
#include "jobservice/format_library.h"

// The third-format library: UTF-16 texts, as the current library has them.
namespace qxv::engine_v3 {

using JobService = jobservice::JobServiceW;

// The writer and reader behind Execute. The options are the tests' seam (a
// fixed data key, a cheaper cost); a job chooses its cost with -kdfm and -kdfp.
class Engine : public container::BasicEngine<std::u16string> {
public:
    explicit Engine(WriterOptions options = {}) : options_(std::move(options)) {}

    std::unique_ptr<container::BasicContainerWriter<std::u16string>> CreateWriter(
        const container::NotifyTarget& target, container::ThrottleClock& clock) override;
    std::unique_ptr<container::BasicContainerReader<std::u16string>> CreateReader(
        container::DecryptionJob<std::u16string> job, container::ThrottleClock& clock) override;

private:
    WriterOptions options_;
};

inline constexpr JobService::Identity kIdentity{jobservice::JobDialect::Third, 300, ProbeHeader};

// What the library's calls read of a container before a job: its header,
// judged whole (checksum, fields, cost) as it is read; a refusal throws as
// the reader's does: (1, 10) damaged, (1, 21) or (1, 22) for the cost.
struct Format {
    using String = std::u16string;
    using Engine = engine_v3::Engine;
    using Reader = ContainerReader;
    using Records = Header;
    static constexpr JobService::Identity kIdentity = engine_v3::kIdentity;
    static constexpr bool kKeysBesidesPassword = true;
    static constexpr bool kSlotKeys = true;
    // Its entries' records let it read a container from a pipe, once from front to end.
    static constexpr bool kReadsFromInput = true;

    static Header ReadRecords(jobservice::ContainerFile& container);
    // A header that reads is one a job can use.
    static int32_t KeyRecordRefusal(const Header&) { return 0; }
    static std::u16string Comment(const Header& header);
    static bool HasPasswordKey(const Header& header);
    // Derives the key at the header's cost, asking the service's notification
    // window whether to go on meanwhile, and keeps it for the job on this
    // container that follows (see kept_password_key.h).
    static bool PasswordOpens(JobService& service, jobservice::ContainerFile& container, const Header& header,
                              std::u16string_view password);
    // Whether the password (may be empty) and the key files, identities and
    // recovery keys together open a slot, the password's key derived and kept
    // as PasswordOpens does. A recipient slot's refused key and a key file
    // that cannot be read throw as the reader's do.
    static bool KeysOpen(JobService& service, jobservice::ContainerFile& container, const Header& header,
                         std::u16string_view password, const container::SlotKeys& keys);
    // See key_changes.h.
    static void ChangeKeys(const std::u16string& path, const container::KeyChange& change);
};
// Testing a container (FormatLibrary::TakeInventory) opens every chunk of every file and the index.
using Library = jobservice::FormatLibrary<Format>;

}  // namespace qxv::engine_v3
