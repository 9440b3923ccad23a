// Reply records of line-oriented command protocols: a code and its text lines, and the form
// whose replies start with a three-digit code ("250-first line", "250 last line").
#pragma once

#include <cstdint>
#include <string>

#include "ko/platform/Collection.h"
#include "ko/platform/StringList.h"

namespace ko {

/// A reply: a code and the lines of text that came with it. It may live in a collection of
/// replies, where every code occurs at most once.
class TKoReply : public TCollectionItem {
public:
    /// Makes an empty reply, added to ACollection when one is given.
    explicit TKoReply(TCollection* ACollection);

    const std::string& Code() const { return code_; }
    /// Stores ACode after clearing the reply; nothing changes when it equals Code. Raises
    /// EKoException "Reply Code is not valid: <code>" when IsValidCode refuses it, and
    /// "Reply already exists for <code>" when another reply of the collection has that code.
    void SetCode(const std::string& ACode);
    /// Code as a number; 0 when it is not one.
    std::int32_t ParseNumericCode() const;

    TStringList& Text() { return text_; }
    const TStringList& Text() const { return text_; }
    void SetText(const TStringList& AText) { text_ = AText; }

    /// Writes Code, then replaces Text by AText split into lines (at CR LF, LF or CR).
    void SetReply(std::int32_t ACode, const std::string& AText);
    void SetReply(const std::string& ACode, const std::string& AText);

    /// Empties Code and Text.
    virtual void ClearReply();
    /// Whether ACode may be stored; the base accepts every code.
    virtual bool IsValidCode(const std::string& ACode) const;
    /// Whether the reply holds anything; the base: Code is not empty.
    virtual bool HasReply() const;
    /// Whether ALine ends a reply on the wire; the base never ends one.
    virtual bool IsLastLine(const std::string& ALine) const;

    /// The reply as the lines that carry it on the wire, kept in the reply until the next call;
    /// the base: the Text lines.
    virtual const TStringList& FormatReply();
    /// Replaces the reply by the one carried by ALines; the base: Text := ALines.
    virtual void ParseFormattedReply(const TStringList& ALines);
    /// Raises the reply as a failure: the base raises EKoReplyError with the Text lines, each
    /// followed by CR LF.
    [[noreturn]] virtual void RaiseAsError() const;

    /// Code, followed by a space and the first Text line when there is text.
    std::string DisplayName() const;

    /// Copies Code and Text of another reply.
    void Assign(const TPersistent* Source) override;

protected:
    /// The storage of the formatted form, kept with the reply.
    TStringList& Formatted() { return formatted_; }

private:
    bool CodeTakenInCollection(const std::string& ACode) const;

    std::string code_;
    TStringList text_;
    TStringList formatted_;
};

/// A reply whose code is three digits (100 to 999): on the wire each line is the code, then
/// "-" on every line but the last and " " on the last, then the text.
class TKoReplyRFC : public TKoReply {
public:
    explicit TKoReplyRFC(TCollection* ACollection) : TKoReply(ACollection) {}

    /// A whole number from 100 to 999, or a code that is blank after trimming.
    bool IsValidCode(const std::string& ACode) const override;
    /// ParseNumericCode is at least 1, or there is text.
    bool HasReply() const override;
    /// A line shorter than 4 characters, or one whose 4th character is a space.
    bool IsLastLine(const std::string& ALine) const override;

    /// Without a numeric code, the Text lines; without text, the code alone; else one line
    /// per Text line, "<code>-<line>" and "<code> <line>" for the last.
    const TStringList& FormatReply() override;
    /// Clears the reply; Code := the first line's characters 1 to 3, trimmed (raising as
    /// SetCode does); each line from its 5th character on becomes a Text line.
    void ParseFormattedReply(const TStringList& ALines) override;
    /// Raises EKoReplyRFCError with ParseNumericCode and the Text lines, each followed by CR LF.
    [[noreturn]] void RaiseAsError() const override;
};

/// A reference to a reply class, able to create a reply without a collection.
using TKoReplyClass = TClassRef<TKoReply, TCollection*>;

}  // namespace ko
