#include "engine_v3/library.h"

namespace qxv::engine_v3 {

std::unique_ptr<container::BasicContainerWriter<std::u16string>> Engine::CreateWriter(
    const container::NotifyTarget& target, container::ThrottleClock& clock)
{
    WriterOptions options{options_.cost, std::nullopt};
    if (options_.fixedDataKey) options.fixedDataKey = options_.fixedDataKey->Clone();
    return std::make_unique<ContainerWriter>(target, clock, std::move(options));
}

std::unique_ptr<container::BasicContainerReader<std::u16string>> Engine::CreateReader(
    container::DecryptionJob<std::u16string> job, container::ThrottleClock& clock)
{
    return std::make_unique<ContainerReader>(std::move(job), clock);
}

JobService& TheJobService()
{
    static JobService service(kIdentity, std::make_unique<Engine>());
    return service;
}

int32_t TakeInventory(JobService& service, const std::u16string& path, std::u16string_view password, bool machineKey,
                      jobservice::InventoryDepth depth, jobservice::ContainerInventory& inventory)
{
    return jobservice::TakeInventory<ContainerReader>(service, path, password, machineKey, depth, inventory);
}

}  // namespace qxv::engine_v3
