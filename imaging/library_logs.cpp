/*
 * Sets how much OpenCV logs and folds multi-line library messages into one line.
 */
#include "imaging/library_logs.hpp"

#include <cstdlib>
#include <opencv2/core/utils/logger.hpp>

namespace lumora {

void routeLibraryLogs(bool verbose) {
    if (std::getenv("OPENCV_LOG_LEVEL")) return;
    cv::utils::logging::setLogLevel(verbose ? cv::utils::logging::LOG_LEVEL_WARNING
                                            : cv::utils::logging::LOG_LEVEL_SILENT);
}

std::string oneLine(const std::string& message) {
    std::string out;
    out.reserve(message.size());
    bool space = false;
    for (const char c : message) {
        const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (blank) {
            // A blank is only remembered here and written before the next visible character, so
            // leading and trailing blanks vanish: "a\n  b " gives "a b".
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

}  // namespace lumora
