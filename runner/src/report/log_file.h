// The log file: one plain line per completion or listed test, written beside the chosen format as
// one more listener of the run.
#pragma once

#include <string>
#include <string_view>

#include "report/report_format.h"

namespace runner {

class LogFile final : public ReportFormat {
  public:
    // Creates or truncates the file; throws std::system_error when it cannot, at once also for a
    // FIFO that no process reads.
    explicit LogFile(const std::string& path);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void test_finished(const TestCompletion& completion, const RunTally& tally) override;
    void test_listed(const TestDescriptor& test, std::string_view word) override;

  private:
    void move_above_standard_streams();
    void write(std::string_view text);
    int fd_;
    std::string path_;
};

}  // namespace runner
