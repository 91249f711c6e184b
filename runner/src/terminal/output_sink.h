// Where reports go: standard output, either plain or a terminal that can set a foreground colour.
// Every write reaches the file descriptor before it returns, so a report line is visible as soon
// as its test is done; a failed write throws std::system_error.
#pragma once

#include <memory>
#include <string_view>

namespace runner {

inline constexpr int kRed = 1;
inline constexpr int kGreen = 2;
inline constexpr int kYellow = 3;
inline constexpr int kCyan = 6;

class OutputSink {
  public:
    virtual ~OutputSink() = default;
    virtual void write(std::string_view text) = 0;
    // Whether colours can reach the screen at all.
    virtual bool is_terminal() const = 0;
    // Terminal colour numbers 0 to 15; ignored by a sink that cannot colour.
    virtual void set_color(int color) = 0;
    virtual void reset_color() = 0;
};

// The sink that writes to standard output and never colours.
std::unique_ptr<OutputSink> make_plain_sink();

// Writes `text` in `color` when `color_on` and the sink is a terminal, plain otherwise.
void write_colored(OutputSink& sink, bool color_on, int color, std::string_view text);

}  // namespace runner
