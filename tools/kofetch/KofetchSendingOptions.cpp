// The options that send something: the body parts of -d and its siblings, a multipart form, an
// upload from a file, and -G that moves the -d parts into the query.
#include "KofetchOptionTable.h"

namespace ko::kofetch {

namespace {

// The kind is a template argument so that each row of the table can name a plain function with the
// common setter signature; the option's name is not needed, as no value is refused here.
template <TBodyKind Kind>
void AddBodyPart(TKofetchOptions& AOptions, const std::string&, const std::string& AValue) {
    // Parts keep the order of the command line, whatever their kinds. A leading @ is stored
    // untouched, and the kind stored beside it tells later code how to read the text.
    AOptions.Body.push_back({Kind, AValue});
}

void AddFormPart(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    // Only the first "=" matters, and a name must stand before it: "a=" and "a=b=c" pass, "abc"
    // and "=x" are refused. What follows the "=" is not examined here but left to MultipartBody,
    // which gets the text whole.
    if (AValue.find('=') == std::string::npos || AValue.starts_with('='))
        RaiseUsage(AName + " needs NAME=VALUE, NAME=@FILE or NAME=<FILE, not \"" + AValue + "\"");
    AOptions.FormParts.push_back(AValue);
}

void SetUpload(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    // Refused before AttachUpload, so no upload is recorded with an empty name. "-" goes through
    // as it is; the session's ApplyBody later opens the copy of standard input in its place.
    if (AValue.empty()) RaiseUsage(AName + " needs a file name (\"-\" for standard input)");
    AttachUpload(AOptions, AValue);
}

// Options of different groups can be given together, and the session's ApplyBody then picks one
// source per URL: an upload first, then the form parts, then the -d text. With -G the -d text is
// not sent as a body. One --json part among several is enough to make the default Content-Type and
// Accept JSON.
const TOptionEntry Entries[] = {
    {'d', "--data", "TEXT", hsSending,
     "send TEXT as the body, as a form (\"application/x-www-form-urlencoded\" unless -H sets "
     "Content-Type); @FILE sends the file's content without its CR and LF bytes, @- reads "
     "standard input. Several bodies are joined with \"&\"; POST is the method then",
     AddBodyPart<bkData>},
    {0, "--data-ascii", "TEXT", hsSending, "the same as -d", AddBodyPart<bkData>},
    {0, "--data-binary", "TEXT", hsSending,
     "as -d, but @FILE (and @-) sends the bytes as they are",
     AddBodyPart<bkBinary>},
    {0, "--data-raw", "TEXT", hsSending, "as -d, but a leading @ is sent as it is",
     AddBodyPart<bkRaw>},
    {0, "--data-urlencode", "CONTENT", hsSending,
     "as -d, percent-encoding CONTENT in curl's forms: TEXT, =TEXT, NAME=TEXT (NAME kept, TEXT "
     "encoded), @FILE and NAME@FILE (the file's content encoded)",
     AddBodyPart<bkUrlEncode>},
    {0, "--json", "TEXT", hsSending,
     "as --data-binary, and send \"Content-Type: application/json\" and \"Accept: "
     "application/json\" (a -H of either wins)",
     AddBodyPart<bkJson>},
    {'F', "--form", "NAME=CONTENT", hsSending,
     "send a multipart/form-data body, a part per -F: NAME=TEXT, NAME=@FILE (the file as an "
     "upload, with its name), NAME=<FILE (the file's content as the value); ;type=TYPE sets a "
     "part's Content-Type and ;filename=NAME the name it is sent under. Files are read as the "
     "body goes, never held in memory",
     AddFormPart},
    {'T', "--upload-file", "FILE", hsSending,
     "send FILE as the body of a PUT (a URL ending in \"/\" gets the file's name added); \"-\" "
     "reads standard input. The file streams from disk, never held in memory; each -T takes "
     "the next URL without one",
     SetUpload},
    {'G', "--get", nullptr, hsSending,
     "send the -d parts as the URL's query (after a \"?\", or \"&\" when it has one) in a GET",
     SetFlag<&TKofetchOptions::BodyInQuery>},
};

}  // namespace

// This table shares its name with the one in the retry options; the unnamed namespaces keep them
// apart, and this function is how other files reach it.
std::span<const TOptionEntry> SendingOptions() {
    return Entries;
}

}  // namespace ko::kofetch
