// Running kofetch: the command line, the output, one session over all URLs, and the report of
// each failure.
#include "KofetchApp.h"

#include <memory>

#include "KofetchConsole.h"
#include "KofetchFailure.h"
#include "KofetchOptions.h"
#include "KofetchSession.h"
#include "KofetchSink.h"

namespace ko::kofetch {

namespace {

// As in curl, "-o -" names standard output, not a file called "-".
std::unique_ptr<TKofetchSink> OpenSink(const TKofetchOptions& AOptions) {
    if (AOptions.OutputFile.empty() || AOptions.OutputFile == "-")
        return std::make_unique<TKofetchSink>();
    return std::make_unique<TKofetchSink>(AOptions.OutputFile);
}

// Fetches every URL; a failure is reported and the next URL is tried.
int FetchAll(const TKofetchOptions& AOptions, TKofetchSink& ASink) {
    const bool showProgress = !AOptions.Silent && ASink.IsNamedFile() && IsErrorTerminal();
    TKofetchSession session(AOptions, ASink, showProgress);
    int exitCode = ecSuccess;
    for (const std::string& url : AOptions.Urls) {
        try {
            session.Fetch(url);
        } catch (const std::exception& failure) {
            exitCode =
                ExitCodeFor(failure, AOptions.Proxy.has_value() || !AOptions.ProxyChain.empty());
            WriteError(FailureText(failure) + "\n");
        }
        // Like the messages, the -w text never goes into an output file.
        if (AOptions.WriteOut)
            WriteToConsole(csOutput, FormatWriteOut(*AOptions.WriteOut, session.Figures()));
    }
    return exitCode;
}

}  // namespace

int RunKofetch(const std::vector<std::string>& AArguments) {
    try {
        const TKofetchOptions options = ParseArguments(AArguments);
        if (options.Help) {
            WriteToConsole(csOutput, HelpText());
            return ecSuccess;
        }
        std::unique_ptr<TKofetchSink> sink = OpenSink(options);
        return FetchAll(options, *sink);
    } catch (const EKofetchUsage& failure) {
        WriteError(FailureText(failure) + "\nTry \"kofetch --help\".\n");
        return ecUsage;
    } catch (const std::exception& failure) {
        WriteError(FailureText(failure) + "\n");
        return ExitCodeFor(failure);
    }
}

}  // namespace ko::kofetch
