// The default report: one line per test, the captured output of failed tests at the end, and the
// result line.
#pragma once

#include <memory>

#include "report/report_format.h"

namespace runner {

std::unique_ptr<ReportFormat> make_pretty_format(const FormatContext& context);

}  // namespace runner
