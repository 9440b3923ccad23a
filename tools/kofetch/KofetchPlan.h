// The transfers one run makes: each URL of the command line, its globs expanded, with the file
// its body goes to and the file it uploads, in curl's order.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "KofetchOptions.h"

namespace ko::kofetch {

/// One transfer: a URL as it is sent, and where its body goes.
struct TTransferJob {
    std::string Url;
    std::size_t Number = 0;  // its place among the run's transfers, from 0
    /// The body's file (with --output-dir before it); nullopt: standard output.
    std::optional<std::string> OutputFile;
    /// -O: the name came from the URL, and -J may take the answer's instead.
    bool RemoteName = false;
    /// -T's file ("-": standard input); nullopt: no upload.
    std::optional<std::string> Upload;
    /// Why the transfer cannot start (a -O URL without a file name); "" when it can.
    std::string Refusal;
};

/// The transfers of AOptions in order: globs expanded (unless -g), "http://" before a URL
/// without a scheme, the -G query added, -o names with their "#N" filled, -O names taken from
/// the URL, and an upload's name added to a URL ending in "/". Raises EKofetchGlob for a
/// malformed glob.
std::vector<TTransferJob> PlanTransfers(const TKofetchOptions& AOptions,
                                        const std::string& AQuery);

/// APath under ADirectory (--output-dir), unless ADirectory is empty or APath absolute.
std::string UnderFolder(const std::string& ADirectory, const std::string& APath);

}  // namespace ko::kofetch
