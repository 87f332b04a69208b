// The one service the user-mode helpers use that comes in a later issue: executing a program
// file. Referenced weakly; without it every helper program fails to execute with -ENOENT.
#pragma once

namespace kernel {

// Executes a program in the current task (a kernel helper child): 0, or a negative error.
[[gnu::weak]] int exec_program(const char *path, const char *const *argv,
			       const char *const *envp);

} // namespace kernel
