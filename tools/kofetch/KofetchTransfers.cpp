// Running the transfers of a run, with curl's retries, one after another or in parallel.
#include "KofetchTransfers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "KofetchBody.h"
#include "KofetchConfig.h"
#include "KofetchConsole.h"
#include "KofetchFailure.h"
#include "KofetchRetry.h"
#include "KofetchSink.h"
#include "KofetchSpool.h"
#include "KofetchWriteOut.h"
#include "ko/fetch/CookieJar.h"
#include "ko/fetch/FetchError.h"
#include "ko/fetch/ProxyRoutes.h"
#include "ko/platform/SysUtils.h"

namespace ko::kofetch {

namespace {

const std::set<std::string> SpokenSchemes = {"http", "https"};

using TClock = std::chrono::steady_clock;

std::optional<std::string> HeaderOf(const TTransferFigures& AFigures, const char* AName) {
    for (const auto& [name, value] : AFigures.Headers)
        if (SameText(name, AName)) return value;
    return std::nullopt;
}

}  // namespace

TKofetchTransfers::TKofetchTransfers(const TKofetchOptions& AOptions) : options_(AOptions) {
    ShareCookies();
    std::string query;
    ShareBody(query);
    ShareRoutes();
    ShareHeaderDump();
    ShareStandardInput();
    shares_.Schemes = options_.Proto.empty()
                          ? SpokenSchemes
                          : AllowedSchemes("--proto", options_.Proto, SpokenSchemes);
    shares_.RedirectSchemes =
        options_.ProtoRedir.empty()
            ? SpokenSchemes
            : AllowedSchemes("--proto-redir", options_.ProtoRedir, SpokenSchemes);
    jobs_ = PlanTransfers(options_, query);
}

TKofetchTransfers::~TKofetchTransfers() = default;

void TKofetchTransfers::ShareCookies() {
    if (options_.Cookies.empty() && options_.CookieJar.empty()) return;
    cookies_ = std::make_unique<CookieJar>();
    shares_.Cookies = &cookies_->Manager();
    const SessionCookies sessionCookies =
        options_.JunkSessionCookies ? SessionCookies::Drop : SessionCookies::Keep;
    for (const std::string& value : options_.Cookies) {
        if (IsCookieText(value)) continue;  // sent as a header, see TKofetchOptions::Headers
        std::error_code error;
        // A missing file is no failure: the first run of a script has none yet.
        if (!std::filesystem::exists(value, error)) continue;
        try {
            cookies_->Load(value, sessionCookies);
        } catch (const FetchError& failure) {
            throw EKofetchUsage(std::string("-b: ") + failure.what());
        }
    }
}

void TKofetchTransfers::ShareBody(std::string& VQuery) {
    if (options_.Body.empty()) return;
    const std::string text = JoinedBodyText(options_.Body);
    if (options_.BodyInQuery) {
        VQuery = text;
        return;
    }
    shares_.BodyText = text;
    shares_.HasBodyText = true;
}

// -x decides alone when given, but for the hosts no_proxy names; otherwise the environment
// does, as in curl.
void TKofetchTransfers::ShareRoutes() {
    routes_ = std::make_unique<ProxyRoutes>(ProxyRoutes::FromEnvironment());
    if (options_.NoProxy) routes_->SetNoProxy(*options_.NoProxy);
    if (options_.ProxyGiven)
        shares_.NoProxy = routes_->NoProxy();
    else
        shares_.Routes = routes_.get();
}

void TKofetchTransfers::ShareHeaderDump() {
    if (!options_.DumpHeader) return;
    headerDump_ = *options_.DumpHeader == "-" ? std::make_unique<TOutputChannel>()
                                              : std::make_unique<TOutputChannel>(*options_.DumpHeader);
    shares_.HeaderDump = headerDump_.get();
    shares_.HeaderDumpLock = &headerDumpLock_;
}

// -T - and -F @- take standard input: copied to a file once, before the first transfer, so
// every URL (and every try) sends all of it, and nothing of it is held in memory.
void TKofetchTransfers::ShareStandardInput() {
    const bool uploads = std::ranges::any_of(
        options_.Urls, [](const TUrlItem& AItem) { return AItem.Upload == "-"; });
    if (!uploads && !FormReadsStandardInput(options_.FormParts)) return;
    standardInput_ = std::make_unique<TStandardInputCopy>();
    shares_.StandardInputCopy = standardInput_->FileName();
}

int TKofetchTransfers::Run() {
    const bool anyFile = std::ranges::any_of(
        jobs_, [](const TTransferJob& AJob) { return AJob.OutputFile.has_value(); });
    const bool showProgress = !options_.Silent && !options_.NoProgressMeter &&
                              (anyFile || options_.ProgressBar) && IsErrorTerminal();
    const int exitCode = options_.Parallel && jobs_.size() > 1 ? RunParallel()
                                                               : RunAll(showProgress);
    SaveCookies();
    return exitCode;
}

int TKofetchTransfers::RunAll(bool AShowProgress) {
    TKofetchSession session(options_, shares_, AShowProgress);
    int exitCode = ecSuccess;
    // curl's exit code is the last URL's.
    for (const TTransferJob& job : jobs_) exitCode = RunJob(session, job);
    return exitCode;
}

// Each worker has its own client and connection; a worker takes the next URL when it is done
// with one, so at most --parallel-max run at once. The exit code is the last URL's, as when
// they run one after another.
int TKofetchTransfers::RunParallel() {
    std::atomic<std::size_t> next{0};
    std::vector<int> codes(jobs_.size(), ecSuccess);
    auto work = [&] {
        TKofetchSession session(options_, shares_, false);
        for (std::size_t i = next++; i < jobs_.size(); i = next++)
            codes[i] = RunJob(session, jobs_[i]);
    };
    const std::size_t workers = std::min<std::size_t>(jobs_.size(), options_.ParallelMax);
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    return codes.back();
}

// One URL, tried again while its failure is transient and --retry allows.
int TKofetchTransfers::RunJob(TKofetchSession& ASession, const TTransferJob& AJob) {
    if (!AJob.Refusal.empty()) {
        Report("kofetch: " + AJob.Refusal + "\n");
        return ecWriteError;
    }
    const TClock::time_point firstTry = TClock::now();
    for (int retry = 0;; ++retry) {
        bool refusedConnect = false;
        const int code = TryOnce(ASession, AJob, refusedConnect);
        const TTransferFigures& figures = ASession.Figures();
        const TTryOutcome outcome{code, figures.HttpCode, refusedConnect,
                                  HeaderOf(figures, "Retry-After")};
        const std::string reason = TransientReason(outcome, options_);
        const auto delay = RetryDelay(outcome, options_, retry);
        const bool timeLeft =
            options_.RetryMaxTimeMs <= 0 ||
            TClock::now() - firstTry + delay <= std::chrono::milliseconds(options_.RetryMaxTimeMs);
        if (retry >= options_.Retry || reason.empty() || !timeLeft) return code;
        const int left = options_.Retry - retry;
        Report("Warning: Problem : " + reason + ". Will retry in " +
               std::to_string((delay.count() + 999) / 1000) + " second" +
               (delay.count() > 1000 ? "s" : "") + ". " + std::to_string(left) + " retr" +
               (left == 1 ? "y" : "ies") + " left.\n");
        std::this_thread::sleep_for(delay);
    }
}

int TKofetchTransfers::TryOnce(TKofetchSession& ASession, const TTransferJob& AJob,
                               bool& VRefused) {
    int code = ecSuccess;
    std::string message;
    try {
        std::unique_ptr<TKofetchSink> sink = SinkFor(AJob);
        ASession.Fetch(AJob, *sink);
    } catch (const std::exception& failure) {
        code = ExitCodeFor(failure, ASession.ThroughProxy());
        message = FailureText(failure);
        VRefused = dynamic_cast<const EKofetchConnectFailed*>(&failure) != nullptr;
    }
    TTransferFigures figures = ASession.Figures();
    figures.ExitCode = code;
    figures.ErrorMessage = message.empty() ? "" : message.substr(std::string("kofetch: ").size());
    if (!message.empty()) Report(message + "\n");
    WriteOut(figures);
    return code;
}

// -C appends to what the file holds; otherwise a file is made afresh, also for a retry.
std::unique_ptr<TKofetchSink> TKofetchTransfers::SinkFor(const TTransferJob& AJob) const {
    if (!AJob.OutputFile) return std::make_unique<TKofetchSink>();
    const bool resume = options_.ResumeFrom && *options_.ResumeFrom != 0;
    const std::filesystem::path file(*AJob.OutputFile);
    if (options_.CreateDirs && file.has_parent_path())
        std::filesystem::create_directories(file.parent_path());
    return std::make_unique<TKofetchSink>(*AJob.OutputFile, resume ? omAppend : omReplace);
}

void TKofetchTransfers::WriteOut(const TTransferFigures& AFigures) {
    if (!options_.WriteOut) return;
    // Like the messages, the -w text never goes into an output file.
    const std::string text = FormatWriteOut(*options_.WriteOut, AFigures);
    std::lock_guard<std::mutex> hold(outputLock_);
    WriteToConsole(csOutput, text);
}

// -s keeps failures to the exit code, unless -S.
void TKofetchTransfers::Report(const std::string& AText) {
    if (options_.Silent && !options_.ShowError) return;
    std::lock_guard<std::mutex> hold(outputLock_);
    WriteError(AText);
}

void TKofetchTransfers::SaveCookies() {
    if (!cookies_ || options_.CookieJar.empty()) return;
    try {
        if (options_.CookieJar == "-")
            WriteToConsole(csOutput, cookies_->FileText());
        else
            cookies_->Save(options_.CookieJar);
    } catch (const std::exception& failure) {
        Report("kofetch: " + std::string(failure.what()) + "\n");
    }
}

}  // namespace ko::kofetch
