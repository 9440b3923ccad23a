// Expanding curl's URL globs: the pattern read into literal texts and globs, each glob with
// every text it stands for, then every combination, the last glob varying fastest.
#include "KofetchGlob.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "ko/sockets/KoIPAddress.h"

namespace ko::kofetch {

namespace {

// A piece of the pattern: a text that stands for itself, or a glob with its texts in order.
struct TGlobPart {
    bool IsGlob = false;
    std::vector<std::string> Texts;  // a literal: one text
};

bool IsDigit(char AChar) {
    return AChar >= '0' && AChar <= '9';
}

bool IsLower(char AChar) {
    return AChar >= 'a' && AChar <= 'z';
}

bool IsUpper(char AChar) {
    return AChar >= 'A' && AChar <= 'Z';
}

bool AllDigits(std::string_view AText) {
    if (AText.empty()) return false;
    for (char c : AText)
        if (!IsDigit(c)) return false;
    return true;
}

// "[::1]", "[fe80::1%25eth0]": an address in brackets is the URL's host (or text curl leaves
// alone anywhere else), never a range.
bool IsIPv6Literal(const std::string& AText) {
    const std::size_t zone = AText.find('%');
    if (zone != std::string::npos && zone + 1 == AText.size()) return false;
    return !CanonicalIPv6Text(AText.substr(0, zone)).empty();
}

// A range's ends and step, as written, with where each starts in the pattern.
struct TRangeText {
    std::string_view First, Last, Step;
    std::size_t FirstAt, LastAt, StepAt;
};

class TGlobParser {
public:
    explicit TGlobParser(const std::string& APattern) : pattern_(APattern) {}

    std::vector<TGlobPart> Parts() {
        while (at_ < pattern_.size()) {
            const char c = pattern_[at_];
            if (c == '\\' && at_ + 1 < pattern_.size() &&
                std::string_view("{}[]").find(pattern_[at_ + 1]) != std::string_view::npos) {
                AddLiteral(pattern_.substr(at_ + 1, 1));
                at_ += 2;
            } else if (c == '{') {
                ReadSet();
            } else if (c == '[') {
                ReadBracket();
            } else if (c == '}' || c == ']') {
                Fail("unmatched close brace/bracket", at_);
            } else {
                AddLiteral(pattern_.substr(at_++, 1));
            }
        }
        return std::move(parts_);
    }

private:
    [[noreturn]] void Fail(const std::string& AProblem, std::size_t AAt) const {
        throw EKofetchGlob(AProblem + " in URL position " + std::to_string(AAt + 1) + ": " +
                           pattern_);
    }

    void AddLiteral(const std::string& AText) {
        if (parts_.empty() || parts_.back().IsGlob) parts_.push_back({false, {""}});
        parts_.back().Texts.front() += AText;
    }

    // Refuses a glob of ACount texts at AAt that would take the URLs past the most.
    void CheckRoom(std::uint64_t ACount, std::size_t AAt) {
        if (ACount > MostGlobUrls / urls_)
            Fail("too many URLs (more than " + std::to_string(MostGlobUrls) + ")", AAt);
        urls_ *= static_cast<std::size_t>(ACount);
    }

    void AddGlob(std::vector<std::string> ATexts, std::size_t AAt) {
        CheckRoom(ATexts.size(), AAt);
        parts_.push_back({true, std::move(ATexts)});
    }

    // "{a,b,,c}": the texts between the commas, empty ones too; "\x" is x.
    void ReadSet() {
        const std::size_t start = at_++;
        std::vector<std::string> texts(1);
        for (; at_ < pattern_.size(); ++at_) {
            const char c = pattern_[at_];
            if (c == '\\' && at_ + 1 < pattern_.size()) {
                texts.back() += pattern_[++at_];
            } else if (c == '{' || c == '[') {
                Fail("nested brace", at_);
            } else if (c == ']') {
                Fail("unexpected close bracket", at_);
            } else if (c == ',') {
                texts.emplace_back();
            } else if (c == '}') {
                if (texts.size() == 1 && texts.front().empty())
                    Fail("empty string within braces", at_);
                ++at_;
                AddGlob(std::move(texts), start);
                return;
            } else {
                texts.back() += c;
            }
        }
        Fail("unmatched brace", start);
    }

    // "[]" (a PHP-style query's "a[]=1") and an IPv6 address stand for themselves, as in curl.
    void ReadBracket() {
        const std::size_t start = at_;
        const std::size_t close = pattern_.find(']', start);
        if (close == std::string::npos) Fail("unmatched bracket", start);
        const std::string inside = pattern_.substr(start + 1, close - start - 1);
        if (inside.empty() || IsIPv6Literal(inside)) {
            AddLiteral(pattern_.substr(start, close - start + 1));
        } else {
            const TRangeText range = SplitRange(inside, start + 1);
            if (range.First.size() == 1 && !IsDigit(range.First.front()))
                AddLetterRange(range);
            else
                AddNumberRange(range);
        }
        at_ = close + 1;
    }

    TRangeText SplitRange(std::string_view AInside, std::size_t AAt) const {
        const std::size_t dash = AInside.find('-');
        if (dash == std::string_view::npos || dash == 0)
            Fail("bad range (FIRST-LAST or FIRST-LAST:STEP expected)", AAt);
        const std::size_t colon = AInside.find(':', dash);
        TRangeText range;
        range.First = AInside.substr(0, dash);
        range.FirstAt = AAt;
        range.Last = AInside.substr(dash + 1, colon - (dash + 1));
        range.LastAt = AAt + dash + 1;
        range.Step = colon == std::string_view::npos ? "1" : AInside.substr(colon + 1);
        range.StepAt = colon == std::string_view::npos ? AAt : AAt + colon + 1;
        return range;
    }

