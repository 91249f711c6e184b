// The plain output sink and coloured words. The plain sink has no buffer of its own: each write
// goes to file descriptor 1 before it returns, which is what "flushed after every write" means for
// the reports.
#include "terminal/output_sink.h"

#include <unistd.h>

#include "base/console.h"

namespace runner {
namespace {

class PlainSink final : public OutputSink {
  public:
    void write(std::string_view text) override { write_all(STDOUT_FILENO, text); }
    bool is_terminal() const override { return false; }
    void set_color(int) override {}
    void reset_color() override {}
};

}  // namespace

std::unique_ptr<OutputSink> make_plain_sink() {
    return std::make_unique<PlainSink>();
}

void write_colored(OutputSink& sink, bool color_on, int color, std::string_view text) {
    if (color_on && sink.is_terminal()) {
        sink.set_color(color);
        sink.write(text);
        sink.reset_color();
    } else {
        sink.write(text);
    }
}

}  // namespace runner
