// Making the list of transfers from the URL items of the command line.
#include "KofetchPlan.h"

#include <filesystem>

#include "KofetchBody.h"
#include "KofetchGlob.h"
#include "KofetchRemoteName.h"

namespace ko::kofetch {

namespace {

std::vector<TGlobUrl> UrlsOf(const TKofetchOptions& AOptions, const std::string& APattern) {
    if (AOptions.Globoff) return {TGlobUrl{APattern, {}}};
    return ExpandGlob(APattern);
}

// curl names an upload to a URL that ends in "/" (or has no path) by the file.
std::string WithUploadName(const std::string& AUrl, const std::string& AFile) {
    if (AFile == "-") return AUrl;
    const std::size_t authority = AUrl.find("://");
    const std::size_t pathStart =
        AUrl.find('/', authority == std::string::npos ? 0 : authority + 3);
    const std::string name = std::filesystem::path(AFile).filename().string();
    if (pathStart == std::string::npos) return AUrl + "/" + name;
    return AUrl.ends_with('/') ? AUrl + name : AUrl;
}

TTransferJob JobOf(const TKofetchOptions& AOptions, const TUrlItem& AItem, const TGlobUrl& AUrl,
                   const std::string& AQuery) {
    TTransferJob job;
    job.Url = WithDefaultScheme(AUrl.Url);
    if (AItem.Upload) job.Url = WithUploadName(job.Url, *AItem.Upload);
    if (!AQuery.empty()) job.Url = WithQuery(job.Url, AQuery);
    job.Upload = AItem.Upload;
    const bool remoteName = AItem.RemoteName || (AOptions.RemoteNameAll && !AItem.Output);
    if (AItem.Output && *AItem.Output != "-") {
        job.OutputFile = UnderFolder(AOptions.OutputDir, FillGlobReferences(*AItem.Output,
                                                                           AUrl.Matches));
    } else if (remoteName) {
        job.RemoteName = true;
        if (const std::optional<std::string> name = RemoteNameOfUrl(job.Url))
            job.OutputFile = UnderFolder(AOptions.OutputDir, *name);
        else
            job.Refusal = "Remote file name has no length: " + job.Url + " ends in no file name";
    }
    return job;
}

}  // namespace

std::string UnderFolder(const std::string& ADirectory, const std::string& APath) {
    if (ADirectory.empty() || std::filesystem::path(APath).is_absolute()) return APath;
    return (std::filesystem::path(ADirectory) / APath).string();
}

std::vector<TTransferJob> PlanTransfers(const TKofetchOptions& AOptions,
                                        const std::string& AQuery) {
    std::vector<TTransferJob> jobs;
    for (const TUrlItem& item : AOptions.Urls)
        for (const TGlobUrl& url : UrlsOf(AOptions, item.Url)) {
            jobs.push_back(JobOf(AOptions, item, url, AQuery));
            jobs.back().Number = jobs.size() - 1;
        }
    return jobs;
}

}  // namespace ko::kofetch
