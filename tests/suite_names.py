"""The names of the hook-chain suite's seven tests, in table order (ascending byte order), for the
scripts that check the suite from outside."""

TEST_NAMES = [
    "full_hook_chain_deliver_check_idle",
    "hook_check_clears_idle_ready",
    "hook_check_drains_pending_message",
    "hook_check_no_messages_returns_empty",
    "hook_idle_leaves_messages_for_poll",
    "hook_idle_sets_idle_ready",
    "session_cache_populated_on_lookup",
]
