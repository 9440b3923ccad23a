// The request body kofetch sends: the -d parts and their siblings joined, a multipart form of
// -F parts streamed from its files, or the query -G makes of the -d parts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KofetchOptions.h"
#include "ko/platform/Streams.h"

namespace ko::kofetch {

/// A body ready to send and the Content-Type it goes with ("" when -d's default applies and
/// a -H may set its own).
struct TRequestBody {
    std::unique_ptr<TStream> Source;  // read from its start; its Size() is the length sent
    std::string ContentType;
};

/// The text of the -d parts of ABody, each read as its kind says, in curl's join: "&" before
/// every part but the first, except before a --json part, which follows with none. @FILE is
/// read now; "@-" reads standard input to its end, so a second "@-" gets nothing. -d drops the
/// CR and LF bytes of a file (its other bytes, NUL too, stay). Raises EFOpenError naming a
/// file that cannot be opened, EReadError naming one that cannot be read.
std::string JoinedBodyText(const std::vector<TBodyPart>& ABody);

/// The percent-encoding of --data-urlencode: A-Z a-z 0-9 - . _ ~ stay, a space becomes "+"
/// (as curl sends it), every other byte %XX in upper-case hexadecimal.
std::string UrlEncoded(const std::string& AText);

/// The multipart/form-data body of AParts (-F's texts): a stream that reads the named files
/// as it is read, so no file is held in memory; ContentType names its boundary. "@-" and "<-"
/// read AStandardInputCopy, the run's one copy of standard input; without it they copy
/// standard input to a file of a private temporary folder, removed with the stream.
/// Raises EKofetchUsage quoting a malformed part, EFOpenError naming a file that cannot be
/// opened or whose size cannot be known; every file is checked before the stream is made.
/// Reading the stream raises EReadError naming a file whose size changed since.
TRequestBody MultipartBody(const std::vector<std::string>& AParts,
                           const std::string& AStandardInputCopy = "");

/// Whether a part of AParts (-F's texts) reads standard input ("@-" or "<-"). Raises what
/// MultipartBody raises for a malformed part.
bool FormReadsStandardInput(const std::vector<std::string>& AParts);

/// AUrl with AQuery appended after "?" (or "&" when the URL has a query), before any
/// "#fragment"; AUrl itself when AQuery is empty.
std::string WithQuery(const std::string& AUrl, const std::string& AQuery);

}  // namespace ko::kofetch
