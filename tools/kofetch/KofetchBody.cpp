// kofetch's request bodies: the texts of -d and its siblings as curl reads them, and -F's
// multipart form as a stream over its pieces, so that its files are read only as it is sent.
#include "KofetchBody.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

#include "KofetchConsole.h"
#include "KofetchSpool.h"
#include "KofetchUsage.h"
#include "ko/platform/OSFiles.h"
#include "ko/platform/SysUtils.h"

namespace ko::kofetch {

namespace {

constexpr std::size_t ReadChunkSize = 64 * 1024;
constexpr const char* Blanks = " \t";

std::string WithoutTrailingBlanks(const std::string& AText) {
    const std::size_t last = AText.find_last_not_of(Blanks);
    return last == std::string::npos ? std::string() : AText.substr(0, last + 1);
}

// ---- Files

// Opening a folder succeeds on POSIX and fails only at the first read, with no name in the
// message, so a folder is refused here by its name.
std::unique_ptr<TFileStream> OpenToSend(const std::string& AFileName) {
    auto file = std::make_unique<TFileStream>(AFileName, fmOpenRead);
    if (!OsFileExists(AFileName))
        throw EFOpenError("Cannot open file \"" + AFileName + "\". It is a folder");
    return file;
}

std::int64_t ReadFromFile(TFileStream& AFile, void* ABuffer, std::int64_t ACount) {
    try {
        return AFile.Read(ABuffer, ACount);
    } catch (const EReadError&) {
        throw EReadError("Cannot read file \"" + AFile.FileName() + "\"");
    }
}

// Read to its end rather than by its size: a pipe or a device has none.
std::string FileContent(const std::string& AFileName) {
    const std::unique_ptr<TFileStream> file = OpenToSend(AFileName);
    std::string content;
    for (;;) {
        const std::size_t used = content.size();
        content.resize(used + ReadChunkSize);
        const std::int64_t read = ReadFromFile(*file, content.data() + used, ReadChunkSize);
        content.resize(used + static_cast<std::size_t>(read));
        if (read == 0) return content;
    }
}

// The content of an @SOURCE: the file, or standard input for "-".
std::string ContentOf(const std::string& ASource) {
    return ASource == "-" ? ReadStandardInput() : FileContent(ASource);
}

// ---- The -d parts

std::string WithoutLineBreaks(std::string AText) {
    std::erase_if(AText, [](char AByte) { return AByte == '\r' || AByte == '\n'; });
    return AText;
}

// "NAME=encoded", or the encoded content alone when NAME is empty.
std::string NamedEncoding(const std::string& AName, const std::string& AContent) {
    return AName.empty() ? UrlEncoded(AContent) : AName + "=" + UrlEncoded(AContent);
}

// curl's forms: a '=' anywhere makes NAME=CONTENT (even after a '@'); else a '@' makes
// NAME@FILE; else the whole text is the content. NAME goes as written.
std::string UrlEncodedPartText(const std::string& AText) {
    if (const std::size_t equals = AText.find('='); equals != std::string::npos)
        return NamedEncoding(AText.substr(0, equals), AText.substr(equals + 1));
    if (const std::size_t at = AText.find('@'); at != std::string::npos)
        return NamedEncoding(AText.substr(0, at), ContentOf(AText.substr(at + 1)));
    return UrlEncoded(AText);
}

std::string PartText(const TBodyPart& APart) {
    const std::string& text = APart.Text;
    const bool fromSource = text.starts_with('@');
    switch (APart.Kind) {
        case bkData:
            return fromSource ? WithoutLineBreaks(ContentOf(text.substr(1))) : text;
        case bkBinary:
        case bkJson:
            return fromSource ? ContentOf(text.substr(1)) : text;
        case bkUrlEncode:
            return UrlEncodedPartText(text);
        case bkRaw:
            break;
    }
    return text;
}

bool IsUnreserved(unsigned char AByte) {
    return (AByte >= 'A' && AByte <= 'Z') || (AByte >= 'a' && AByte <= 'z') ||
           (AByte >= '0' && AByte <= '9') || AByte == '-' || AByte == '.' || AByte == '_' ||
           AByte == '~';
}

// ---- The -F parts

enum TFieldSource { fsText, fsFile, fsFileAsText };

struct TFormField {
    std::string Name;
    TFieldSource Source = fsText;
    std::string Value;  // the text, or the file's name ("-": standard input)
    std::optional<std::string> FileName;
    std::optional<std::string> Type;
    // Where the bytes of a file part come from and how many there are, once known.
    std::string DataFile;
    std::int64_t DataSize = 0;
};

const char* const ModifierNames[] = {"type", "filename", "headers", "encoder"};

// Reads one -F text: NAME=VALUE, NAME=@FILE or NAME=<FILE, then ;NAME=VALUE modifiers.
class TFormPartReader {
public:
    explicit TFormPartReader(const std::string& APart) : part_(APart) {}

