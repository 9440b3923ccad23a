/*
 * Copies and compares the TLS settings, and reads names and dates out of a peer certificate for
 * the handler's check. Each certificate query goes through the function table of Api() at the
 * moment it is asked, so the library must be started by then. Nothing is cached, and a null
 * certificate or an unreadable date gives an empty value, not an error.
 */
#include "ko/tls/KoSSLOptions.h"

#include <ctime>

#include "ko/tls/KoSSLOpenSSLHeaders.h"

namespace ko {

namespace {

std::string NameText(ossl::X509_NAME* AName) {
    if (AName == nullptr) return {};
    // Given a buffer, the library allocates nothing and cuts a longer name to 1023 characters plus
    // the terminator.
    char text[1024] = {};
    ossl::Api().X509_NAME_oneline(AName, text, sizeof text);
    return text;
}

TDateTime TimeOf(const ossl::ASN1_TIME* ATime) {
    std::tm parts{};
    // The null test must come first, because ASN1_TIME_to_tm answers a null time with the current
    // time.
    if (ATime == nullptr || ossl::Api().ASN1_TIME_to_tm(ATime, &parts) != 1) return 0;
    TDateTime date = 0;
    TDateTime time = 0;
    // std::tm counts years from 1900 and months from 0: 125 and 0 become 2025 and 1.
    if (!TryEncodeDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, date) ||
        !TryEncodeTime(parts.tm_hour, parts.tm_min, parts.tm_sec, 0, time))
        return 0;
    return date + time;
}

}  // namespace

void TKoSSLOptions::Assign(const TPersistent* ASource) {
    const auto* source = dynamic_cast<const TKoSSLOptions*>(ASource);
    if (source == nullptr) return TPersistent::Assign(ASource);
    *this = *source;
}

bool TKoSSLOptions::operator==(const TKoSSLOptions& AOther) const {
    // A new field must be added here too, or options differing only in it compare equal.
    return rootCertFile_ == AOther.rootCertFile_ && certFile_ == AOther.certFile_ &&
           keyFile_ == AOther.keyFile_ && method_ == AOther.method_ && mode_ == AOther.mode_ &&
           verifyMode_ == AOther.verifyMode_ && verifyDepth_ == AOther.verifyDepth_ &&
           verifyDirs_ == AOther.verifyDirs_ && cipherList_ == AOther.cipherList_ &&
           useSystemBundle_ == AOther.useSystemBundle_ && cipherSuites_ == AOther.cipherSuites_ &&
           minimumVersion_ == AOther.minimumVersion_ && maximumVersion_ == AOther.maximumVersion_ &&
           pinnedPublicKey_ == AOther.pinnedPublicKey_;
}

TKoX509::TKoX509(ossl::X509* ACertificate, int AVerifyError, int ADepth)
    : certificate_(ACertificate), verifyError_(AVerifyError), depth_(ADepth) {}

std::string TKoX509::Subject() const {
    return certificate_ ? NameText(ossl::Api().X509_get_subject_name(certificate_)) : "";
}

std::string TKoX509::Issuer() const {
    return certificate_ ? NameText(ossl::Api().X509_get_issuer_name(certificate_)) : "";
}

TDateTime TKoX509::NotBefore() const {
    return certificate_ ? TimeOf(ossl::Api().X509_get0_notBefore(certificate_)) : 0;
}

TDateTime TKoX509::NotAfter() const {
    return certificate_ ? TimeOf(ossl::Api().X509_get0_notAfter(certificate_)) : 0;
}

}  // namespace ko
