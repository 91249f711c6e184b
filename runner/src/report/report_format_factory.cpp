// The one place that maps a format choice to its class.
#include "report/json_format.h"
#include "report/junit_format.h"
#include "report/pretty_format.h"
#include "report/report_format.h"
#include "report/terse_format.h"

namespace runner {

// Builds a new report object for the chosen format, owned by the caller; each one gets the same
// context, and the pretty one comes from its own maker function.
std::unique_ptr<ReportFormat> make_report_format(FormatChoice format,
                                                 const FormatContext& context) {
    switch (format) {
        case FormatChoice::pretty:
            return make_pretty_format(context);
        case FormatChoice::terse:
            return std::make_unique<TerseFormat>(context);
        case FormatChoice::json:
            return std::make_unique<JsonFormat>(context);
        case FormatChoice::junit:
            return std::make_unique<JunitFormat>(context);
    }
    // Reached only when `format` holds none of the four values above.
    return make_pretty_format(context);
}

}  // namespace runner
