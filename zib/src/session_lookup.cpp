// Session lookup through the cache, falling back on a scan of the perches.
#include "session_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Every perch's session, sorted by agent name.
std::vector<SessionEntry> scan_perches(const Zibery& zibery) {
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
    for (auto& [agent, known_directory] : agents) {
        if (auto session = registered_session(zibery, agent, known_directory)) {
            entries.push_back(SessionEntry{std::move(*session), std::move(agent)});
        }
    }
    return entries;
}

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

    const auto entries = scan_perches(zibery);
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
    return found;
}

}  // namespace zib
