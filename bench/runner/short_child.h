// The short child process the parallel benchmarks run: a shell loop that keeps one core busy for
// a few milliseconds, so that two of them at once need two cores.
#pragma once

inline constexpr const char* kShortChild[] = {
    "/bin/sh", "-c", "i=0; while [ $i -lt 3000 ]; do i=$((i+1)); done", nullptr};
