// Reading the connection options' texts, and steering each connect of the handler by them: the
// target chosen before the socket is made, the local end bound once its family is known.
#include "KofetchConnection.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "KofetchOptionTable.h"
#include "ko/core/KoException.h"
#include "ko/http/KoHTTPHeaderInfo.h"
#include "ko/net/KoIOHandlerSocket.h"
#include "ko/platform/SysUtils.h"
#include "ko/sockets/KoInterfaceAddresses.h"
#include "ko/sockets/KoSocketErrors.h"
#include "ko/sockets/KoSocketHandle.h"
#include "ko/sockets/KoStack.h"

namespace ko::kofetch {

namespace {

constexpr int HighestPort = 65535;
constexpr char LoopbackName[] = "localhost";

[[noreturn]] void RaiseMalformed(const std::string& AOption, const std::string& AText,
                                 const std::string& AReason) {
    RaiseUsage(AOption + " \"" + AText + "\": " + AReason);
}

// One ':'-separated field of an entry, without the brackets an IPv6 address is written in.
struct TField {
    std::string Text;
    bool Bracketed = false;
};

// Splits AText into fields at ':' outside brackets; after AMaximum - 1 fields the last keeps
// the rest as written.
std::vector<TField> SplitFields(const std::string& AOption, const std::string& AText,
                                std::size_t AMaximum) {
    std::vector<TField> fields;
    std::size_t at = 0;
    while (true) {
        if (fields.size() + 1 == AMaximum) {
            fields.push_back({AText.substr(at), false});
            return fields;
        }
        TField field;
        std::size_t end = AText.find(':', at);
        if (at < AText.size() && AText[at] == '[') {
            const std::size_t close = AText.find(']', at);
            if (close == std::string::npos) RaiseMalformed(AOption, AText, "a \"[\" is not closed");
            end = close + 1;
            if (end < AText.size() && AText[end] != ':')
                RaiseMalformed(AOption, AText, "\"]\" must end its field");
            field = {AText.substr(at + 1, close - at - 1), true};
        } else {
            field.Text = AText.substr(at, end == std::string::npos ? end : end - at);
        }
        fields.push_back(std::move(field));
        if (end == std::string::npos || end >= AText.size()) return fields;
        at = end + 1;
    }
}

// A port of 1 to 65535 in decimal digits; AName says which field it is.
int ParsePort(const std::string& AOption, const std::string& AText, const std::string& AName,
              const std::string& APort) {
    const bool digits =
        !APort.empty() && APort.size() <= 5 &&
        std::all_of(APort.begin(), APort.end(), [](char c) { return c >= '0' && c <= '9'; });
    const int port = digits ? std::stoi(APort) : 0;
    if (port < 1 || port > HighestPort)
        RaiseMalformed(AOption, AText,
                       AName + " must be a port from 1 to 65535, not \"" + APort + "\"");
    return port;
}

// A bracketed field holds an IPv6 address and nothing else.
std::string HostOf(const std::string& AOption, const std::string& AText, const TField& AField) {
    if (AField.Bracketed && TKoStack::CanonicalIPv6(AField.Text).empty())
        RaiseMalformed(AOption, AText, "[" + AField.Text + "] is no IPv6 address");
    return AField.Text;
}

std::string AddressOf(const std::string& AOption, const std::string& AText,
                      const std::string& AWritten) {
    std::string address = AWritten;
    const bool bracketed = address.size() >= 2 && address.front() == '[' && address.back() == ']';
    if (bracketed) address = address.substr(1, address.size() - 2);
    const bool valid =
        bracketed ? !TKoStack::CanonicalIPv6(address).empty() : TKoStack::IsIPText(address);
    if (!valid) RaiseMalformed(AOption, AText, "\"" + AWritten + "\" is no IP address");
    return address;
}

std::vector<std::string> AddressList(const std::string& AOption, const std::string& AText,
                                     const std::string& AList) {
    std::vector<std::string> addresses;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = AList.find(',', at);
        const std::string item = AList.substr(at, comma == std::string::npos ? comma : comma - at);
        if (item.empty()) RaiseMalformed(AOption, AText, "an address of ADDR[,ADDR] is empty");
        addresses.push_back(AddressOf(AOption, AText, item));
        if (comma == std::string::npos) return addresses;
        at = comma + 1;
    }
}

bool IsIPv6Text(const std::string& AText) {
    return !TKoStack::CanonicalIPv6(AText).empty();
}

bool FamilyAllows(TIpFamily AFamily, const std::string& AAddress) {
    if (AFamily == ifIPv4Only) return TKoStack::IsIPv4Text(AAddress);
    if (AFamily == ifIPv6Only) return IsIPv6Text(AAddress);
    return true;
}

bool SameHost(const std::string& AWritten, const std::string& AHost) {
    if (IsIPv6Text(AWritten) && IsIPv6Text(AHost))
        return TKoStack::CanonicalIPv6(AWritten) == TKoStack::CanonicalIPv6(AHost);
    return SameText(AWritten, AHost);
}

std::string FamilyName(TIpFamily AFamily) {
    return AFamily == ifIPv4Only ? "IPv4" : "IPv6";
}

// Where each connect of one handler goes, by --connect-to, --resolve, -4 and -6.
class TTargetSteering {
public:
    TTargetSteering(const TKofetchOptions& AOptions, const TKoProxyConnectionInfo* AHttpProxy)
        : family_(AOptions.IpFamily), httpProxyInUse_(AHttpProxy) {
        for (const std::string& text : AOptions.Resolve)
            resolve_.push_back(ParseResolveEntry("--resolve", text));
        for (const std::string& text : AOptions.ConnectTo)
            connectTo_.push_back(ParseConnectToEntry("--connect-to", text));
        if (AOptions.Proxy && AOptions.Proxy->Kind == pkHttp) httpProxy_ = *AOptions.Proxy;
    }

