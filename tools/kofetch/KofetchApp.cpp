// Running kofetch: the command line, where messages go, the run's transfers, and the report of
// a failure that ends the run before any transfer.
#include "KofetchApp.h"

#include "KofetchConsole.h"
#include "KofetchFailure.h"
#include "KofetchOptions.h"
#include "KofetchTransfers.h"

namespace ko::kofetch {

int RunKofetch(const std::vector<std::string>& AArguments) {
    bool silent = false;
    try {
        const TKofetchOptions options = ParseArguments(AArguments);
        if (options.Help) {
            WriteToConsole(csOutput, HelpText());
            return ecSuccess;
        }
        silent = options.Silent && !options.ShowError;
        if (options.ErrorFile) RedirectErrors(*options.ErrorFile);
        TKofetchTransfers transfers(options);
        return transfers.Run();
    } catch (const EKofetchUsage& failure) {
        // As curl's, a command line that cannot run is reported even under -s.
        WriteError(FailureText(failure) + "\nTry \"kofetch --help\".\n");
        return ecUsage;
    } catch (const std::exception& failure) {
        if (!silent) WriteError(FailureText(failure) + "\n");
        return ExitCodeFor(failure);
    }
}

}  // namespace ko::kofetch
