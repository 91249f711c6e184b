// The terminal sink and the reduction of a terminfo entry to what the runner needs of it. Padding
// marks are removed from every sequence sent: the terminals this runs on need no delays, and the
// marks would otherwise reach the screen as text.
#include "terminal/terminal_sink.h"

#include <array>

namespace runner {

namespace {

namespace cap = terminfo_capability;

// A wrapper that owns another sink: text passes through untouched, and colour sequences go out as
// ordinary writes to that same sink, so the bytes keep the order of the calls.
class TerminalSink final : public OutputSink {
  public:
    TerminalSink(std::unique_ptr<OutputSink> output, TerminalColors colors)
        : output_(std::move(output)), colors_(std::move(colors)) {}

    void write(std::string_view text) override { output_->write(text); }
    bool is_terminal() const override { return true; }

    void set_color(int color) override {
        // Empty when the terminal cannot show this colour; nothing is sent then, and the text that
        // follows keeps the current foreground.
        std::string sequence = colors_.foreground(color);
        if (!sequence.empty()) {
            output_->write(sequence);
        }
    }

    void reset_color() override {
        if (!colors_.reset().empty()) {
            output_->write(colors_.reset());
        }
    }

  private:
    std::unique_ptr<OutputSink> output_;
    TerminalColors colors_;
};

// An empty result is valid and makes reset_color() write nothing.
std::string reset_sequence(const TerminfoEntry& entry) {
    if (const std::string* sgr0 = entry.string(cap::kExitAttributes)) {
        return remove_terminfo_padding(*sgr0);
    }
    if (const std::string* sgr = entry.string(cap::kSetAttributes)) {
        // "sgr" takes nine attribute switches; all off is a reset.
        std::array<TerminfoValue, 9> all_off{};
        // A throwaway set, so this one-time expansion shares no variables with the foreground
        // sequences expanded later.
        TerminfoStaticVariables statics;
        return remove_terminfo_padding(expand_terminfo_parameters(*sgr, all_off, statics));
    }
    if (const std::string* op = entry.string(cap::kOriginalPair)) {
        return remove_terminfo_padding(*op);
    }
    return {};
}

}  // namespace

// With no foreground sequence, or a negative count, the count becomes 0, and foreground() then
// refuses every colour.
TerminalColors::TerminalColors(int colors, std::optional<std::string> set_foreground,
                               std::string reset)
    : colors_(set_foreground ? std::max(colors, 0) : 0),
      set_foreground_(std::move(set_foreground)),
      reset_(std::move(reset)) {}

TerminalColors TerminalColors::from_entry(const TerminfoEntry& entry) {
    const std::string* setaf = entry.string(cap::kSetForeground);
    // Only its presence matters: the background sequence itself is never kept or sent.
    const std::string* setab = entry.string(cap::kSetBackground);
    std::optional<std::string> set_foreground;
    int colors = 0;
    if (setaf && setab) {
        set_foreground = *setaf;
        colors = entry.number(cap::kColors).value_or(0);
    }
    return TerminalColors(colors, std::move(set_foreground), reset_sequence(entry));
}

TerminalColors TerminalColors::builtin_mintty() {
    // "%p1%d" prints the colour number: colour 1 gives ESC, then "[31m".
    return TerminalColors(8, "\x1b[3%p1%dm", "\x1b[0m");
}

std::string TerminalColors::foreground(int color) {
    if (color < 0 || color > 15 || !set_foreground_) {
        return {};
    }
    // With 8 colours, 9 becomes 1; with 16 it stays 9. With 4 colours, 14 becomes 6, which the
    // next check still refuses.
    if (color >= 8 && color >= colors_) {
        color -= 8;
    }
    if (color >= colors_) {
        return {};
    }
    // The member statics_ is passed rather than a local, so the variables last from one call to
    // the next; this is why the method is not const.
    std::array<TerminfoValue, 1> parameter{std::int32_t{color}};
    return remove_terminfo_padding(
        expand_terminfo_parameters(*set_foreground_, parameter, statics_));
}

std::unique_ptr<OutputSink> make_terminal_sink(std::unique_ptr<OutputSink> output,
                                               TerminalColors colors) {
    return std::make_unique<TerminalSink>(std::move(output), std::move(colors));
}

}  // namespace runner