    void Steer(TKoConnectTarget& VTarget) const {
        if (!VTarget.IsProxy && !IsHttpProxy(VTarget)) ApplyConnectTo(VTarget);
        SteerName(VTarget);
    }

    // A name only: what --resolve and -4/-6 make of it.
    void SteerName(TKoConnectTarget& VTarget) const {
        ApplyResolve(VTarget);
        ApplyFamily(VTarget);
        // As the handler will read it: an address names its own version.
        if (TKoStack::IsIPText(VTarget.Host))
            VTarget.IPVersion = IsIPv6Text(VTarget.Host) ? Ko_IPv6 : Ko_IPv4;
    }

private:
    // The HTTP client connects to its proxy as to any host: only its host and port tell.
    bool IsHttpProxy(const TKoConnectTarget& ATarget) const {
        if (httpProxyInUse_)
            return !httpProxyInUse_->ProxyServer().empty() &&
                   httpProxyInUse_->ProxyPort() == ATarget.Port &&
                   SameHost(httpProxyInUse_->ProxyServer(), ATarget.Host);
        return httpProxy_ && httpProxy_->Port == ATarget.Port &&
               SameHost(httpProxy_->Host, ATarget.Host);
    }

    // The first entry that matches, as curl takes it.
    void ApplyConnectTo(TKoConnectTarget& VTarget) const {
        for (const TConnectToEntry& entry : connectTo_) {
            if (!entry.FromHost.empty() && !SameHost(entry.FromHost, VTarget.Host)) continue;
            if (entry.FromPort != 0 && entry.FromPort != VTarget.Port) continue;
            if (!entry.ToHost.empty()) VTarget.Host = entry.ToHost;
            if (entry.ToPort != 0) VTarget.Port = entry.ToPort;
            return;
        }
    }

    // An entry for the host itself wins over "*"; of two for the same, the later, as in curl.
    const TResolveEntry* ResolveEntryFor(const TKoConnectTarget& ATarget) const {
        const TResolveEntry* any = nullptr;
        const TResolveEntry* own = nullptr;
        for (const TResolveEntry& entry : resolve_) {
            if (entry.Port != ATarget.Port) continue;
            if (entry.Host == "*")
                any = &entry;
            else if (SameHost(entry.Host, ATarget.Host))
                own = &entry;
        }
        return own ? own : any;
    }

    void ApplyResolve(TKoConnectTarget& VTarget) const {
        const TResolveEntry* entry = ResolveEntryFor(VTarget);
        if (!entry) return;
        for (const std::string& address : entry->Addresses) {
            if (!FamilyAllows(family_, address)) continue;
            VTarget.Host = address;
            return;
        }
        throw EKoSocketError(SocketError::HostNotFound, "the --resolve entry of " + VTarget.Host +
                                                            " has no " + FamilyName(family_) +
                                                            " address");
    }

