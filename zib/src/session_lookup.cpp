// Session lookup through the cache, falling back on a scan of the perches.
#include "session_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <vector>

#include "agent_info.h"
#include "failure.h"
#include "names.h"
#include "session_cache_text.h"

namespace zib {

namespace {

constexpr std::size_t kMaxSessionCacheBytes = 16 * 1024 * 1024;

// The session that the agent's info.json names, if the perch is a directory of its own (not a
// link to one elsewhere) with a readable info.json. known_directory: the directory listing
// already said so, which spares a call per perch in a scan.
std::optional<std::string> registered_session(const Zibery& zibery, const std::string& agent,
                                              bool known_directory = false) {
    if (!known_directory) {
        struct stat info {};
        if (::fstatat(zibery.fd.get(), agent.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode)) {
            return std::nullopt;
        }
    }
    std::string text;
    if (read_file_at(zibery.fd.get(), agent + "/" + kAgentInfoFile, kMaxAgentInfoBytes, text) !=
        0) {
        return std::nullopt;
    }
    return agent_info_session(text);
}

// Every perch's session, sorted by agent name. unsettled: some perch claims no session (it is
// being registered, or its info.json is broken), so a later look may find more.
std::vector<SessionEntry> scan_perches(const Zibery& zibery, bool& unsettled) {
    // fdopendir takes the descriptor it is given, so it gets a copy.
    const int fd = ::dup(zibery.fd.get());
    if (fd < 0) {
        throw_system_error("cannot read " + zibery.path, errno);
    }
    DIR* directory = ::fdopendir(fd);
    if (directory == nullptr) {
        const int err = errno;
        ::close(fd);
        throw_system_error("cannot read " + zibery.path, err);
    }
    std::vector<std::pair<std::string, bool>> agents;  // name, known to be a directory
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (is_valid_name(entry->d_name) &&
            (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)) {
            agents.emplace_back(entry->d_name, entry->d_type == DT_DIR);
        }
    }
    const int err = errno;
    ::closedir(directory);
    if (err != 0) {
        throw_system_error("cannot read " + zibery.path, err);
    }
    std::sort(agents.begin(), agents.end());
    std::vector<SessionEntry> entries;
    unsettled = false;
    for (auto& [agent, known_directory] : agents) {
        if (auto session = registered_session(zibery, agent, known_directory)) {
            entries.push_back(SessionEntry{std::move(*session), std::move(agent)});
        } else {
            unsettled = true;
        }
    }
    return entries;
}

// The sessions that no perch claimed when the perches were last read, so that the hooks of the
// many sessions without an agent need not read every info.json on every prompt. The list holds
// while the zibery directory is as it was then (the same modification time and link count: a
// perch made, removed or renamed changes them) and for a minute at most, which bounds how long
// an info.json rewritten in place under a new session can go unnoticed. It lives in a directory
// of its own, so that rewriting it leaves the zibery directory's time alone.
constexpr const char* kMissesDirectory = ".session-misses";
constexpr const char* kMissesFile = "list";
constexpr std::time_t kMissesLifetimeSeconds = 60;
constexpr std::size_t kMaxMisses = 256;
constexpr std::size_t kMaxMissesBytes = 256 * 1024;

// The first line of the list: the state of the zibery directory it holds for, and its time.
std::string misses_stamp(const struct stat& zibery_state) {
    return "zibery " + std::to_string(zibery_state.st_mtim.tv_sec) + "." +
           std::to_string(zibery_state.st_mtim.tv_nsec) + " " +
           std::to_string(zibery_state.st_nlink) + " ";
}

class SessionMisses {
  public:
    explicit SessionMisses(const Zibery& zibery) : zibery_(zibery) {
        valid_ = ::fstat(zibery.fd.get(), &state_) == 0;
    }

