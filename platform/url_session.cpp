#include "platform/url_session.hpp"

namespace lumora {

std::string UrlResponse::describeHeaders() const {
    if (statusCode == 0) return "(null)";
    std::string out = "{";
    for (const auto& [name, value] : headers) {
        out += " \"" + name + "\" = \"" + value + "\";";
    }
    out += " }";
    return out;
}

}  // namespace lumora
