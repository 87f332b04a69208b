// Where a path walk starts: the task's root and working directory. A task without a
// file-system context (none has one before the descriptor and context code gives it one)
// walks from the context kept here, which the boot code and tests set.
#pragma once

#include <kernel/fs.h>

namespace kernel {

// The current root and working directory, without references.
void walk_context_root(path *out);
void walk_context_pwd(path *out);
// Replaces the fallback pair (references are taken on the new pair, the old one dropped).
void walk_context_set(const path *root, const path *pwd);

} // namespace kernel
