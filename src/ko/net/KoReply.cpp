#include "ko/net/KoReply.h"

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"

namespace ko {

TKoReply::TKoReply(TCollection* ACollection) : TCollectionItem(ACollection) {}

void TKoReply::SetCode(const std::string& ACode) {
    if (ACode == code_) return;
    if (!IsValidCode(ACode)) EKoException::RaiseNew(FormatText(RSReplyCodeNotValid, ACode));
    if (CodeTakenInCollection(ACode)) EKoException::RaiseNew(RSReplyAlreadyExists + ACode);
    ClearReply();
    code_ = ACode;
}

bool TKoReply::CodeTakenInCollection(const std::string& ACode) const {
    if (Collection() == nullptr) return false;
    for (int i = 0; i < Collection()->Count(); ++i) {
        const auto* other = dynamic_cast<const TKoReply*>(Collection()->Items(i));
        if (other != nullptr && other != this && other->Code() == ACode) return true;
    }
    return false;
}

std::int32_t TKoReply::ParseNumericCode() const {
    return ParseIntDef(code_, 0);
}

void TKoReply::SetReply(std::int32_t ACode, const std::string& AText) {
    SetReply(IntToText(ACode), AText);
}

void TKoReply::SetReply(const std::string& ACode, const std::string& AText) {
    SetCode(ACode);
    text_.SetText(AText);
}

void TKoReply::ClearReply() {
    text_.Clear();
    code_.clear();
}

bool TKoReply::IsValidCode(const std::string&) const {
    return true;
}

bool TKoReply::HasReply() const {
    return !code_.empty();
}

bool TKoReply::IsLastLine(const std::string&) const {
    return false;
}

const TStringList& TKoReply::FormatReply() {
    formatted_ = text_;
    return formatted_;
}

void TKoReply::ParseFormattedReply(const TStringList& ALines) {
    text_ = ALines;
}

void TKoReply::RaiseAsError() const {
    EKoReplyError::RaiseNew(text_.Text());
}

std::string TKoReply::DisplayName() const {
    if (text_.IsEmpty()) return code_;
    return code_ + " " + text_.Strings(0);
}

void TKoReply::Assign(const TPersistent* Source) {
    const auto* source = dynamic_cast<const TKoReply*>(Source);
    if (source == nullptr) {
        TCollectionItem::Assign(Source);
        return;
    }
    // A copy is taken as it stands: the source's code was checked when it was stored there.
    code_ = source->code_;
    text_ = source->text_;
}

bool TKoReplyRFC::IsValidCode(const std::string& ACode) const {
    const std::string trimmed = TrimText(ACode);
    if (trimmed.empty()) return true;
    const std::int32_t value = ParseIntDef(trimmed, 0);
    return value >= 100 && value <= 999;
}

bool TKoReplyRFC::HasReply() const {
    return ParseNumericCode() >= 1 || !Text().IsEmpty();
}

bool TKoReplyRFC::IsLastLine(const std::string& ALine) const {
    return ALine.size() < 4 || ALine[3] == ' ';
}

const TStringList& TKoReplyRFC::FormatReply() {
    TStringList& lines = Formatted();
    lines.Clear();
    if (ParseNumericCode() < 1) {
        lines = Text();
    } else if (Text().IsEmpty()) {
        lines.Add(Code());
    } else {
        const int last = Text().Count() - 1;
        for (int i = 0; i <= last; ++i) {
            lines.Add(Code() + (i < last ? "-" : " ") + Text().Strings(i));
        }
    }
    return lines;
}

void TKoReplyRFC::ParseFormattedReply(const TStringList& ALines) {
    const TStringList lines = ALines;  // ALines may be this reply's own Text
    ClearReply();
    if (lines.IsEmpty()) return;
    SetCode(TrimText(lines.Strings(0).substr(0, 3)));
    for (const std::string& line : lines) Text().Add(line.size() > 4 ? line.substr(4) : "");
}

void TKoReplyRFC::RaiseAsError() const {
    throw EKoReplyRFCError(ParseNumericCode(), Text().Text());
}

}  // namespace ko
