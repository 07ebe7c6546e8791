#pragma once
#include <string>
#include <string_view>

#include "engine_v2/container_format.h"
#include "engine_v2/container_reader.h"
#include "engine_v2/container_writer.h"
#include "jobservice/format_library.h"

// The current-format library: UTF-16 texts, version 200, containers of version 2.
namespace QVTRLibV2 {

using JobService = qxv::jobservice::JobServiceW;
using ContainerHandle = qxv::jobservice::ContainerHandle;
namespace MFCEx = qxv::container::MFCEx;
using qxv::container::UESFile;

// The writer and reader behind Execute; Engine(fixedDataKey) is the tests' seam.
using Engine = qxv::container::EngineOf<std::u16string, ContainerWriter, ContainerReader>;

inline constexpr JobService::Identity kIdentity{qxv::jobservice::JobDialect::Current, 200, ProbeHeader};

// What the library's calls read of a container before a job: its records.
// A job uses the first key record's cipher; any password key may open it, as
// a decryption job walks them all.
struct Format {
    using String = std::u16string;
    using Engine = QVTRLibV2::Engine;
    using Reader = ContainerReader;
    using Records = ContainerRecords;
    static constexpr JobService::Identity kIdentity = QVTRLibV2::kIdentity;
    static constexpr bool kKeysBesidesPassword = true;
    static constexpr bool kSlotKeys = false;
    static constexpr bool kReadsFromInput = false;

    // None when the container is not version 2.
    static Records ReadRecords(qxv::jobservice::ContainerFile& container);
    // Refused with (1, 2) unless the first key record's cipher parameters are supported.
    static int32_t KeyRecordRefusal(const Records& records);
    static std::u16string Comment(const Records& records);
    static bool HasPasswordKey(const Records& records);
    static bool PasswordOpens(JobService& service, qxv::jobservice::ContainerFile& container, const Records& records,
                              std::u16string_view password);
};
using Library = qxv::jobservice::FormatLibrary<Format>;

}  // namespace QVTRLibV2
