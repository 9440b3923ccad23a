// One run of kofetch: a client set up from the options, fetching each URL into the sink, with
// the -i, -v and progress output hooked to the client's events.
#pragma once

#include <memory>
#include <string>

#include "KofetchOptions.h"
#include "KofetchWriteOut.h"
#include "http/KoHTTP.h"
#include "net/KoIOHandlerStack.h"

namespace ko {
class TKoZLibCompressor;
class TMemoryStream;
}  // namespace ko

namespace ko::kofetch {

class TKofetchProgress;
class TKofetchSink;

class TKofetchSession {
public:
    /// Sets the client up as AOptions say; reads a body file now (raises EFOpenError).
    /// AShowProgress draws the progress bar on standard error.
    TKofetchSession(const TKofetchOptions& AOptions, TKofetchSink& ASink, bool AShowProgress);
    ~TKofetchSession();
    TKofetchSession(const TKofetchSession&) = delete;
    TKofetchSession& operator=(const TKofetchSession&) = delete;

    /// Fetches AUrl into the sink; raises what the client raises.
    void Fetch(const std::string& AUrl);
    /// The figures of the last Fetch, also when it failed.
    const TTransferFigures& Figures() const { return figures_; }

private:
    void ApplySettings();
    void ApplyHeader(const std::string& ALine);
    void LoadBody();
    void HookEvents();
    void ShowHeads();
    void DecideRedirect(std::int32_t ACount, bool& VHandled);
    void RecordFigures(double ASeconds, std::int64_t ABodyBytes);

    const TKofetchOptions& options_;
    TKofetchSink& sink_;
    // Declared before the client, so the client lets go of them before they are freed.
    TKoIOHandlerStack handler_{nullptr};
    std::unique_ptr<TKoZLibCompressor> compressor_;
    std::unique_ptr<TMemoryStream> body_;
    TKoHTTP http_{nullptr};
    std::unique_ptr<TKofetchProgress> progress_;
    std::int32_t redirectsFollowed_ = 0;
    TTransferFigures figures_;
};

}  // namespace ko::kofetch
