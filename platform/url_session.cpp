/*
 * Turns the outcome of an exchange into text for people: a fixed phrase for each failure kind, and
 * the reply's headers on one line.
 */
#include "platform/url_session.hpp"

namespace lumora {

const char* describeFailure(UrlFailure failure) {
    switch (failure) {
        case UrlFailure::None: return "";
        case UrlFailure::HostNotFound: return "name not found";
        case UrlFailure::ConnectionRefused: return "connection refused";
        case UrlFailure::ConnectionClosed: return "connection closed by the server";
        case UrlFailure::CertificateNotTrusted: return "certificate not trusted";
        case UrlFailure::SecureConnectionFailed: return "secure connection failed";
        case UrlFailure::TimedOut: return "timed out";
        case UrlFailure::ReplyTooLarge: return "reply too large";
        case UrlFailure::Other: return "connection failed";
    }
    // Reached just for a value outside the enumerators, so the result is never null.
    return "connection failed";
}

std::string UrlResponse::describeHeaders() const {
    // Status 0 means no reply, which stays distinct from a reply without headers, printed as "{
    // }".
    if (statusCode == 0) return "(null)";
    std::string out = "{";
    for (const auto& [name, value] : headers) {
        out += " \"" + name + "\" = \"" + value + "\";";
    }
    out += " }";
    return out;
}

}  // namespace lumora
