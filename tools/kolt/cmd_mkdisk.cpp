// Placeholder until the installation-medium command lands.
#include "tools/kolt/commands.h"

namespace kolt::cli {
void AddMkdiskCommand(CLI::App&, int*) {}
}  // namespace kolt::cli
