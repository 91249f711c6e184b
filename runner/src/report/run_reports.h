// Which reports a run or a listing writes: the chosen format and, when asked for, the log file,
// all behind one ReportFormat. A further report (a file written beside the chosen format) is one
// more listener added here; the run loop and the listing stay as they are.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "options/run_options.h"
#include "report/report_format.h"
#include "report/report_forwarder.h"

namespace runner {

// The files first, each standing alone (report/report_forwarder.h): the log file, so that its line
// for a result is there as soon as the format shows the result, and the JUnit file when
// `junit_file` names one; then the chosen format on standard output, so that a standard output
// that is gone or stuck costs that report alone. Throws std::system_error when the log cannot be
// created.
std::unique_ptr<ReportForwarder> make_run_reports(const RunOptions& options,
                                                  const FormatContext& context,
                                                  const std::optional<std::string>& junit_file);

// The listing's format, then the log file. Throws std::system_error when the log cannot be
// created.
std::unique_ptr<ReportFormat> make_listing_reports(const RunOptions& options, FormatChoice format,
                                                   const FormatContext& context);

}  // namespace runner
