// hook-check: the agent is about to work, so it is not idle and whatever waits for it is handed
// over now. The messages are written to standard output first and marked delivered (or their
// inbox files removed) only after the write succeeded, inside the transaction that read them:
// a crash or failed write before that point leaves every message pending, to be shown again,
// never lost; and the perch lock with the transaction keeps two hook-checks from both showing
// the same message.
//
// A power cut shows a message again only if it falls between the print and the durable commit
// that follows it at once: the spool commits with synchronous = EXTRA, and the inbox directory is
// synced after its files are removed, both before the marker is touched.
//
// .has-messages gates the spool: a prompt with nothing announced reads the inbox directory and
// never opens SQLite. Whoever stores a message sets the marker first, under the perch lock, so a
// row or a file of deliver's is always announced. The marker stays set through any kill: it is
// removed only after the drain has committed, while the perch lock is still held, and only when
// nothing is left; the inbox, whose other writers take no lock and set no marker, is looked at
// once more after the removal.
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <optional>

#include "commands.h"
#include "failure.h"
#include "hook_output.h"
#include "hook_session.h"
#include "inbox.h"
#include "spool.h"

namespace zib {

namespace {

class Drain {
  public:
    Drain(const HookSession& session, std::size_t output_limit)
        : session_(session),
          output_limit_(output_limit),
          inbox_(session.perch),
          output_(fresh_output()) {}

    // Hands over what fits in one output, reading the spool only when announced. Returns whether
    // anything is known to be left.
    bool run(bool announced);
    // Whether a message file is in the inbox now, after run.
    bool inbox_has_more() const;

  private:
    HookOutput fresh_output() const {
        return HookOutput(session_.input.hook_event_name.value_or(std::string(kDefaultHookEvent)),
                          output_limit_);
    }

    const HookSession& session_;
    std::size_t output_limit_;
    Inbox inbox_;
    HookOutput output_;
    std::optional<Spool> spool_;
    std::int64_t now_ = static_cast<std::int64_t>(std::time(nullptr));
};

bool Drain::run(bool announced) {
    const Perch& perch = session_.perch;
    std::vector<SpoolRow> rows;
    bool left_in_spool = false;
    // A perch that was never sent anything through the spool has none, and hook-check does not
    // make one; an empty file holds nothing either, and is left exactly as it is.
    if (announced && perch.entry_size(kSpoolFile) > 0) {
        try {
            spool_.emplace(perch.resolved_path() + "/" + kSpoolFile, perch.file_path(kSpoolFile));
            spool_->begin();
            rows = spool_->pending(now_,
                                   [this](const Message& message) { return output_.add(message); });
        } catch (const Failure& failure) {
            // A spool that cannot be read (damaged, locked too long, a link) must not hold back
            // the inbox. Its rows stay pending and announced, and none of them is shown.
            warn(std::string(failure.what()) + "; its messages wait, the inbox's are handed over");
            spool_.reset();
            rows.clear();
            output_ = fresh_output();
            left_in_spool = true;
        }
    }

    std::vector<InboxFile> taken;
    bool left_in_inbox = false;
    if (!output_.full()) {
        for (auto& file : inbox_.list()) {
            Message message;
            const Inbox::Read read = inbox_.read(file, message);
            if (read == Inbox::Read::being_written) {
                left_in_inbox = true;
            }
            if (read != Inbox::Read::message) {
                continue;
            }
            if (!output_.add(message)) {
                break;
            }
            taken.push_back(std::move(file));
        }
    }

    if (output_.count() == 0) {
        return left_in_inbox || left_in_spool;  // the spool's destructor ends its transaction
    }
    if (const int err = write_all(STDOUT_FILENO, output_.line())) {
        throw_system_error("cannot write the hook output", err);
    }
    if (spool_) {
        spool_->mark_delivered(rows);
        spool_->commit(
            "the messages were shown but will be shown again: cannot mark them delivered in");
    }
    for (const auto& file : taken) {
        inbox_.remove(file);
    }
    // The spool's commit is durable when it returns; the removals are made so here, before the
    // marker may go: a power cut shows a message again only if it falls between the print and
    // this point. A hook-check that shows nothing syncs nothing.
    if (!taken.empty()) {
        inbox_.sync();
    }
    return output_.full() || left_in_inbox || left_in_spool;
}

bool Drain::inbox_has_more() const {
    return inbox_.has_message_files();
}

}  // namespace

std::size_t max_output_bytes(const EnvironmentLookup& environment) {
    const auto setting = environment("ZIB_MAX_OUTPUT_BYTES");
    if (!setting || setting->empty()) {
        return kDefaultMaxOutputBytes;
    }
    std::size_t value = 0;
    const char* begin = setting->data();
    const char* end = begin + setting->size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end || value == 0) {
        throw_usage("ZIB_MAX_OUTPUT_BYTES must be a positive number of bytes, not '" +
                    one_line(*setting) + "'");
    }
    return value;
}

int hook_check(const EnvironmentLookup& environment) {
    const std::size_t output_limit = max_output_bytes(environment);
    const auto session = open_hook_session(environment);
    if (!session) {
        return kExitOk;
    }
    const Perch& perch = session->perch;
    perch.lock();
    perch.remove_marker(kIdleReadyMarker);
    const bool announced = perch.has_entry(kHasMessagesMarker);
    Drain drain(*session, output_limit);
    const bool left = drain.run(announced);
    // The drain has committed: what was shown is handed over. A marker that cannot be changed
    // now (an immutable or read-only perch, a directory in its place) is a warning, for a hook
    // that failed might have its output dropped, and those messages would be lost for good.
    try {
        if (left) {
            perch.create_marker(kHasMessagesMarker);
        } else if (announced && perch.remove_marker(kHasMessagesMarker) && drain.inbox_has_more()) {
            perch.create_marker(kHasMessagesMarker);
        }
    } catch (const Failure& failure) {
        warn(failure.what());
    }
    return kExitOk;
}

}  // namespace zib
