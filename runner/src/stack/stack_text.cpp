// Names come from elfutils' libdw: it reads the DWARF 5 line tables and symbol tables g++ 12
// writes, finds separate debug files by build id, and reads a module offline from its path,
// which is how a frame taken in another process (a crashed worker) is named here. Each module
// is opened once, on first use, and kept for the life of the process; libdw is not thread-safe
// per session, so one lock covers every lookup.
#include "stack/stack_text.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace runner {
namespace {

// The path the main executable is read from: the frames of every process running it name it
// with an empty module path.
constexpr const char* kOwnExecutable = "/proc/self/exe";

std::mutex g_mutex;
const void* g_root = nullptr;

const Dwfl_Callbacks kOffline = {
    dwfl_build_id_find_elf,
    dwfl_standard_find_debuginfo,
    dwfl_offline_section_address,
    nullptr,
};

// The module at `path`, laid at its ELF addresses (no load bias); null when it cannot be read.
// Kept open until the process ends, as its lookups may come at any time.
Dwfl_Module* module_at(const std::string& path) {
    static auto* modules = new std::map<std::string, Dwfl_Module*>;
    if (const auto found = modules->find(path); found != modules->end()) {
        return found->second;
    }
    Dwfl_Module* module = nullptr;
    const std::string file = path.empty() ? kOwnExecutable : path;
    if (Dwfl* session = dwfl_begin(&kOffline)) {
        module = dwfl_report_elf(session, path.empty() ? "main" : path.c_str(), file.c_str(), -1, 0,
                                 false);
        dwfl_report_end(session, nullptr, nullptr);
        if (module == nullptr) {
            dwfl_end(session);
        }
    }
    (*modules)[path] = module;
    return module;
}

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

struct Named {
    std::string function;  // empty when no symbol covers the address
    std::string place;     // "file:line"; empty without line information
    std::string text;      // the whole line: function and place, or module+offset
};

std::string module_path(const CapturedStack& stack, const CapturedStack::Frame& frame) {
    return stack.modules[frame.module];
}

// The address that names the frame: a return address points past its call, and the call is what
// the frame is doing.
Dwarf_Addr named_address(const CapturedStack::Frame& frame) {
    return frame.exact ? frame.address : frame.address - 1;
}

// A function of the standard library's, by its name: a demangled template's name starts with its
// return type ("void std::__invoke_impl<...>(...)"), whatever the build inlined.
bool is_standard_library(std::string_view function) {
    const std::size_t arguments = function.find('(');
    return function.starts_with("std::") || function.find(" std::") < arguments;
}

// The name DWARF gives a function's scope (its linkage name demangled where it has one); empty
// when it gives none.
std::string scope_name(Dwarf_Die* scope) {
    Dwarf_Attribute attribute;
    for (const int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
        if (dwarf_attr_integrate(scope, name, &attribute) != nullptr) {
            if (const char* text = dwarf_formstring(&attribute)) {
                return demangled(text);
            }
        }
    }
    if (dwarf_attr_integrate(scope, DW_AT_name, &attribute) != nullptr) {
        if (const char* text = dwarf_formstring(&attribute)) {
            return text;
        }
    }
    return {};
}

// Where the inlined scope was called from, in the function it was inlined into.
std::string call_site(Dwarf_Die* cu, Dwarf_Die* scope) {
    Dwarf_Attribute attribute;
    Dwarf_Word file = 0;
    Dwarf_Word line = 0;
    Dwarf_Files* files = nullptr;
    std::size_t count = 0;
    if (dwarf_formudata(dwarf_attr(scope, DW_AT_call_file, &attribute), &file) != 0 ||
        dwarf_formudata(dwarf_attr(scope, DW_AT_call_line, &attribute), &line) != 0 ||
        dwarf_getsrcfiles(cu, &files, &count) != 0 || file >= count) {
        return {};
    }
    const char* name = dwarf_filesrc(files, file, nullptr, nullptr);
    return name != nullptr ? std::string(name) + ":" + std::to_string(line) : std::string();
}

Named named(std::string function, std::string place) {
    Named frame{std::move(function), std::move(place), {}};
    frame.text = frame.function + (frame.place.empty() ? "" : " at " + frame.place);
    return frame;
}

// The frame's names, innermost first: one for each function inlined where it stands, then the
// function the code belongs to.
std::vector<Named> name_frame(const CapturedStack& stack, const CapturedStack::Frame& frame) {
    if (frame.module == CapturedStack::kNoModule || frame.module >= stack.module_count) {
        return {Named{{}, {}, hex(frame.address)}};
    }
    const std::string path = module_path(stack, frame);
    const Dwarf_Addr address = named_address(frame);
    Dwfl_Module* module = module_at(path);
    std::string function;
    std::string place;
    if (module != nullptr) {
        if (const char* symbol = dwfl_module_addrname(module, address)) {
            function = demangled(symbol);
        }
        if (Dwfl_Line* line = dwfl_module_getsrc(module, address)) {
            int number = 0;
            if (const char* file =
                    dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
                place = std::string(file) + ":" + std::to_string(number);
            }
        }
    }
    if (function.empty()) {
        const std::string name = path.empty() ? kOwnExecutable : path;
        return {Named{{}, {}, name + "+" + hex(frame.address)}};
    }
    std::vector<Named> names;
    Dwarf_Addr bias = 0;
    Dwarf_Die* cu = dwfl_module_addrdie(module, address, &bias);
    Dwarf_Die* scopes = nullptr;
    const int count = cu != nullptr ? dwarf_getscopes(cu, address - bias, &scopes) : 0;
    for (int i = 0; i < count && dwarf_tag(&scopes[i]) != DW_TAG_subprogram; ++i) {
        if (dwarf_tag(&scopes[i]) == DW_TAG_inlined_subroutine) {
            std::string name = scope_name(&scopes[i]);
            names.push_back(named(name.empty() ? "?" : std::move(name), place));
            place = call_site(cu, &scopes[i]);
        }
    }
    std::free(scopes);
    names.push_back(named(std::move(function), std::move(place)));
    return names;
}

// The root function's module and its range of ELF addresses there.
struct Root {
    std::string module;
    Dwarf_Addr begin = 0;
    Dwarf_Addr end = 0;
};

std::optional<Root> root_range() {
    if (g_root == nullptr) {
        return std::nullopt;
    }
    dl_find_object found{};
    if (::_dl_find_object(const_cast<void*>(g_root), &found) != 0 ||
        found.dlfo_link_map == nullptr) {
        return std::nullopt;
    }
    Root root;
    root.module = found.dlfo_link_map->l_name != nullptr ? found.dlfo_link_map->l_name : "";
    const Dwarf_Addr address =
        reinterpret_cast<std::uintptr_t>(g_root) - found.dlfo_link_map->l_addr;
    Dwfl_Module* module = module_at(root.module);
    GElf_Sym symbol{};
    GElf_Off offset = 0;
    if (module == nullptr || dwfl_module_addrinfo(module, address, &offset, &symbol, nullptr,
                                                  nullptr, nullptr) == nullptr) {
        return std::nullopt;
    }
    root.begin = address - offset;
    root.end = root.begin + std::max<GElf_Xword>(symbol.st_size, 1);
    return root;
}

bool in_root(const CapturedStack& stack, const CapturedStack::Frame& frame, const Root& root) {
    if (frame.module == CapturedStack::kNoModule || frame.module >= stack.module_count ||
        module_path(stack, frame) != root.module) {
        return false;
    }
    const Dwarf_Addr address = named_address(frame);
    return address >= root.begin && address < root.end;
}

}  // namespace

