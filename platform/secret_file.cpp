#include "platform/secret_file.h"

#include <unistd.h>

namespace qxv::platform {

SecretFileExposure ExposureOf(const struct stat& status)
{
    SecretFileExposure exposure;
    if (!S_ISREG(status.st_mode)) return exposure;
    if (status.st_uid != geteuid()) {
        exposure.kind = SecretFileExposure::Kind::kOwnedByAnother;
        exposure.owner = static_cast<uint32_t>(status.st_uid);
    } else if ((status.st_mode & 077) != 0) {
        exposure.kind = SecretFileExposure::Kind::kOpenToOthers;
        exposure.mode = static_cast<uint32_t>(status.st_mode & 07777);
    }
    return exposure;
}

}  // namespace qxv::platform
