// Diagnostic log: printf-style lines for developers, never shown to the user as such.
//
// The format strings are part of the behaviour ("### ATMOSPHERIC LIGHT %f", "TH 1", ...), so
// callers pass them verbatim. Each call produces one line (no trailing newline is needed).
// The sink is process-wide and replaceable: stderr by default, a capture in tests, the CLI's
// -v switch. Calls are thread-safe and lines are delivered whole, in call order.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

using LogSink = std::function<void(std::string_view line)>;

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink and returns the previous one. An empty sink discards lines.
LogSink setLogSink(LogSink sink);

// The default sink: the line plus '\n' on stderr.
LogSink stderrLogSink();

// Collects lines while alive and restores the previous sink when destroyed.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view line) const;
    // Index of the first line equal to `line`, or -1.
    int indexOf(std::string_view line) const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
};

}  // namespace lumora
