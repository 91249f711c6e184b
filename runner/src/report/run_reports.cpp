// The format is made before the log file is created, so a log that cannot be created stops the
// run before anything is written to either.
#include "report/run_reports.h"

#include "report/junit_file.h"
#include "report/log_file.h"
#include "report/report_forwarder.h"

namespace runner {

std::unique_ptr<ReportForwarder> make_run_reports(const RunOptions& options,
                                                  const FormatContext& context,
                                                  const std::optional<std::string>& junit_file) {
    std::unique_ptr<ReportFormat> format = make_report_format(options.format, context);
    auto reports = std::make_unique<ReportForwarder>();
    if (options.logfile) {
        reports->add(std::make_unique<LogFile>(*options.logfile), "the log file");
    }
    if (junit_file) {
        reports->add(std::make_unique<JunitFile>(*junit_file, context), "the JUnit file");
    }
    reports->add(std::move(format), "the report to standard output");
    return reports;
}

std::unique_ptr<ReportFormat> make_listing_reports(const RunOptions& options, FormatChoice format,
                                                   const FormatContext& context) {
    auto reports = std::make_unique<ReportForwarder>();
    reports->add(make_report_format(format, context));
    if (options.logfile) {
        reports->add(std::make_unique<LogFile>(*options.logfile));
    }
    return reports;
}

}  // namespace runner
