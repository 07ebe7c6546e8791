#pragma once
// What the cross-format suites need of a format beyond its registry row: a
// fresh job service of its own, hostile containers made from a genuine one,
// and the few ways its behaviour rightly differs. One adapter per format, in
// format_adapters.cpp; a format in the registry without one fails every suite.
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "formats/registry.h"
#include "jobservice/job_service.h"
#include "tests/support/container_files.h"
#include "tests/support/hostile_sandbox.h"

namespace qxv::file_safety {

using qxv::testing::Bytes;

// A job service in the width of its format's texts.
using AnyService = std::variant<std::unique_ptr<jobservice::JobServiceA>, std::unique_ptr<jobservice::JobServiceW>>;

// New entry names by entry index, UTF-8.
using Renames = std::map<size_t, std::string>;

// One format's way to make hostile containers of the hostile sandbox's tree.
class HostileImages {
public:
    virtual ~HostileImages() = default;
    virtual Bytes Genuine() = 0;
    // The genuine container with entries renamed, sound in every other way.
    virtual Bytes Renamed(const Renames& names) = 0;
};

class FormatAdapter {
public:
    virtual ~FormatAdapter() = default;
    // A service of the format's library, not the process's one instance, so
    // that each test has its own; a writer of the least cost the format allows.
    virtual AnyService NewService() const = 0;
    virtual std::unique_ptr<HostileImages> HostileImagesOf(const qxv::testing::HostileSandbox& sandbox) const = 0;
    // Called before each decryption with the password "pw": where the format
    // derives the password's key at a cost, hands the job the key of this
    // container's header, derived once per header, as the programs' password
    // check hands it on. The suites are about files; the derivation has the
    // format's own tests, and one per try would make a cut at every byte cost
    // minutes.
    virtual void HandOnKeyFor(const std::filesystem::path& /*container*/) const {}

    // Its folders keep their times.
    virtual bool KeepsFolderTimes() const { return true; }
    // Encryption announces a folder as an item, as it does a file.
    virtual bool AnnouncesFolders() const { return true; }
    // Decryption asks before it replaces a folder, as it does a file.
    virtual bool AsksAboutFolders() const { return true; }
    // A changed byte of a stored (not compressed) file is found.
    virtual bool ChecksStoredData() const { return false; }
    // It keeps a file's and a folder's permission bits, not only read-only.
    virtual bool KeepsPermissionBits() const { return false; }
    // A container with a name twice in one folder is damaged.
    virtual bool HoldsANameOnce() const { return false; }
};

// nullptr for a format without an adapter.
const FormatAdapter* AdapterOf(const formats::FormatDescription& format);

}  // namespace qxv::file_safety
