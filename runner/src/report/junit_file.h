// The JUnit file: the run's JUnit document, the same bytes that `--format junit` would print for
// the run, written to a file beside whatever format goes to standard output. A launcher names the
// file (XML_OUTPUT_FILE) and reads it once the process has ended.
#pragma once

#include <string>

#include "report/junit_format.h"
#include "report/report_format.h"

namespace runner {

class JunitFile final : public ReportFormat {
  public:
    // `run` is the context of the run's own format: the document shows what it shows. `path` is
    // where the file goes once its links are followed (see replace_file).
    JunitFile(std::string path, const FormatContext& run);

    void run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
    void test_finished(const TestCompletion& completion, const RunTally& tally) override;
    // Writes the file: all of the document or, when writing fails, nothing under its name (throws
    // std::system_error naming the path).
    void run_finished(const RunTally& tally) override;
    void iteration_started(const IterationStart& iteration) override;
    // A repeated run writes the file once, when its last iteration has ended.
    void repeat_finished(const RepeatResult& result) override;

  private:
    class Buffer final : public OutputSink {
      public:
        void write(std::string_view text) override { text_ += text; }
        bool is_terminal() const override { return false; }
        void set_color(int) override {}
        void reset_color() override {}
        const std::string& text() const { return text_; }

      private:
        std::string text_;
    };

    std::string path_;
    Buffer document_;
    JunitFormat junit_;
    bool repeated_ = false;
};

// Replaces the regular file at `path` (or makes it) by one holding `content`: written to a new
// file in the same directory, flushed to disk, then renamed over it, so a reader sees the old file
// or the whole new one. `path` is not a symbolic link: its caller has followed the links already,
// so that the link stays and its target is what is replaced. Throws std::system_error naming the
// path, also when something other than a regular file is there.
void replace_file(const std::string& path, std::string_view content);

}  // namespace runner
