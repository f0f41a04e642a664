// The image libraries' own diagnostics. OpenCV prints warnings and errors to stderr by
// itself; the tools show them only with -v, as part of their diagnostic log, and turn what a
// user needs into one line of their own.
#pragma once

#include <string>

namespace lumora {

// verbose: OpenCV's warnings and errors go to stderr beside the log; otherwise it is silent.
// The OPENCV_LOG_LEVEL environment variable, when set, wins.
void routeLibraryLogs(bool verbose);

// A library message as one line: line breaks and runs of spaces become single spaces.
std::string oneLine(const std::string& message);

}  // namespace lumora
