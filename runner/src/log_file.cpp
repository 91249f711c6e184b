/*
 * A log file that records nothing: construction keeps the path without opening it, and the logging
 * methods discard their arguments.
 */
#include "log_file.h"

namespace runner {

LogFile::LogFile(const std::string& path) : fd_(-1), path_(path) {}
LogFile::~LogFile() = default;
void LogFile::log_result(const TestDescriptor&, const TestOutcome&,
                         std::optional<std::chrono::nanoseconds>) {}
void LogFile::log_listed(std::string_view, std::string_view) {}
void LogFile::write(std::string_view) {}

}  // namespace runner
