#include "platform/RelayTarget.h"

#include "platform/SideOutputSchedule.h"

#include <algorithm>
#include <cctype>

namespace {

bool Printable(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c > ' ' && c != 0x7F; });
}

// "host[:port]": false for an empty host or a port outside 1..65535.
bool SplitHostPort(const std::string& text, int defaultPort, std::string& host, int& port) {
    const size_t colon = text.rfind(':');
    host = text.substr(0, colon);
    port = defaultPort;
    if (colon != std::string::npos) {
        const std::string digits = text.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](unsigned char c) { return std::isdigit(c); }))
            return false;
        port = std::stoi(digits);
    }
    return !host.empty() && port >= 1 && port <= 65535 &&
           host.find_first_of("/@?#") == std::string::npos;
}

} // namespace

std::string TRelayTarget::Location() const {
    if (Protocol == TRelayProtocol::Rtmp)
        return Scheme + "://" + Host + ":" + std::to_string(Port) + "/" + App + "/" + Key;
    return "icecast://" + User + ":" + Password + "@" + Host + ":" + std::to_string(Port) + Mount;
}

std::string TRelayTarget::MaskedUrl() const {
    return HideSecret(Location(), Secret());
}

std::optional<TRelayTarget> ParseRelayUrl(const std::string& url, std::string& error) {
    TRelayTarget t;
    const size_t sep = url.find("://");
    t.Scheme = sep == std::string::npos ? std::string() : url.substr(0, sep);
    std::transform(t.Scheme.begin(), t.Scheme.end(), t.Scheme.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (t.Scheme != "rtmp" && t.Scheme != "rtmps" && t.Scheme != "icecast") {
        error = "The relay address must start with rtmp://, rtmps:// or icecast://.";
        return std::nullopt;
    }
    if (!Printable(url)) {
        error = "The relay address must not hold spaces or control characters.";
        return std::nullopt;
    }
    const std::string rest = url.substr(sep + 3);
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);

    if (t.Scheme == "icecast") {
        t.Protocol = TRelayProtocol::Icecast;
        t.User = "source";
        if (const size_t at = authority.rfind('@'); at != std::string::npos) {
            const std::string credentials = authority.substr(0, at);
            authority.erase(0, at + 1);
            const size_t colon = credentials.find(':');
            if (colon == std::string::npos) {
                t.Password = credentials;
            } else {
                if (colon > 0) t.User = credentials.substr(0, colon);
                t.Password = credentials.substr(colon + 1);
            }
        }
        if (!SplitHostPort(authority, 8000, t.Host, t.Port)) {
            error = "The relay address needs a host and a port from 1 to 65535 "
                    "(icecast://source:password@host:port/mount).";
            return std::nullopt;
        }
        if (t.Password.empty()) {
            error = "The Icecast address needs the source password "
                    "(icecast://source:password@host:port/mount).";
            return std::nullopt;
        }
        if (path.empty()) {
            error = "The Icecast address needs a mount point "
                    "(icecast://source:password@host:port/mount).";
            return std::nullopt;
        }
        t.Mount = "/" + path;
        return t;
    }

    t.Protocol = TRelayProtocol::Rtmp;
    if (authority.find('@') != std::string::npos ||
        !SplitHostPort(authority, t.Scheme == "rtmps" ? 443 : 1935, t.Host, t.Port)) {
        error = "The relay address needs a host and a port from 1 to 65535 "
                "(rtmp://host[:port]/app/key).";
        return std::nullopt;
    }
    const size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0 || last + 1 >= path.size()) {
        error =
            "The RTMP address needs an application and a stream key (rtmp://host[:port]/app/key).";
        return std::nullopt;
    }
    t.App = path.substr(0, last);
    t.Key = path.substr(last + 1);
    return t;
}

std::string MaskSecret(const std::string& secret) {
    const size_t shown = secret.size() > 4 ? 4 : 0;
    return std::string(secret.size() - shown, '*') + secret.substr(secret.size() - shown);
}

std::string HideSecret(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    const std::string masked = MaskSecret(secret);
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + masked.size()))
        text.replace(at, secret.size(), masked);
    return text;
}

std::string RelayStatusText(const TRelayStatus& status) {
    return SideOutputStatusText("relay", status);
}