    // A name is looked up for the one family, with no fallback; an address of the other family
    // cannot be connected to, as curl says of it.
    void ApplyFamily(TKoConnectTarget& VTarget) const {
        if (family_ == ifAny) return;
        VTarget.FallbackToIPv6 = false;
        if (TKoStack::IsIPText(VTarget.Host)) {
            if (FamilyAllows(family_, VTarget.Host)) return;
            EKoConnectException::RaiseNew("Failed to connect to " + VTarget.Host + " port " +
                                          std::to_string(VTarget.Port) + ": " +
                                          (family_ == ifIPv4Only ? "-4" : "-6") + " allows " +
                                          FamilyName(family_) + " addresses only");
        }
        const bool v6 = family_ == ifIPv6Only;
        // The loopback name is the loopback address in either family (RFC 6761), whatever the
        // hosts file lists: many list only 127.0.0.1.
        if (SameText(VTarget.Host, LoopbackName)) VTarget.Host = v6 ? "::1" : "127.0.0.1";
        VTarget.IPVersion = v6 ? Ko_IPv6 : Ko_IPv4;
    }

    TIpFamily family_;
    std::vector<TResolveEntry> resolve_;
    std::vector<TConnectToEntry> connectTo_;
    const TKoProxyConnectionInfo* httpProxyInUse_;  // the client's, as each URL sets it
    std::optional<TProxySetting> httpProxy_;        // -x's, without the client's
};

// --interface's three forms.
enum TInterfaceKind { ikEither, ikInterface, ikHost };

// The local end of each socket, by --interface and --local-port: bound for the socket's own
// family, which is known only once the target is.
class TLocalEnd {
public:
    explicit TLocalEnd(const TKofetchOptions& AOptions) : written_(AOptions.Interface) {
        if (!AOptions.LocalPort.empty())
            ports_ = ParseLocalPortRange("--local-port", AOptions.LocalPort);
        name_ = written_;
        if (written_.rfind("if!", 0) == 0) {
            kind_ = ikInterface;
            name_ = written_.substr(3);
        } else if (written_.rfind("host!", 0) == 0) {
            kind_ = ikHost;
            name_ = written_.substr(5);
        }
    }

    void Bind(TKoIOHandlerSocket& AHandler) const {
        const TKoIPVersion version = AHandler.SocketHandle()->IPVersion();
        if (!name_.empty()) AHandler.SetBoundIP(AddressFor(version));
        if (ports_) {
            AHandler.SetBoundPort(0);
            AHandler.SetBoundPortLow(ports_->first);
            AHandler.SetBoundPortHigh(ports_->second);
        }
    }

private:
    std::string AddressFor(TKoIPVersion AVersion) const {
        if (kind_ != ikHost) {
            bool named = false;
            if (std::optional<std::string> address = InterfaceAddress(AVersion, named))
                return *address;
            if (named || kind_ == ikInterface)
                RaiseInterface(named ? "the interface has no " + VersionName(AVersion) + " address"
                                     : "no interface of that name");
        }
        return HostAddress(AVersion);
    }

    // The interface's first address of AVersion, if an interface has that name (VNamed). A
    // link-local IPv6 address is left out: it cannot be bound without its scope.
    std::optional<std::string> InterfaceAddress(TKoIPVersion AVersion, bool& VNamed) const {
        std::vector<TKoInterfaceAddress> addresses;
        try {
            addresses = ListInterfaceAddresses();
        } catch (const EKoSocketError& failure) {
            // A bare name may still be a host's.
            if (kind_ == ikInterface)
                RaiseInterface("the interfaces cannot be listed: " + failure.Message());
            return std::nullopt;
        }
        for (const TKoInterfaceAddress& address : addresses) {
            if (address.InterfaceName != name_) continue;
            VNamed = true;
            if (address.IPVersion == AVersion && address.ScopeId == 0) return address.IP;
        }
        return std::nullopt;
    }

    std::string HostAddress(TKoIPVersion AVersion) const {
        if (TKoStack::IsIPText(name_)) {
            const bool v6 = IsIPv6Text(name_);
            if (v6 != (AVersion == Ko_IPv6))
                RaiseInterface("an " + VersionName(v6 ? Ko_IPv6 : Ko_IPv4) +
                               " address cannot send to an " + VersionName(AVersion) + " one");
            return name_;
        }
        if (SameText(name_, LoopbackName)) return AVersion == Ko_IPv6 ? "::1" : "127.0.0.1";
        try {
            return ActiveStack()->ResolveToAddress(name_, AVersion);
        } catch (const EKoSocketError&) {
            RaiseInterface(kind_ == ikHost ? "no " + VersionName(AVersion) + " address of that host"
                                           : "no interface, address or host of that name");
        }
    }

