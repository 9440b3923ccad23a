// Running kofetch: the command line, the output, one session over all URLs, and the report of
// each failure.
#include "KofetchApp.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "KofetchFailure.h"
#include "KofetchOptions.h"
#include "KofetchSession.h"
#include "KofetchSink.h"

namespace ko::kofetch {

namespace {

void WriteTo(int AFd, const std::string& AText) {
    [[maybe_unused]] ssize_t written = ::write(AFd, AText.data(), AText.size());
}

std::unique_ptr<TKofetchSink> OpenSink(const TKofetchOptions& AOptions) {
    if (AOptions.OutputFile.empty()) return std::make_unique<TKofetchSink>();
    return std::make_unique<TKofetchSink>(AOptions.OutputFile);
}

// Fetches every URL; a failure is reported and the next URL is tried.
int FetchAll(const TKofetchOptions& AOptions, TKofetchSink& ASink) {
    const bool showProgress = !AOptions.Silent && ASink.IsNamedFile() && ::isatty(STDERR_FILENO);
    TKofetchSession session(AOptions, ASink, showProgress);
    int exitCode = ecSuccess;
    for (const std::string& url : AOptions.Urls) {
        try {
            session.Fetch(url);
        } catch (const std::exception& failure) {
            exitCode =
                ExitCodeFor(failure, AOptions.Proxy.has_value() || !AOptions.ProxyChain.empty());
            WriteTo(STDERR_FILENO, FailureText(failure) + "\n");
        }
        // Like the messages, the -w text never goes into an output file.
        if (AOptions.WriteOut)
            WriteTo(STDOUT_FILENO, FormatWriteOut(*AOptions.WriteOut, session.Figures()));
    }
    return exitCode;
}

}  // namespace

int RunKofetch(const std::vector<std::string>& AArguments) {
    try {
        const TKofetchOptions options = ParseArguments(AArguments);
        if (options.Help) {
            WriteTo(STDOUT_FILENO, HelpText());
            return ecSuccess;
        }
        std::unique_ptr<TKofetchSink> sink = OpenSink(options);
        return FetchAll(options, *sink);
    } catch (const EKofetchUsage& failure) {
        WriteTo(STDERR_FILENO, FailureText(failure) + "\nTry \"kofetch --help\".\n");
        return ecUsage;
    } catch (const std::exception& failure) {
        WriteTo(STDERR_FILENO, FailureText(failure) + "\n");
        return ExitCodeFor(failure);
    }
}

}  // namespace ko::kofetch