void set_stack_root(const void* function) {
    std::lock_guard lock(g_mutex);
    g_root = function;
}

std::string stack_text(const CapturedStack& stack) {
    std::lock_guard lock(g_mutex);
    const std::size_t count = std::min<std::size_t>(stack.count, CapturedStack::kFrames);
    const std::optional<Root> root = root_range();
    std::vector<Named> frames;
    for (std::size_t i = 0; i < count; ++i) {
        if (root && in_root(stack, stack.frames[i], *root)) {
            // What called the body through std::function stands between it and the root.
            while (!frames.empty() && is_standard_library(frames.back().function)) {
                frames.pop_back();
            }
            break;
        }
        for (Named& name : name_frame(stack, stack.frames[i])) {
            frames.push_back(std::move(name));
        }
    }
    std::string text;
    for (std::size_t i = 0; i < frames.size();) {
        std::size_t same = i + 1;
        while (same < frames.size() && frames[same].text == frames[i].text) {
            ++same;
        }
        text += "  " + std::to_string(i) + ": " + frames[i].text + "\n";
        if (same - i > 1) {
            text += "     (and " + std::to_string(same - i - 1) + " more frames of the same)\n";
        }
        i = same;
    }
    if (stack.cut != 0 && frames.size() == count) {
        text += "  (the stack goes on: only its innermost " +
                std::to_string(CapturedStack::kFrames) + " frames were taken)\n";
    }
    return text;
}

std::string stack_block(std::string_view output, std::string_view title,
                        const CapturedStack& stack) {
    const std::string frames = stack_text(stack);
    if (frames.empty()) {
        return {};
    }
    return std::string(!output.empty() && output.back() != '\n' ? "\n\n" : "\n") +
           std::string(title) + ":\n" + frames;
}

}  // namespace runner
