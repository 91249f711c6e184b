// The time limit events of the running tests, looked at only when the runner wakes: a test's
// limit is a point in time, so a busy runner that wakes late still finds every limit passed.
#include "run/deadlines.h"

#include <algorithm>

#include "job/stopped_processes.h"

namespace runner {

std::optional<Deadlines::Clock::time_point> Deadlines::next_wake() const {
    std::optional<Clock::time_point> wake = next_limit_event();
    if (!warnings_.empty() && (!wake || warnings_.front().due < *wake)) {
        wake = warnings_.front().due;
    }
    return wake;
}

void Deadlines::warn_at(std::size_t id, const TestDescriptor& test, Clock::time_point due,
                        bool replaces_earlier) {
    if (replaces_earlier) {
        std::erase_if(warnings_, [id](const Warning& w) { return w.id == id; });
    }
    warnings_.push_back({id, &test, due});
}

void Deadlines::watch(std::size_t id, const TestDescriptor& test, std::uint64_t child_tag,
                      Clock::time_point started, std::shared_ptr<CaptureBuffer> output) {
    if (const std::optional<TestTimeLimit> limit = limits_.for_test(test, started)) {
        watches_[id] = Watch{*limit, child_tag, std::move(output), false, false, {}, {}};
    }
}

std::optional<TestTimeLimit> Deadlines::unwatch(std::size_t id, Clock::time_point now) {
    const auto found = watches_.find(id);
    if (found == watches_.end()) {
        return std::nullopt;
    }
    const Watch watch = found->second;
    watches_.erase(found);
    if (watch.out_of_time || now >= watch.limit.at) {
        return watch.limit;
    }
    return std::nullopt;
}

std::optional<Deadlines::Clock::time_point> Deadlines::next_limit_event() const {
    std::optional<Clock::time_point> next;
    for (const auto& [id, watch] : watches_) {
        const Clock::time_point at = watch.next_event();
        next = next ? std::min(*next, at) : at;
    }
    return next;
}

// Each step is taken as soon as its time has come, several in one call when a late wake-up
// finds them all due; the next one is timed from the moment this one was taken.
void Deadlines::end_children(Watch& watch, bool kill) {
    if (end_children_) {
        end_children_(watch.child_tag, kill);
    } else if (kill) {
        kill_children(watch.child_tag, watch.output.get());
    } else {
        ask_children_to_end(watch.child_tag, watch.output.get());
    }
}

void Deadlines::enforce(Clock::time_point now) {
    for (auto& [id, watch] : watches_) {
        if (!watch.out_of_time && now >= watch.limit.at) {
            watch.out_of_time = true;
            watch.kill_at = now + limits_.grace();
            end_children(watch, false);
        }
        if (watch.out_of_time && !watch.killed && now >= watch.kill_at) {
            watch.killed = true;
            watch.given_up_at = now + limits_.drain();
            end_children(watch, true);
        }
        if (watch.killed && now >= watch.given_up_at) {
            found_hung_ = true;
        }
    }
}

std::vector<Deadlines::OutOfTime> Deadlines::take_out_of_time(Clock::time_point now) {
    std::vector<OutOfTime> out_of_time;
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (it->second.out_of_time || now >= it->second.limit.at) {
            out_of_time.push_back({it->first, it->second.limit});
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
    return out_of_time;
}

}  // namespace runner
