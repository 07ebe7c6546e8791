#pragma once
#include <memory>
#include <optional>
#include <string>

#include "engine_v3/container_reader.h"
#include "engine_v3/container_writer.h"
#include "jobservice/job_service.h"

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

// The one instance of the process, made on first use.
JobService& TheJobService();

// The inspection calls the programs make before a job, as the other
// libraries have them; each leaves its result pair in the service.
// 1 when the header is sound and its cost within a reader's bounds; else 0
// with the refusal: (1, 10) damaged, (1, 21) or (1, 22) for the cost.
int32_t CheckKeyRecord(JobService& service, jobservice::ContainerFile& container);
// The text buffer protocol over the comment; 0 without one, -1 on a failure.
int32_t GetComment(JobService& service, jobservice::ContainerFile& container, char16_t* buffer, uint32_t bufferBytes);
// 1 when the password opens a password wrap; else 0 with (1, 6), or (1, 7)
// when there is none. Derives the key at the header's cost and keeps it for
// the job on this container that follows (see kept_password_key.h).
int32_t VerifyPassword(JobService& service, jobservice::ContainerFile& container, std::u16string_view password);
// 1 when there is a password wrap, else 0 with (1, 7).
int32_t HasPasswordKey(JobService& service, jobservice::ContainerFile& container);

// Lists or tests a container without writing anything; see jobservice::TakeInventory.
// Testing opens every chunk of every file and the index.
int32_t TakeInventory(JobService& service, const std::u16string& path, std::u16string_view password,
                      const container::ReadingKeys& keys, jobservice::InventoryDepth depth,
                      jobservice::ContainerInventory& inventory);

// The same with key files, identities and recovery keys besides.
int32_t TakeInventoryWithKeys(JobService& service, const std::u16string& path, std::u16string_view password,
                              const container::ReadingKeys& readingKeys, const container::SlotKeys& keys,
                              jobservice::InventoryDepth depth, jobservice::ContainerInventory& inventory);

// Changes a container's ways in (see key_changes.h): 1, or 0 with the
// refusal; (1, 5) for a change that cannot be made (a slot number out of
// range, no slot left, a first-version header).
int32_t ChangeKeys(JobService& service, const std::u16string& path, const container::KeyChange& change);

}  // namespace qxv::engine_v3
