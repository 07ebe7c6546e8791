#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_v2/container_reader.h"
#include "engine_v2/container_writer.h"
#include "jobservice/job_service.h"

// The current-format library: UTF-16 texts, version 200, containers of version 2.
namespace QVTRLibV2 {

using JobService = qxv::jobservice::JobServiceW;
using ContainerHandle = qxv::jobservice::ContainerHandle;
namespace MFCEx = qxv::container::MFCEx;
using qxv::container::UESFile;

// The one instance of the process, made on first use.
JobService& TheJobService();

// The writer and reader behind Execute; Engine(fixedDataKey) is the tests' seam.
using Engine = qxv::container::EngineOf<std::u16string, ContainerWriter, ContainerReader>;

inline constexpr qxv::jobservice::JobServiceW::Identity kIdentity{qxv::jobservice::JobDialect::Current, 200,
                                                                  ProbeHeader};

// Record-level inspection of an open container (from OpenContainer). Each
// leaves its result pair in the service, as Execute does.
// 1 when the first key record's cipher parameters are supported, else 0 with (1, 2).
int32_t CheckKeyRecord(JobService& service, qxv::jobservice::ContainerFile& container);
// The text buffer protocol over the comment; 0 without one, -1 on a failure.
int32_t GetComment(JobService& service, qxv::jobservice::ContainerFile& container, char16_t* buffer,
                   uint32_t bufferBytes);
// 1 when the password opens the password key record; else 0 with (1, 6), or
// (1, 7) when there is no password key record.
int32_t VerifyPassword(JobService& service, qxv::jobservice::ContainerFile& container, std::u16string_view password);
// 1 when there is a password key record, else 0 with (1, 7).
int32_t HasPasswordKey(JobService& service, qxv::jobservice::ContainerFile& container);

// Lists or tests a container without writing anything; see jobservice::TakeInventory.
int32_t TakeInventory(JobService& service, const std::u16string& path, std::u16string_view password,
                      const qxv::container::ReadingKeys& keys, qxv::jobservice::InventoryDepth depth,
                      qxv::jobservice::ContainerInventory& inventory);

}  // namespace QVTRLibV2
