// The kofetch command as a whole: arguments in, bodies and messages out, an exit code back.
#pragma once

#include <string>
#include <vector>

namespace ko::kofetch {

/// Runs kofetch with AArguments (the words after the program name); answers the exit code.
/// Never raises.
int RunKofetch(const std::vector<std::string>& AArguments);

}  // namespace ko::kofetch
