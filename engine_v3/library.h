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
// fixed data key, a cheaper cost) and the way a caller chooses the cost.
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

inline constexpr JobService::Identity kIdentity{jobservice::JobDialect::Current, 300, kIdentityContainerVersion};

// The one instance of the process, made on first use.
JobService& TheJobService();

// Lists or tests a container without writing anything; see jobservice::TakeInventory.
// Testing opens every chunk of every file and the index.
int32_t TakeInventory(JobService& service, const std::u16string& path, std::u16string_view password, bool machineKey,
                      jobservice::InventoryDepth depth, jobservice::ContainerInventory& inventory);

}  // namespace qxv::engine_v3
