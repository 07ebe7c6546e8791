#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "engine_v1/container_reader.h"
#include "engine_v1/container_writer.h"
#include "jobservice/format_library.h"

// The legacy-format library: code page 932 texts, version 100, containers of version 1.
namespace QVTRLibV1 {

using JobService = qxv::jobservice::JobServiceA;
using ContainerHandle = qxv::jobservice::ContainerHandle;
namespace MFCEx = qxv::container::MFCEx;
using qxv::container::UESFile;
using qxv::container::UUnicodeUtility;

// The writer and reader behind Execute; Engine(fixedDataKey) is the tests' seam.
using Engine = qxv::container::EngineOf<std::string, ContainerWriter, ContainerReader>;

inline constexpr JobService::Identity kIdentity{qxv::jobservice::JobDialect::Legacy, 100, ProbeHeader};

// What the library's calls read of a container before a job: its records,
// the first of each type. The password key is the only key there is, so a
// container without one takes no password, and user keys open nothing.
struct Format {
    using String = std::string;
    using Engine = QVTRLibV1::Engine;
    using Reader = ContainerReader;
    using Records = std::vector<TopLevelRecord>;
    static constexpr JobService::Identity kIdentity = QVTRLibV1::kIdentity;
    static constexpr bool kKeysBesidesPassword = false;
    static constexpr bool kSlotKeys = false;
    static constexpr bool kReadsFromInput = false;

    // None when the container is not version 1.
    static Records ReadRecords(qxv::jobservice::ContainerFile& container);
    // Refused with (1, 2) unless the key record is AES-128-CBC with 16-byte blocks.
    static int32_t KeyRecordRefusal(const Records& records);
    // In code page 932, as stored.
    static std::string Comment(const Records& records);
    static bool HasPasswordKey(const Records& records);
    // The password in code page 932.
    static bool PasswordOpens(JobService& service, qxv::jobservice::ContainerFile& container, const Records& records,
                              std::string_view password);
};
using Library = qxv::jobservice::FormatLibrary<Format>;

}  // namespace QVTRLibV1
