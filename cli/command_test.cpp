#include "cli/commands.h"
#include "cli/usage_error.h"

namespace qxv::cli {

int TestCommand(const std::vector<std::string>&) { throw UsageError{"test is not built yet"}; }

}  // namespace qxv::cli
