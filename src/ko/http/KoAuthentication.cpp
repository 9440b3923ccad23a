#include "ko/http/KoAuthentication.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoGlobal.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoCoderMIME.h"

namespace ko {

namespace {

const char* const UsernameParam = "Username";
const char* const PasswordParam = "Password";

bool IsCredentialName(const std::string& AName) {
    return SameTextNoCase(AName, UsernameParam) || SameTextNoCase(AName, PasswordParam);
}

/// AValue without its enclosing double quotes; unchanged when it is not quoted.
std::string Unquoted(const std::string& AValue) {
    const bool quoted = AValue.size() >= 2 && AValue.front() == '"' && AValue.back() == '"';
    return quoted ? AValue.substr(1, AValue.size() - 2) : AValue;
}

/// The process-wide map of scheme names to scheme classes. Made on first use, with "Basic"
/// in it, so no static-initialisation order can reach it empty.
class TAuthSchemeRegistry {
public:
    static TAuthSchemeRegistry& Instance() {
        static TAuthSchemeRegistry registry;
        return registry;
    }

    void Register(const std::string& AName, const TKoAuthenticationClass& AClass) {
        std::lock_guard lock(mutex_);
        const auto entry = FindEntry(AName);
        if (entry != entries_.end()) {
            EKoAlreadyRegisteredAuthenticationMethod::RaiseNew(FormatText(
                RSAuthenticationMethodAlreadyRegistered, entry->schemeClass.ClassName()));
        }
        entries_.push_back({AName, AClass});
    }

    TKoAuthenticationClass Find(const std::string& AName) {
        std::lock_guard lock(mutex_);
        const auto entry = FindEntry(AName);
        return entry == entries_.end() ? TKoAuthenticationClass() : entry->schemeClass;
    }

    void Unregister(const std::string& AName) {
        std::lock_guard lock(mutex_);
        const auto entry = FindEntry(AName);
        if (entry != entries_.end()) entries_.erase(entry);
    }

private:
    struct Entry {
        std::string name;
        TKoAuthenticationClass schemeClass;
    };

    TAuthSchemeRegistry() {
        entries_.push_back({"Basic", TKoAuthenticationClass::Of<TKoBasicAuthentication>()});
    }

    std::vector<Entry>::iterator FindEntry(const std::string& AName) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return SameTextNoCase(e.name, AName); });
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace

TKoAuthentication::TKoAuthentication() : schemeParams_(std::make_unique<TKoHeaderList>()) {
    // The parameters are never sent as they stand: kept unfolded, a long value (a token, a
    // password with commas) reads back exactly as it was stored.
    schemeParams_->SetFoldLongLines(false);
}

TKoAuthentication::~TKoAuthentication() = default;

void TKoAuthentication::SetPassword(const std::string& APassword) {
    schemeParams_->SetHeader(PasswordParam, APassword);
}

void TKoAuthentication::SetUsername(const std::string& AUsername) {
    schemeParams_->SetHeader(UsernameParam, AUsername);
}

std::string TKoAuthentication::Username() const {
    return ExactValueOf(UsernameParam);
}

std::string TKoAuthentication::Password() const {
    return ExactValueOf(PasswordParam);
}

std::string TKoAuthentication::ExactValueOf(const std::string& AName) const {
    const int index = schemeParams_->IndexOfHeader(AName);
    if (index < 0) return {};
    // A line written by SetHeader is name + separator + value: take the value as it was given,
    // since the list's own reading trims it, and spaces can belong to a password.
    const std::string& line = schemeParams_->Strings(index);
    const std::string& separator = schemeParams_->Separator();
    if (line.size() >= AName.size() &&
        line.compare(AName.size(), separator.size(), separator) == 0) {
        return line.substr(AName.size() + separator.size());
    }
    return schemeParams_->ValueAt(index);
}

void TKoAuthentication::SetChallenge(const TStringList& AChallenge) {
    if (!challenge_) challenge_ = std::make_unique<TKoHeaderList>();
    if (&AChallenge == challenge_.get()) return;
    challenge_->Clear();
    challenge_->AddStrings(AChallenge);
}

std::string TKoAuthentication::ChallengeLine(const std::string& ASchemeName) const {
    if (!challenge_) return {};
    for (const std::string& line : *challenge_) {
        if (line.compare(0, ASchemeName.size(), ASchemeName) == 0) return line;
    }
    return {};
}

AuthNextStep TKoBasicAuthentication::DecideAuthStep() {
    AddChallengeParams();
    realm_ = Unquoted(SchemeParams()->ValueOf("realm"));
    if (StepIndex() != 0) return asGiveUp;
    return Username().empty() ? asAskApplication : asSendRequest;
}

void TKoBasicAuthentication::AddChallengeParams() {
    TKoHeaderList& params = *SchemeParams();
    std::string rest = ChallengeLine("Basic");
    TakeToken(rest, " ");  // the scheme word
    while (!rest.empty()) {
        const std::string param = TakeToken(rest, ", ");
        const int index = params.Add(ReplaceFirst(param, "=", params.Separator()));
        // A peer's challenge must not supply or shadow the credentials.
        if (IsCredentialName(params.NameAt(index))) params.Delete(index);
    }
}

std::string TKoBasicAuthentication::AuthorizationText() {
    TKoEncoderMIME encoder(nullptr);
    return "Basic " + encoder.EncodeText(Username() + ":" + Password());
}

void RegisterAuthScheme(const std::string& AName, const TKoAuthenticationClass& AClass) {
    TAuthSchemeRegistry::Instance().Register(AName, AClass);
}

TKoAuthenticationClass FindAuthScheme(const std::string& AName) {
    return TAuthSchemeRegistry::Instance().Find(AName);
}

void UnregisterAuthScheme(const std::string& AName) {
    TAuthSchemeRegistry::Instance().Unregister(AName);
}

}  // namespace ko