    static std::string VersionName(TKoIPVersion AVersion) {
        return AVersion == Ko_IPv6 ? "IPv6" : "IPv4";
    }

    [[noreturn]] void RaiseInterface(const std::string& AReason) const {
        throw EKofetchInterface("Couldn't bind to '" + written_ + "': " + AReason +
                                " (--interface)");
    }

    std::string written_;
    std::string name_;
    TInterfaceKind kind_ = ikEither;
    std::optional<std::pair<int, int>> ports_;
};

}  // namespace

TResolveEntry ParseResolveEntry(const std::string& AOption, const std::string& AText) {
    // curl's "+" marks an entry that may time out of its cache; here every entry lasts the run.
    const std::string text = !AText.empty() && AText[0] == '+' ? AText.substr(1) : AText;
    if (!text.empty() && text[0] == '-')
        RaiseMalformed(AOption, AText, "removing an entry (-HOST:PORT) is not supported");
    const std::vector<TField> fields = SplitFields(AOption, text, 3);
    if (fields.size() < 3) RaiseMalformed(AOption, AText, "the form is HOST:PORT:ADDR[,ADDR]");
    TResolveEntry entry;
    entry.Host = HostOf(AOption, AText, fields[0]);
    if (entry.Host.empty()) RaiseMalformed(AOption, AText, "HOST is empty");
    entry.Port = ParsePort(AOption, AText, "PORT", fields[1].Text);
    entry.Addresses = AddressList(AOption, AText, fields[2].Text);
    return entry;
}

TConnectToEntry ParseConnectToEntry(const std::string& AOption, const std::string& AText) {
    const std::vector<TField> fields = SplitFields(AOption, AText, 5);
    if (fields.size() != 4)
        RaiseMalformed(AOption, AText, "the form is HOST1:PORT1:HOST2:PORT2 (each may be empty)");
    auto optionalPort = [&](const std::string& AName, const TField& AField) {
        if (AField.Bracketed) RaiseMalformed(AOption, AText, AName + " is in brackets");
        return AField.Text.empty() ? 0 : ParsePort(AOption, AText, AName, AField.Text);
    };
    TConnectToEntry entry;
    entry.FromHost = HostOf(AOption, AText, fields[0]);
    entry.FromPort = optionalPort("PORT1", fields[1]);
    entry.ToHost = HostOf(AOption, AText, fields[2]);
    entry.ToPort = optionalPort("PORT2", fields[3]);
    return entry;
}

std::pair<int, int> ParseLocalPortRange(const std::string& AOption, const std::string& AText) {
    const std::size_t dash = AText.find('-');
    const std::string first = AText.substr(0, dash);
    const int low = ParsePort(AOption, AText, "N", first);
    if (dash == std::string::npos) return {low, low};
    const int high = ParsePort(AOption, AText, "M", AText.substr(dash + 1));
    if (high < low) RaiseMalformed(AOption, AText, "M must not be below N");
    return {low, high};
}

TKoConnectTarget SteeredName(const TKofetchOptions& AOptions, const std::string& AHost,
                             int APort) {
    TKoConnectTarget target;
    target.Host = AHost;
    target.Port = APort;
    TTargetSteering(AOptions, nullptr).SteerName(target);
    return target;
}

void ApplyConnectionOptions(const TKofetchOptions& AOptions, TKoIOHandlerSocket& AHandler,
                            const TKoProxyConnectionInfo* AHttpProxy) {
    if (!AOptions.Resolve.empty() || !AOptions.ConnectTo.empty() || AOptions.IpFamily != ifAny) {
        auto steering = std::make_shared<const TTargetSteering>(AOptions, AHttpProxy);
        AHandler.SetOnResolveTarget(
            [steering](TComponent*, TKoConnectTarget& VTarget) { steering->Steer(VTarget); });
    }
    if (!AOptions.Interface.empty() || !AOptions.LocalPort.empty()) {
        auto localEnd = std::make_shared<const TLocalEnd>(AOptions);
        AHandler.SetOnSocketCreated([localEnd](TComponent* ASender) {
            if (auto* handler = dynamic_cast<TKoIOHandlerSocket*>(ASender))
                localEnd->Bind(*handler);
        });
    }
}

}  // namespace ko::kofetch
