// hook-check: the agent is about to work, so it is not idle and whatever waits for it is handed
// over now. The messages are written to standard output first and marked delivered (or their
// inbox files removed) only after the write succeeded, inside the transaction that read them:
// a crash or failed write before that point leaves every message pending, to be shown again,
// never lost; and the perch lock with the transaction keeps two hook-checks from both showing
// the same message.
//
// .has-messages stays set through any kill: it is removed only after the drain has committed,
// while the perch lock is still held. A deliver sets the marker after its commit under the same
// lock, so a message stored after the drain's commit is announced after the removal; only the
// inbox, whose writers take no lock, is looked at once more.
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
          inbox_(session.perch),
          output_(session.input.hook_event_name.value_or(std::string(kDefaultHookEvent)),
                  output_limit) {}

    // Hands over what fits in one output. Returns whether anything is known to be left.
    bool run();
    // Whether a message file is in the inbox now, after run.
    bool inbox_has_more() const;

  private:
    const HookSession& session_;
    Inbox inbox_;
    HookOutput output_;
    std::optional<Spool> spool_;
    std::int64_t now_ = static_cast<std::int64_t>(std::time(nullptr));
};

bool Drain::run() {
    const Perch& perch = session_.perch;
    std::vector<SpoolRow> rows;
    // A perch that was never sent anything has no spool, and hook-check does not make one; an
    // empty file (a deliver that stopped before its first commit) holds nothing either, and
    // is left exactly as it is.
    if (perch.entry_size(kSpoolFile) > 0) {
        spool_.emplace(perch.resolved_path() + "/" + kSpoolFile, perch.file_path(kSpoolFile),
                       Spool::Use::drain);
        spool_->begin();
        rows =
            spool_->pending(now_, [this](const Message& message) { return output_.add(message); });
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
        return left_in_inbox;  // the spool's destructor ends its transaction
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
    return output_.full() || left_in_inbox;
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
    Drain drain(*session, output_limit);
    if (drain.run()) {
        perch.create_marker(kHasMessagesMarker);
    } else if (perch.remove_marker(kHasMessagesMarker) && drain.inbox_has_more()) {
        perch.create_marker(kHasMessagesMarker);
    }
    return kExitOk;
}

}  // namespace zib
