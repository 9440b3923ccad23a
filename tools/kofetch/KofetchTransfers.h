// All transfers of one kofetch run: what the workers share (cookies, the body, the proxies of
// the environment, the -D file), each URL tried and retried as curl would, one after another
// or (-Z) several at once, each with its -w text and failure report.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "KofetchOptions.h"
#include "KofetchPlan.h"
#include "KofetchSession.h"

namespace ko {
class CookieJar;
class ProxyRoutes;
}  // namespace ko

namespace ko::kofetch {

class TKofetchSink;
class TStandardInputCopy;

class TKofetchTransfers {
public:
    /// Reads what the run shares from AOptions: the cookie files of -b, the body parts, the
    /// proxies of the environment, the --proto lists, the -D file. Raises EKofetchUsage (and
    /// what reading a file raises) before anything is sent.
    explicit TKofetchTransfers(const TKofetchOptions& AOptions);
    ~TKofetchTransfers();
    TKofetchTransfers(const TKofetchTransfers&) = delete;
    TKofetchTransfers& operator=(const TKofetchTransfers&) = delete;

    /// Runs every transfer; answers the exit code of the last one, as curl does. Writes the -c
    /// cookie file at the end.
    int Run();

private:
    void ShareCookies();
    void ShareBody(std::string& VQuery);
    void ShareRoutes();
    void ShareHeaderDump();
    void ShareStandardInput();
    int RunAll(bool AShowProgress);
    int RunParallel();
    int RunJob(TKofetchSession& ASession, const TTransferJob& AJob);
    int TryOnce(TKofetchSession& ASession, const TTransferJob& AJob, bool& VRefused);
    std::unique_ptr<TKofetchSink> SinkFor(const TTransferJob& AJob) const;
    void WriteOut(const TTransferFigures& AFigures);
    void Report(const std::string& AText);
    void SaveCookies();

    const TKofetchOptions& options_;
    std::vector<TTransferJob> jobs_;
    std::unique_ptr<CookieJar> cookies_;
    std::unique_ptr<ProxyRoutes> routes_;
    std::unique_ptr<TOutputChannel> headerDump_;
    std::unique_ptr<TStandardInputCopy> standardInput_;
    std::mutex headerDumpLock_;
    std::mutex outputLock_;  // -w texts and reports of parallel transfers, whole
    TRunShares shares_;
};

}  // namespace ko::kofetch
