// Removing a directory tree that tests and the tool filled freely: whatever permissions its
// directories were left with, without following a symbolic link out of the tree, and while a
// straggling tool may still be adding files to it.
#pragma once

#include <filesystem>

namespace hook_chain {

// Removes `path` and, when it is a directory, everything below it. A directory that lacks the
// read, write or search permission of its owner gets it first (removing its entries needs all
// three); symbolic links are removed, never followed. When an entry appears while the tree is
// being removed, the removal goes round again, a bounded number of times. Returns whether `path`
// is gone; errors are otherwise ignored, since callers clean up on their way out.
bool remove_tree(const std::filesystem::path& path);

}  // namespace hook_chain