    std::uint64_t ReadNumber(std::string_view AText, std::size_t AAt) const {
        if (!AllDigits(AText)) Fail("bad range (a number expected)", AAt);
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
        if (error != std::errc()) Fail("bad range (a number too large)", AAt);
        return value;
    }

    std::uint64_t ReadStep(const TRangeText& ARange) const {
        const std::uint64_t step = ReadNumber(ARange.Step, ARange.StepAt);
        if (step == 0) Fail("bad range (step 0)", ARange.StepAt);
        return step;
    }

    // The count of values from AFirst to ALast by AStep, checked against the most URLs.
    std::uint64_t CountValues(std::uint64_t AFirst, std::uint64_t ALast, std::uint64_t AStep,
                              const TRangeText& ARange) {
        if (ALast < AFirst) Fail("bad range (its end is below its start)", ARange.LastAt);
        // curl refuses a step that cannot reach a second value, taking it for a mistake.
        if (AStep > 1 && AStep > ALast - AFirst)
            Fail("bad range (its step is longer than the range)", ARange.StepAt);
        const std::uint64_t steps = (ALast - AFirst) / AStep;
        CheckRoom(steps < MostGlobUrls ? steps + 1 : MostGlobUrls + 1, ARange.FirstAt - 1);
        return steps + 1;
    }

    void AddLetterRange(const TRangeText& ARange) {
        const char first = ARange.First.front();
        const char last = ARange.Last.size() == 1 ? ARange.Last.front() : '\0';
        if (!(IsLower(first) && IsLower(last)) && !(IsUpper(first) && IsUpper(last)))
            Fail("bad range (letters of one case expected, as in a-z)", ARange.LastAt);
        const std::uint64_t step = ReadStep(ARange);
        const std::uint64_t count = CountValues(first, last, step, ARange);
        std::vector<std::string> texts;
        for (std::uint64_t i = 0; i < count; ++i)
            texts.emplace_back(1, static_cast<char>(first + i * step));
        parts_.push_back({true, std::move(texts)});
    }

    // "[001-100]": a first number with leading zeros gives every value its width.
    void AddNumberRange(const TRangeText& ARange) {
        const std::uint64_t first = ReadNumber(ARange.First, ARange.FirstAt);
        const std::uint64_t last = ReadNumber(ARange.Last, ARange.LastAt);
        const std::uint64_t step = ReadStep(ARange);
        const std::uint64_t count = CountValues(first, last, step, ARange);
        const std::size_t width = ARange.First.front() == '0' ? ARange.First.size() : 0;
        std::vector<std::string> texts;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::string text = std::to_string(first + i * step);
            if (text.size() < width) text.insert(0, width - text.size(), '0');
            texts.push_back(std::move(text));
        }
        parts_.push_back({true, std::move(texts)});
    }

    const std::string& pattern_;
    std::size_t at_ = 0;
    std::vector<TGlobPart> parts_;
    std::size_t urls_ = 1;  // the URLs the globs read so far give
};

// Moves VChoice to the next combination, the last part fastest; false after the last one.
bool NextChoice(const std::vector<TGlobPart>& AParts, std::vector<std::size_t>& VChoice) {
    for (std::size_t part = AParts.size(); part-- > 0;) {
        if (++VChoice[part] < AParts[part].Texts.size()) return true;
        VChoice[part] = 0;
    }
    return false;
}

// The number "#" starts at AAt names a match (1 to ACount): curl reads all its digits.
std::size_t ReferenceAt(const std::string& AName, std::size_t AAt, std::size_t ACount,
                        std::size_t& VEnd) {
    VEnd = AAt + 1;
    while (VEnd < AName.size() && IsDigit(AName[VEnd])) ++VEnd;
    std::size_t number = 0;
    const auto [end, error] = std::from_chars(AName.data() + AAt + 1, AName.data() + VEnd, number);
    return error == std::errc() && number >= 1 && number <= ACount ? number : 0;
}

}  // namespace

std::vector<TGlobUrl> ExpandGlob(const std::string& APattern) {
    const std::vector<TGlobPart> parts = TGlobParser(APattern).Parts();
    std::vector<TGlobUrl> urls;
    std::vector<std::size_t> choice(parts.size(), 0);
    do {
        TGlobUrl& url = urls.emplace_back();
        for (std::size_t part = 0; part < parts.size(); ++part) {
            const std::string& text = parts[part].Texts[choice[part]];
            url.Url += text;
            if (parts[part].IsGlob) url.Matches.push_back(text);
        }
    } while (NextChoice(parts, choice));
    return urls;
}

std::string FillGlobReferences(const std::string& AName, const std::vector<std::string>& AMatches) {
    std::string filled;
    for (std::size_t at = 0; at < AName.size();) {
        std::size_t end = at + 1;
        const std::size_t number =
            AName[at] == '#' ? ReferenceAt(AName, at, AMatches.size(), end) : 0;
        if (number != 0) {
            filled += AMatches[number - 1];
            at = end;
        } else {
            filled += AName[at++];
        }
    }
    return filled;
}

}  // namespace ko::kofetch
