// Opens the run's output sink: a terminal sink when the environment names a terminal the runner
// knows how to colour, the plain sink otherwise. A terminal that cannot be found or read is never
// an error; the run goes on uncoloured.
#include "terminal/open_output_sink.h"

#include "terminal/terminal_choice.h"

namespace runner {

std::unique_ptr<OutputSink> open_output_sink(const Environment& environment) {
    if (auto colors = choose_terminal(environment)) {
        return make_terminal_sink(make_plain_sink(), std::move(*colors));
    }
    return make_plain_sink();
}

}  // namespace runner
