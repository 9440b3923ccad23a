// What the console offers the same way on every system, over the calls each system answers.
#include "KofetchConsole.h"

namespace ko::kofetch {

std::string ReadStandardInput() {
    std::string text;
    char buffer[65536];
    while (const std::int64_t got = ReadStandardInput(buffer, sizeof buffer))
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

}  // namespace ko::kofetch