    TFormField Field();

private:
    [[noreturn]] void Fail(const std::string& AReason) const {
        throw EKofetchUsage("-F part \"" + part_ + "\": " + AReason);
    }
    bool AtEnd() const { return position_ >= part_.size(); }
    void SkipBlanks() {
        position_ = std::min(part_.find_first_not_of(Blanks, position_), part_.size());
    }
    std::string Value();
    std::optional<std::string> QuotedValue();
    std::string TypeValue();
    bool ModifierFollows(std::size_t ASemicolon) const;
    void ReadModifiers(TFormField& VField);

    const std::string& part_;
    std::size_t position_ = 0;
};

TFormField TFormPartReader::Field() {
    const std::size_t equals = part_.find('=');
    if (equals == std::string::npos || equals == 0)
        Fail("needs NAME=TEXT, NAME=@FILE or NAME=<FILE");
    TFormField field;
    field.Name = part_.substr(0, equals);
    position_ = equals + 1;
    if (!AtEnd() && (part_[position_] == '@' || part_[position_] == '<')) {
        field.Source = part_[position_] == '@' ? fsFile : fsFileAsText;
        ++position_;
    }
    field.Value = Value();
    if (field.Source != fsText && field.Value.empty()) Fail("names no file");
    ReadModifiers(field);
    return field;
}

// Quoted, or up to the next ';' without the blanks around it; stops at the ';' or the end.
std::string TFormPartReader::Value() {
    SkipBlanks();
    if (std::optional<std::string> quoted = QuotedValue()) return *quoted;
    const std::size_t end = std::min(part_.find(';', position_), part_.size());
    const std::string value = WithoutTrailingBlanks(part_.substr(position_, end - position_));
    position_ = end;
    return value;
}

// A value that starts with '"' runs to its closing quote, with \" and \\ for a quote and a
// backslash (any other backslash stays); without a closing quote the '"' is an ordinary byte.
std::optional<std::string> TFormPartReader::QuotedValue() {
    if (AtEnd() || part_[position_] != '"') return std::nullopt;
    std::string value;
    for (std::size_t i = position_ + 1; i < part_.size(); ++i) {
        if (part_[i] == '"') {
            position_ = i + 1;
            SkipBlanks();
            if (!AtEnd() && part_[position_] != ';') Fail("text follows a closing quote");
            return value;
        }
        const bool escape = part_[i] == '\\' && i + 1 < part_.size() &&
                            (part_[i + 1] == '"' || part_[i + 1] == '\\');
        if (escape) ++i;
        value += part_[i];
    }
    return std::nullopt;
}

// A content type runs on over each ';' that starts no modifier, so that its parameters stay
// with it ("text/plain;charset=utf-8"), as curl reads it.
std::string TFormPartReader::TypeValue() {
    SkipBlanks();
    std::size_t end = part_.find(';', position_);
    while (end != std::string::npos && !ModifierFollows(end)) end = part_.find(';', end + 1);
    end = std::min(end, part_.size());
    const std::string type = WithoutTrailingBlanks(part_.substr(position_, end - position_));
    position_ = end;
    const bool control = std::any_of(type.begin(), type.end(), [](char AByte) {
        return static_cast<unsigned char>(AByte) < 0x20 || AByte == 0x7F;
    });
    if (type.find('/') == std::string::npos || control)
        Fail("\"" + type + "\" is not a content type");
    return type;
}

bool TFormPartReader::ModifierFollows(std::size_t ASemicolon) const {
    const std::size_t start = part_.find_first_not_of(Blanks, ASemicolon + 1);
    if (start == std::string::npos) return false;
    const std::string_view rest = std::string_view(part_).substr(start);
    for (const char* name : ModifierNames) {
        const std::size_t length = std::strlen(name);
        if (rest.size() > length && rest[length] == '=' && SameText(rest.substr(0, length), name))
            return true;
    }
    return false;
}

// Each modifier starts at a ';'; empty ones (";;", a ';' at the end) are skipped, as curl does.
void TFormPartReader::ReadModifiers(TFormField& VField) {
    while (!AtEnd()) {
        ++position_;
        SkipBlanks();
        if (AtEnd() || part_[position_] == ';') continue;
        const std::size_t end = part_.find_first_of("=;", position_);
        const std::string keyword = part_.substr(position_, end - position_);
        if (end == std::string::npos || part_[end] != '=')
            Fail("unknown modifier \"" + keyword + "\"");
        position_ = end + 1;
        if (SameText(keyword, "type"))
            VField.Type = TypeValue();
        else if (SameText(keyword, "filename"))
            VField.FileName = Value();
        else if (SameText(keyword, "headers") || SameText(keyword, "encoder"))
            Fail("kofetch does not support \";" + keyword + "=\"");
        else
            Fail("unknown modifier \"" + keyword + "\"");
    }
}

// curl's guesses from the extension of a file name.
const std::pair<const char*, const char*> TypesByExtension[] = {
    {"gif", "image/gif"},       {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},
    {"png", "image/png"},       {"svg", "image/svg+xml"}, {"txt", "text/plain"},
    {"htm", "text/html"},       {"html", "text/html"},    {"pdf", "application/pdf"},
    {"xml", "application/xml"},
};

std::optional<std::string> TypeByExtension(const std::string& AFileName) {
    const std::size_t dot = AFileName.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string extension = AFileName.substr(dot + 1);
    for (const auto& [known, type] : TypesByExtension)
        if (SameText(extension, known)) return type;
    return std::nullopt;
}

std::string BaseName(const std::string& AFileName) {
    const char* separators = FileNamesHaveDriveLetters ? "/\\" : "/";
    const std::size_t last = AFileName.find_last_of(separators);
    return last == std::string::npos ? AFileName : AFileName.substr(last + 1);
}

// The filename= of the part's head: ;filename=, else the base name of an @FILE ("-" for
// standard input); curl sends a <FILE part as a plain value, whatever its modifiers say.
std::optional<std::string> SentFileName(const TFormField& AField) {
    if (AField.Source == fsFileAsText) return std::nullopt;
    if (AField.FileName) return AField.FileName;
    if (AField.Source == fsFile) return BaseName(AField.Value);
    return std::nullopt;
}

// ;type=, else a guess from the name the part is sent under, then from the file it reads; an
// @FILE of no known kind goes as application/octet-stream (standard input and texts without).
std::optional<std::string> ContentTypeOf(const TFormField& AField,
                                         const std::optional<std::string>& ASentName) {
    if (AField.Type) return AField.Type;
    if (AField.Source == fsFileAsText) return std::nullopt;
    if (ASentName)
        if (std::optional<std::string> guess = TypeByExtension(*ASentName)) return guess;
    if (AField.Source != fsFile || AField.Value == "-") return std::nullopt;
    if (std::optional<std::string> guess = TypeByExtension(AField.Value)) return guess;
    return "application/octet-stream";
}

// A name inside the quotes of a header line, encoded as browsers and curl do it, so that no
// name can end the quotes or the line.
std::string HeaderQuoted(const std::string& AText) {
    std::string quoted;
    for (const char byte : AText) {
        if (byte == '"')
            quoted += "%22";
        else if (byte == '\r')
            quoted += "%0D";
        else if (byte == '\n')
            quoted += "%0A";
        else
            quoted += byte;
    }
    return quoted;
}

std::string PartHead(const TFormField& AField) {
    const std::optional<std::string> sentName = SentFileName(AField);
    std::string head = "Content-Disposition: form-data; name=\"" + HeaderQuoted(AField.Name) + "\"";
    if (sentName) head += "; filename=\"" + HeaderQuoted(*sentName) + "\"";
    head += "\r\n";
    if (const std::optional<std::string> type = ContentTypeOf(AField, sentName))
        head += "Content-Type: " + *type + "\r\n";
    return head + "\r\n";
}

// The size is taken now, so that the body's length is known before a byte of it is sent.
std::int64_t SizeToSend(const std::string& AFileName) {
    const std::unique_ptr<TFileStream> file = OpenToSend(AFileName);
    try {
        return file->Size();
    } catch (const EStreamError&) {
        throw EFOpenError("Cannot open file \"" + AFileName +
                          "\". Its size cannot be known, which a form part needs");
    }
}

[[noreturn]] void RaiseSizeChanged(const std::string& AFileName) {
    throw EReadError("File \"" + AFileName + "\" changed its size while the form was sent");
}

// ---- The form stream

// A stretch of the form body: a text in memory, or a file read by its name, whose size was
// taken when the body was made.
struct TFormPiece {
    bool FromFile = false;
    std::string Text;
    std::string FileName;
    std::int64_t Size = 0;
};

// Collects the pieces in order, one text piece for the texts between two files.
class TFormPieces {
public:
    void AddText(const std::string& AText) {
        if (pieces_.empty() || pieces_.back().FromFile) pieces_.emplace_back();
        pieces_.back().Text += AText;
        pieces_.back().Size = static_cast<std::int64_t>(pieces_.back().Text.size());
    }
    void AddFile(const std::string& AFileName, std::int64_t ASize) {
        pieces_.push_back({true, {}, AFileName, ASize});
    }
    std::vector<TFormPiece> Take() { return std::move(pieces_); }

private:
    std::vector<TFormPiece> pieces_;
};

// Reads its pieces in turn straight into the reader's buffer, with one file open at a time:
// whatever the files' sizes, it holds no more than the texts of the heads and values.
class TFormStream : public TStream {
public:
    TFormStream(std::vector<TFormPiece> APieces,
                std::vector<std::unique_ptr<TStandardInputCopy>> ACopies)
        : copies_(std::move(ACopies)), pieces_(std::move(APieces)) {
        for (const TFormPiece& piece : pieces_) {
            // A device can report any size for itself, however large.
            if (piece.Size > std::numeric_limits<std::int64_t>::max() - size_)
                throw EStreamError("The form is too large to send");
            size_ += piece.Size;
        }
    }

