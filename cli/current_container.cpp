/*
 * Opens a current-format container in two steps: CheckContainer must answer 1 before OpenContainer
 * runs. On any refusal it writes the reason to stderr itself, so its callers only test the handle
 * for null.
 */
#include "cli/current_container.h"

#include <iostream>

#include "platform/text_encoding.h"

namespace qxv::cli {

jobservice::ContainerHandle OpenCurrentContainer(const std::string& path, const char* command)
{
    const std::optional<std::u16string> wide = platform::Utf16FromUtf8(path);
    auto& service = CurrentCalls().service();
    if (!wide) {
        std::cerr << "qxvtr: " << command << ": the path is not valid UTF-8\n";
        return nullptr;
    }
    // The pair printed is read from LastResult right after the failed check.
    if (service.CheckContainer(*wide) != 1) {
        const jobservice::ResultPair result = service.LastResult();
        std::cerr << "qxvtr: " << command << ": " << path << " is not a current-format container (" << result.kind
                  << ',' << result.code << ")\n";
        return nullptr;
    }
    return service.OpenContainer(*wide);
}

}  // namespace qxv::cli
