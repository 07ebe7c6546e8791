#include "cli/commands.h"
#include "cli/usage_error.h"

namespace qxv::cli {

int InfoCommand(const std::vector<std::string>&) { throw UsageError{"info is not built yet"}; }

}  // namespace qxv::cli