    // Whether the list says, and may still say, that no perch claims session_id.
    bool lists(const std::string& session_id) {
        if (!valid_ || !is_cacheable_session_id(session_id)) {
            return false;
        }
        UniqueFd directory(open_directory_at(zibery_.fd.get(), kMissesDirectory));
        if (!directory.valid() ||
            read_file_at(directory.get(), kMissesFile, kMaxMissesBytes, text_) != 0) {
            text_.clear();
            return false;
        }
        const std::string stamp = misses_stamp(state_);
        const auto end = text_.find('\n');
        if (!text_.starts_with(stamp) || end == std::string::npos) {
            text_.clear();
            return false;
        }
        const std::time_t now = std::time(nullptr);
        std::time_t made = 0;
        const char* begin = text_.data() + stamp.size();
        const auto [stop, error] = std::from_chars(begin, text_.data() + end, made);
        // Any time outside the last minute (in the future, or as far back as a planted number
        // goes) makes the list stale; now - made could overflow, now - lifetime cannot.
        if (error != std::errc() || stop != text_.data() + end || made > now ||
            made <= now - kMissesLifetimeSeconds) {
            text_.clear();
            return false;
        }
        const std::string line = "\n" + session_id + "\n";
        return text_.find(line, end) != std::string::npos;
    }

    // Adds session_id, found in no perch by a scan that began after the list was checked.
    void add(const std::string& session_id) {
        if (!valid_ || !is_cacheable_session_id(session_id)) {
            return;
        }
        // An entry older than the list it joins would outlive its own minute: a list that
        // still holds keeps its time, and a new one starts now.
        std::string body;
        std::string head;
        if (const auto end = text_.find('\n'); end != std::string::npos) {
            head = text_.substr(0, end + 1);
            body = text_.substr(end + 1);
            std::size_t lines =
                static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'));
            while (lines-- >= kMaxMisses) {
                body.erase(0, body.find('\n') + 1);
            }
        } else {
            head = misses_stamp(state_) + std::to_string(std::time(nullptr)) + "\n";
        }
        if (::mkdirat(zibery_.fd.get(), kMissesDirectory, 0700) != 0 && errno != EEXIST) {
            return;
        }
        UniqueFd directory(open_directory_at(zibery_.fd.get(), kMissesDirectory));
        if (directory.valid()) {
            // Only time is lost when this fails, as with the session cache.
            (void)replace_file_at(directory.get(), kMissesFile, head + body + session_id + "\n");
        }
    }

  private:
    const Zibery& zibery_;
    struct stat state_ {};
    bool valid_ = false;
    std::string text_;
};

}  // namespace

std::optional<std::string> find_session_agent(const Zibery& zibery, const std::string& session_id) {
    std::string cache_text;
    const int cache_error =
        read_file_at(zibery.fd.get(), kSessionCacheFile, kMaxSessionCacheBytes, cache_text);
    if (cache_error != 0) {
        // A missing, oversized or hostile cache (a link, a directory) is just a miss; the rewrite
        // below replaces it.
        cache_text.clear();
    } else if (auto agent = find_cached_agent(cache_text, session_id)) {
        if (registered_session(zibery, *agent) == session_id) {
            return agent;
        }
    }

    // Taken before the perches are read, so that a perch made while they are read makes the
    // list stale at once.
    SessionMisses misses(zibery);
    if (misses.lists(session_id)) {
        return std::nullopt;
    }
    bool unsettled = false;
    const auto entries = scan_perches(zibery, unsettled);
    std::optional<std::string> found;
    std::string claimants;
    int claims = 0;
    for (const auto& entry : entries) {
        if (entry.session_id == session_id) {
            if (!found) {
                found = entry.agent;
            }
            claimants += (claims++ == 0 ? "" : ", ") + entry.agent;
        }
    }
    if (claims > 1) {
        // Said when the perches are read, which the cache then spares the next prompts.
        warn("session " + session_id + " is claimed by agents " + claimants + "; serving " +
             *found + ", the first by name");
    }
    // Rewrite only when the perches say something new, so that hooks of a session that belongs
    // to no agent do not rewrite the same cache on every prompt. A cache that cannot be written
    // (a read-only or full zibery) is passed over in silence: it only saves time, and a hook
    // that runs on every prompt must not repeat a warning the user can do nothing about there.
    const std::string fresh_text = format_session_cache(entries);
    if (fresh_text != cache_text || (cache_error != 0 && cache_error != ENOENT)) {
        (void)replace_file_at(zibery.fd.get(), kSessionCacheFile, fresh_text);
    }
    if (!found && !unsettled) {
        misses.add(session_id);
    }
    return found;
}

}  // namespace zib
