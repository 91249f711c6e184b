// The log file: one plain line per completion or listed test.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "test_outcome.h"

namespace runner {

class LogFile {
  public:
    // Creates or truncates the file; throws std::system_error when it cannot.
    explicit LogFile(const std::string& path);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void log_result(const TestDescriptor& test, const TestOutcome& outcome,
                    std::optional<std::chrono::nanoseconds> exec_time);
    void log_listed(std::string_view word, std::string_view name);

  private:
    void write(std::string_view text);
    int fd_;
    std::string path_;
};

}  // namespace runner
