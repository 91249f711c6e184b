/*
 * Supplies the plain sink whatever the environment holds; it goes unread.
 */
#include "output_sink.h"

namespace runner {

std::unique_ptr<OutputSink> open_output_sink(const Environment&) { return make_plain_sink(); }

}  // namespace runner
