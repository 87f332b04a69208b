// What the user-mode helper code shares with its own tests.
#pragma once

namespace kernel {

// When set, helper children run this in place of executing the program: 0 for a program
// that was executed, or a negative error. Tests stand in for programs with it.
extern int (*umh_exec_hook)(const char *path, const char *const *argv, const char *const *envp);

} // namespace kernel