    std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
    std::int64_t Write(const void*, std::int64_t) override {
        throw EWriteError("A form body cannot be written to");
    }
    std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
    std::int64_t Size() override { return size_; }

private:
    std::int64_t ReadPiece(char* ABuffer, std::int64_t ACount);
    TFileStream& PieceFile();
    void FinishPiece();
    void MoveTo(std::int64_t APosition);

    // Declared first, so that the copies go after the file that reads one is closed.
    std::vector<std::unique_ptr<TStandardInputCopy>> copies_;
    std::vector<TFormPiece> pieces_;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
    std::size_t piece_ = 0;              // the piece the position is in
    std::int64_t pieceOffset_ = 0;       // the position within it
    std::unique_ptr<TFileStream> file_;  // the piece's file, opened at the first read of it
};

std::int64_t TFormStream::Read(void* ABuffer, std::int64_t ACount) {
    auto* bytes = static_cast<char*>(ABuffer);
    std::int64_t done = 0;
    while (done < ACount && piece_ < pieces_.size()) {
        const std::int64_t left = pieces_[piece_].Size - pieceOffset_;
        if (left <= 0) {
            FinishPiece();
            continue;
        }
        const std::int64_t read = ReadPiece(bytes + done, std::min(ACount - done, left));
        done += read;
        pieceOffset_ += read;
        position_ += read;
    }
    return done;
}

std::int64_t TFormStream::ReadPiece(char* ABuffer, std::int64_t ACount) {
    const TFormPiece& piece = pieces_[piece_];
    if (!piece.FromFile) {
        std::memcpy(ABuffer, piece.Text.data() + pieceOffset_, static_cast<std::size_t>(ACount));
        return ACount;
    }
    const std::int64_t read = ReadFromFile(PieceFile(), ABuffer, ACount);
    if (read == 0) RaiseSizeChanged(piece.FileName);
    return read;
}

TFileStream& TFormStream::PieceFile() {
    if (file_) return *file_;
    const TFormPiece& piece = pieces_[piece_];
    std::unique_ptr<TFileStream> file = OpenToSend(piece.FileName);
    if (file->Size() != piece.Size) RaiseSizeChanged(piece.FileName);
    file->Seek(pieceOffset_, soBeginning);
    file_ = std::move(file);
    return *file_;
}

// A file with a byte beyond the size announced has grown: the rest of it would not be sent.
void TFormStream::FinishPiece() {
    const TFormPiece& piece = pieces_[piece_];
    if (piece.FromFile) {
        char extra = 0;
        if (ReadFromFile(PieceFile(), &extra, 1) != 0) RaiseSizeChanged(piece.FileName);
        file_.reset();
    }
    ++piece_;
    pieceOffset_ = 0;
}

std::int64_t TFormStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
    const std::int64_t base = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? position_ : size_;
    if (AOffset < -base || AOffset > std::numeric_limits<std::int64_t>::max() - base)
        throw EStreamError("Stream seek error");
    if (base + AOffset != position_) MoveTo(base + AOffset);
    return position_;
}

// Past the end the position is kept, and reads answer nothing, as for the other streams.
void TFormStream::MoveTo(std::int64_t APosition) {
    file_.reset();
    position_ = APosition;
    piece_ = 0;
    pieceOffset_ = APosition;
    while (piece_ < pieces_.size() && pieceOffset_ >= pieces_[piece_].Size) {
        pieceOffset_ -= pieces_[piece_].Size;
        ++piece_;
    }
}

bool ReadsFile(const TFormField& AField) {
    return AField.Source != fsText;
}

bool ReadsStandardInput(const TFormField& AField) {
    return ReadsFile(AField) && AField.Value == "-";
}

// Every file is checked before standard input is taken, so a bad command line consumes none.
std::vector<std::unique_ptr<TStandardInputCopy>> ResolveFiles(std::vector<TFormField>& VFields,
                                                               const std::string& AInputCopy) {
    for (TFormField& field : VFields) {
        if (!ReadsFile(field) || ReadsStandardInput(field)) continue;
        field.DataFile = field.Value;
        field.DataSize = SizeToSend(field.Value);
    }
    std::vector<std::unique_ptr<TStandardInputCopy>> copies;
    for (TFormField& field : VFields) {
        if (!ReadsStandardInput(field)) continue;
        if (AInputCopy.empty()) copies.push_back(std::make_unique<TStandardInputCopy>());
        field.DataFile = AInputCopy.empty() ? copies.back()->FileName() : AInputCopy;
        field.DataSize = SizeToSend(field.DataFile);
    }
    return copies;
}

// The layout of RFC 7578: each part opens with its delimiter line and head, its data ends
// with a line break, and the closing delimiter ends the body.
std::vector<TFormPiece> FormPieces(const std::vector<TFormField>& AFields,
                                   const std::string& ABoundary) {
    TFormPieces pieces;
    for (const TFormField& field : AFields) {
        pieces.AddText("--" + ABoundary + "\r\n" + PartHead(field));
        if (ReadsFile(field))
            pieces.AddFile(field.DataFile, field.DataSize);
        else
            pieces.AddText(field.Value);
        pieces.AddText("\r\n");
    }
    pieces.AddText("--" + ABoundary + "--\r\n");
    return pieces.Take();
}

}  // namespace

