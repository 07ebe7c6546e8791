#include "cli/container_access.h"

#include "cli/display_text.h"
#include "cli/job_runner.h"

namespace qxv::cli {
namespace {

using jobservice::kCodeNotRepresentable;
using jobservice::kCodeOtherVersion;
using jobservice::kResultLibrary;

}  // namespace

Format ContainerFormat(const std::u16string& path)
{
    const Detection detection = DetectFormat(path);
    if (!detection.format) throw AccessFailure{detection.result, detection.fileName};
    return *detection.format;
}

template <typename Library>
OpenedContainer<Library> Unlock(const std::u16string& path, std::u16string_view password, bool machineKey)
{
    auto& service = Library::Get();
    const std::optional<typename Library::String> narrowPath = Library::From(path);
    if (!narrowPath) throw AccessFailure{{kResultLibrary, kCodeNotRepresentable}, path};
    std::optional<crypto::SecretString<typename Library::Char>> narrowPassword = Library::SecretFrom(password);
    // A password the legacy format cannot hold cannot be its password either.
    if (!narrowPassword) throw AccessFailure{{kResultLibrary, jobservice::kCodeWrongPassword}, path};

    const auto failure = [&] { return AccessFailure{service.LastResult(), Library::Wide(service.LastErrorText())}; };
    jobservice::ContainerHandle handle = service.OpenContainer(*narrowPath);
    if (!handle) throw failure();
    const auto close = [&] { service.CloseContainer(std::move(handle)); };
    if (Library::CheckKeyRecord(service, *handle) != 1) {
        AccessFailure refused = failure();
        close();
        throw refused;
    }
    if (!machineKey || !password.empty()) {
        if (Library::VerifyPassword(service, *handle, *narrowPassword) != 1) {
            AccessFailure refused = failure();
            close();
            throw refused;
        }
    }
    close();
    return {*narrowPath, std::move(*narrowPassword)};
}

int Report(const AccessFailure& failure, const std::string& container, bool machineKey, bool verbose)
{
    ResultContext context;
    context.container = container;
    context.usedMachineKey = machineKey;
    JobReport report;
    report.result = failure.result;
    report.fileName = failure.fileName;
    OutputOptions output;
    output.verbose = verbose;
    return Conclude(report, context, output);
}

template OpenedContainer<CurrentLibrary> Unlock<CurrentLibrary>(const std::u16string&, std::u16string_view, bool);
template OpenedContainer<LegacyLibrary> Unlock<LegacyLibrary>(const std::u16string&, std::u16string_view, bool);

}  // namespace qxv::cli
