// The stack is walked by the unwinder the C++ runtime already uses for exceptions (libgcc's, from
// the .eh_frame tables, so no frame pointers are needed), and each address is placed in its
// module by _dl_find_object(), which glibc makes lock-free and async-signal-safe for unwinders.
// Neither allocates once primed; the walk is bounded by the frame count.
#include <dlfcn.h>
#include <link.h>
#include <unwind.h>

#include "stack/captured_stack.h"

namespace runner {
namespace {

struct Walk {
    CapturedStack* into;
    std::size_t skip;
    bool from_signal;
    bool seen_signal_frame;
};

bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The index of `path` in the stack's module table, added when there is room.
std::uint8_t module_index(CapturedStack& stack, const char* path) {
    for (std::uint32_t i = 0; i < stack.module_count; ++i) {
        if (same_text(stack.modules[i], path)) {
            return static_cast<std::uint8_t>(i);
        }
    }
    std::size_t length = 0;
    while (path[length] != '\0') {
        ++length;
    }
    if (stack.module_count == CapturedStack::kModules ||
        length >= CapturedStack::kModulePathBytes) {
        return CapturedStack::kNoModule;
    }
    char* entry = stack.modules[stack.module_count];
    for (std::size_t i = 0; i <= length; ++i) {
        entry[i] = path[i];
    }
    return static_cast<std::uint8_t>(stack.module_count++);
}

void record(CapturedStack& stack, std::uintptr_t ip, bool exact) {
    CapturedStack::Frame& frame = stack.frames[stack.count++];
    frame.exact = exact ? 1 : 0;
    frame.address = ip;
    frame.module = CapturedStack::kNoModule;
    // A return address may point just past the end of its function (a call that never returns):
    // its call instruction is what names the frame.
    dl_find_object found{};
    if (::_dl_find_object(reinterpret_cast<void*>(exact ? ip : ip - 1), &found) == 0 &&
        found.dlfo_link_map != nullptr) {
        const link_map* map = found.dlfo_link_map;
        const std::uint8_t module = module_index(stack, map->l_name != nullptr ? map->l_name : "");
        if (module != CapturedStack::kNoModule) {
            frame.module = module;
            frame.address = ip - map->l_addr;
        }
    }
}

_Unwind_Reason_Code step(_Unwind_Context* context, void* argument) {
    auto& walk = *static_cast<Walk*>(argument);
    int before_instruction = 0;
    const std::uintptr_t ip = _Unwind_GetIPInfo(context, &before_instruction);
    if (ip == 0) {
        return _URC_END_OF_STACK;
    }
    if (walk.from_signal && !walk.seen_signal_frame) {
        // The handler's frames and the signal's trampoline: the thread was not there.
        if (before_instruction == 0) {
            return _URC_NO_REASON;
        }
        walk.seen_signal_frame = true;
        walk.skip = 0;
    } else if (walk.skip > 0) {
        --walk.skip;
        return _URC_NO_REASON;
    }
    CapturedStack& stack = *walk.into;
    if (stack.count == CapturedStack::kFrames) {
        stack.cut = 1;
        return _URC_END_OF_STACK;
    }
    record(stack, ip, before_instruction != 0);
    return _URC_NO_REASON;
}

}  // namespace

void capture_stack(CapturedStack& into, std::size_t skip, bool from_signal) noexcept {
    into.count = 0;
    into.cut = 0;
    into.module_count = 0;
    // This function's own frame is the first the walk sees.
    Walk walk{&into, skip + 1, from_signal, false};
    _Unwind_Backtrace(step, &walk);
}

void prime_stack_capture() noexcept {
    // The first walk binds the unwinder's entry points and reads this thread's tables.
    static CapturedStack scratch;
    capture_stack(scratch);
}

}  // namespace runner
