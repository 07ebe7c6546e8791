#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_v1/container_reader.h"
#include "engine_v1/container_writer.h"
#include "jobservice/job_service.h"

// The legacy-format library: code page 932 texts, version 100, containers of version 1.
namespace QVTRLibV1 {

using JobService = qxv::jobservice::JobServiceA;
using ContainerHandle = qxv::jobservice::ContainerHandle;
namespace MFCEx = qxv::container::MFCEx;
using qxv::container::UESFile;
using qxv::container::UUnicodeUtility;

// The one instance of the process, made on first use.
JobService& TheJobService();

// The writer and reader behind Execute; Engine(fixedDataKey) is the tests' seam.
using Engine = qxv::container::EngineOf<std::string, ContainerWriter, ContainerReader>;

inline constexpr qxv::jobservice::JobServiceA::Identity kIdentity{qxv::jobservice::JobDialect::Legacy, 100,
                                                                  ProbeHeader};

// Record-level inspection of an open container (from OpenContainer). Each
// leaves its result pair in the service, as Execute does. Each uses the first
// record of its type.
// 1 when the container is version 1 and its key record is AES-128-CBC with
// 16-byte blocks, else 0 with (1, 2).
int32_t CheckKeyRecord(JobService& service, qxv::jobservice::ContainerFile& container);
// The text buffer protocol over the 932 comment; 0 without one, -1 on a failure.
int32_t GetComment(JobService& service, qxv::jobservice::ContainerFile& container, char* buffer, uint32_t bufferBytes);
// 1 when the password (932 bytes) opens the key record; else 0 with (1, 6),
// also when there is no key record.
int32_t VerifyPassword(JobService& service, qxv::jobservice::ContainerFile& container, std::string_view password);

// Lists or tests a container without writing anything; see jobservice::TakeInventory.
// The legacy format has no user keys: keys open nothing.
int32_t TakeInventory(JobService& service, const std::string& path, std::string_view password,
                      const qxv::container::ReadingKeys& keys, qxv::jobservice::InventoryDepth depth,
                      qxv::jobservice::ContainerInventory& inventory);

}  // namespace QVTRLibV1
