// The file-system steps of the fixtures and tests: each either does its whole job or fails the
// calling test (runner::Failure) with a message that names the path and the system's error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace hook_chain {

// Creates `dir` and every missing parent; an existing directory is fine.
void create_dirs(const std::filesystem::path& dir);

// Creates the file or truncates it, then writes all of `bytes`.
void write_file(const std::filesystem::path& file, std::string_view bytes);

// Whether the path's metadata can be read, following symbolic links; the entry's type does not
// matter.
bool path_exists(const std::filesystem::path& path);

// The whole file, which must be valid UTF-8.
std::string read_utf8_file(const std::filesystem::path& file);

// Counts the entries of `dir` whose name has exactly the extension `extension` (the text after
// the last dot; a name whose only dot is its first character has none), whatever their type.
std::size_t count_entries_with_extension(const std::filesystem::path& dir,
                                         std::string_view extension);

}  // namespace hook_chain
