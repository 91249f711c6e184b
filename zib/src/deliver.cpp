// deliver: takes one message for a registered agent and keeps it as an inbox file. The body is
// read whole and checked before anything is written. The marker is set before the file gets its
// name, both under the perch lock, so a kill at any moment leaves no message, or a message with
// its marker, or a marker with nothing behind it (which the next hook-check clears); and a
// hook-check, which holds the same lock from its reading to its clearing of the marker, never
// clears the marker of a message it did not see.
#include <unistd.h>

#include <cerrno>

#include "commands.h"
#include "failure.h"
#include "inbox_draft.h"
#include "inbox_text.h"
#include "perch.h"
#include "utf8.h"
#include "zibery.h"

namespace zib {

namespace {

std::string read_body() {
    std::string body;
    // One byte more than the limit: room for the line feed that is not part of the message.
    const int err = read_to_end(STDIN_FILENO, kMaxBodyBytes + 1, body);
    if (err != 0 && err != EFBIG) {
        throw_system_error("cannot read the message from standard input", err);
    }
    // "echo text | zib deliver ..." ends the text with a line feed that is not part of it.
    if (err == 0 && body.ends_with('\n')) {
        body.pop_back();
    }
    if (err == EFBIG || body.size() > kMaxBodyBytes) {
        throw_failure("the message is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
    }
    if (body.empty()) {
        throw_failure("the message is empty");
    }
    if (!is_valid_utf8(body)) {
        throw_failure("the message is not valid UTF-8 text");
    }
    return body;
}

Perch open_registered_perch(const EnvironmentLookup& environment, const std::string& agent) {
    const std::string path = zibery_path(environment);
    const auto zibery = open_zibery(path);
    std::optional<Perch> perch;
    if (zibery) {
        perch = Perch::open(*zibery, agent);
    }
    if (!perch || !perch->is_registered()) {
        throw_failure("no agent '" + agent + "' is registered: " + path + "/" + agent +
                      "/info.json does not exist");
    }
    return std::move(*perch);
}

}  // namespace

int deliver(const EnvironmentLookup& environment, const std::string& agent,
            const std::string& sender) {
    const Perch perch = open_registered_perch(environment, agent);
    const std::string body = read_body();
    // Any value but "0" takes the strict path even where the file system is taken to order data
    // before names (one that says it is ext4 or xfs but is not, or that an administrator does not
    // trust); it costs one flush more.
    const auto strict_setting = environment("ZIB_STRICT_SYNC");
    const bool strict = strict_setting && !strict_setting->empty() && *strict_setting != "0";
    InboxDraft draft(perch, format_inbox_content(sender, body), strict);

    // A lock held too long (a hook-check stuck on a busy spool) is not waited out: the marker
    // is then set both before and after the naming, so a hook-check that clears it meanwhile
    // cannot leave the message unannounced.
    bool locked = true;
    try {
        perch.lock();
    } catch (const Failure&) {
        locked = false;
    }
    // A marker that cannot be set does not stop the message: the next hook-check reads the
    // inbox whether or not it is set. Only an idle agent would not be woken.
    std::string marker_problem;
    auto announce = [&] {
        try {
            perch.create_marker(kHasMessagesMarker);
        } catch (const Failure& failure) {
            marker_problem = failure.what();
        }
    };
    announce();
    draft.publish();
    if (!locked) {
        announce();
    }
    perch.unlock();
    draft.flush();
    if (!marker_problem.empty()) {
        warn("the message is stored, but " + marker_problem);
    }
    return kExitOk;
}

}  // namespace zib
