// The one place that maps a format choice to its class.
#include "json_format.h"
#include "junit_format.h"
#include "pretty_format.h"
#include "report_format.h"
#include "terse_format.h"

namespace runner {

std::unique_ptr<ReportFormat> make_report_format(FormatChoice format, const FormatContext& context) {
    switch (format) {
        case FormatChoice::pretty: return make_pretty_format(context);
        case FormatChoice::terse: return std::make_unique<TerseFormat>(context);
        case FormatChoice::json: return std::make_unique<JsonFormat>(context.sink);
        case FormatChoice::junit: return std::make_unique<JunitFormat>(context.sink);
    }
    return make_pretty_format(context);
}

}  // namespace runner
