#include "cli/commands.h"
#include "cli/usage_error.h"

namespace qxv::cli {

int ListCommand(const std::vector<std::string>&) { throw UsageError{"list is not built yet"}; }

}  // namespace qxv::cli
