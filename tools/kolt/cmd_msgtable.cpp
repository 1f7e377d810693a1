// Placeholder until the message-table commands land.
#include "tools/kolt/commands.h"

namespace kolt::cli {
void AddMsgtableCommands(CLI::App&, int*) {}
}  // namespace kolt::cli
