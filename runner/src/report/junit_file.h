// The JUnit file: the run's JUnit document, the same bytes that `--format junit` would print for
// the run, written to a file beside whatever format goes to standard output. A launcher names the
// file (XML_OUTPUT_FILE) and reads it once the process has ended.
//
// The file appears whole or not at all: the document goes to a new file beside it, renamed over
// it at the end. A single run's document is kept in memory until then; a repeated run's suites go
// to the new file as their iterations end, so that an endless run holds no more than one
// iteration in memory.
#pragma once

#include <optional>
#include <string>

#include "report/junit_format.h"
#include "report/report_format.h"

namespace runner {

// A file being written under a temporary name beside its place, renamed over it when finished.
// However the process ends short of a kill, the temporary file does not stay behind: an exit
// cleanup removes it, or waits for the rename under way. Every error throws std::system_error
// naming the path, after removing the temporary file.
class FileBeingWritten {
  public:
    // `path` is not a symbolic link: its caller has followed the links already, so that the link
    // stays and its target is what is replaced. Something other than a regular file there is an
    // error.
    explicit FileBeingWritten(std::string path);
    FileBeingWritten(const FileBeingWritten&) = delete;
    FileBeingWritten& operator=(const FileBeingWritten&) = delete;
    // Removes the temporary file if it was not renamed.
    ~FileBeingWritten();

    void write(std::string_view text);
    // Flushes the file to disk and renames it over `path`.
    void finish();

  private:
    [[noreturn]] void give_up(const std::string& what);

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
};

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
    // A repeated run renames the file once, when its last iteration has ended.
    void repeat_finished(const RepeatResult& result) override;

  private:
    // Holds a single run's document; passes a repeated run's on to the file as it comes.
    class Document final : public OutputSink {
      public:
        explicit Document(const std::string& path) : path_(path) {}
        void write(std::string_view text) override;
        bool is_terminal() const override { return false; }
        void set_color(int) override {}
        void reset_color() override {}

        void stream() { streaming_ = true; }
        // Puts the whole document in place.
        void finish();

      private:
        const std::string& path_;
        bool streaming_ = false;
        std::string text_;
        std::optional<FileBeingWritten> file_;
    };

    std::string path_;
    Document document_;
    JunitFormat junit_;
    bool repeated_ = false;
};

// Replaces the regular file at `path` (or makes it) by one holding `content`: written to a new
// file in the same directory, flushed to disk, then renamed over it, so a reader sees the old file
// or the whole new one. `path` is not a symbolic link (see FileBeingWritten). Throws
// std::system_error naming the path, also when something other than a regular file is there.
void replace_file(const std::string& path, std::string_view content);

}  // namespace runner
