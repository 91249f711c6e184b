// hook-check: the agent is about to work, so it is not idle and whatever waits for it is handed
// over now. The messages are written to standard output first and marked delivered (or their
// inbox files removed) only after the write succeeded, inside the transaction that read them:
// a crash or failed write before that point leaves every message pending, to be shown again,
// never lost; and the perch lock with the transaction keeps two hook-checks from both showing
// the same message.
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

void drain(const HookSession& session, std::size_t output_limit) {
    const Perch& perch = session.perch;
    OutputBudget budget(output_limit);
    std::vector<Message> messages;

    std::optional<Spool> spool;
    std::vector<SpoolRow> rows;
    // A perch that was never sent anything has no spool, and hook-check does not make one; an
    // empty file (a deliver that stopped before its first commit) holds nothing either, and
    // is left exactly as it is.
    if (perch.entry_size(kSpoolFile) > 0) {
        spool.emplace(perch.resolved_path() + "/" + kSpoolFile, perch.file_path(kSpoolFile),
                      Spool::Use::drain);
        spool->begin();
        rows = spool->pending(static_cast<std::int64_t>(std::time(nullptr)), budget);
        for (const auto& row : rows) {
            messages.push_back(row.message);
        }
    }

    Inbox inbox(perch);
    std::vector<InboxFile> taken;
    if (!budget.exhausted()) {
        for (auto& file : inbox.list()) {
            Message message;
            if (!inbox.read(file, message)) {
                continue;
            }
            if (!budget.admit(message)) {
                break;
            }
            messages.push_back(std::move(message));
            taken.push_back(std::move(file));
        }
    }

    if (messages.empty()) {
        return;  // the spool's destructor ends its transaction
    }
    const std::string event =
        session.input.hook_event_name.value_or(std::string(kDefaultHookEvent));
    if (const int err = write_all(STDOUT_FILENO, format_hook_output(event, messages))) {
        throw_system_error("cannot write the hook output", err);
    }
    if (spool) {
        spool->mark_delivered(rows);
        spool->commit(
            "the messages were shown but will be shown again: cannot mark them delivered in");
    }
    for (const auto& file : taken) {
        inbox.remove(file);
    }
    if (budget.exhausted()) {
        perch.create_marker(kHasMessagesMarker);
    }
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
    const bool had_messages_marker = perch.remove_marker(kHasMessagesMarker);
    perch.remove_marker(kIdleReadyMarker);
    try {
        drain(*session, output_limit);
    } catch (const Failure&) {
        // Whatever is still pending is still announced.
        if (had_messages_marker) {
            try {
                perch.create_marker(kHasMessagesMarker);
            } catch (const Failure&) {
            }
        }
        throw;
    }
    return kExitOk;
}

}  // namespace zib