std::string JoinedBodyText(const std::vector<TBodyPart>& ABody) {
    std::string text;
    for (std::size_t i = 0; i < ABody.size(); ++i) {
        if (i > 0 && ABody[i].Kind != bkJson) text += '&';
        text += PartText(ABody[i]);
    }
    return text;
}

std::string UrlEncoded(const std::string& AText) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(AText.size());
    for (const char character : AText) {
        const auto byte = static_cast<unsigned char>(character);
        if (IsUnreserved(byte)) {
            encoded += character;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += Digits[byte >> 4];
            encoded += Digits[byte & 0x0F];
        }
    }
    return encoded;
}

bool FormReadsStandardInput(const std::vector<std::string>& AParts) {
    return std::ranges::any_of(AParts, [](const std::string& APart) {
        return ReadsStandardInput(TFormPartReader(APart).Field());
    });
}

TRequestBody MultipartBody(const std::vector<std::string>& AParts,
                           const std::string& AStandardInputCopy) {
    std::vector<TFormField> fields;
    for (const std::string& part : AParts) fields.push_back(TFormPartReader(part).Field());
    std::vector<std::unique_ptr<TStandardInputCopy>> copies =
        ResolveFiles(fields, AStandardInputCopy);
    // curl's dashes; the random part makes a boundary that no content holds by chance.
    const std::string boundary = std::string(24, '-') + RandomAlphanumerics(24);
    TRequestBody body;
    body.Source = std::make_unique<TFormStream>(FormPieces(fields, boundary), std::move(copies));
    body.ContentType = "multipart/form-data; boundary=" + boundary;
    return body;
}

std::string WithQuery(const std::string& AUrl, const std::string& AQuery) {
    if (AQuery.empty()) return AUrl;
    const std::size_t fragment = std::min(AUrl.find('#'), AUrl.size());
    const std::size_t question = AUrl.find('?');
    const char* separator = question >= fragment       ? "?"
                            : question + 1 == fragment ? ""  // an empty query, as "x?"
                                                       : "&";
    return AUrl.substr(0, fragment) + separator + AQuery + AUrl.substr(fragment);
}

}  // namespace ko::kofetch
