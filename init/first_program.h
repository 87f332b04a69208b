// The init thread's last steps: the console as descriptors 0-2, the choice between the
// built-in initial file system's program and the real root, and the execution of the first
// user program.
#pragma once

namespace kernel {

// Opens "/dev/console" as descriptors 0, 1 and 2 (a warning when it cannot be opened), then
// keeps the initial file system as the root when it holds the ramdisk program ("rdinit=",
// default "/init"), else prepares the real root; then asks for the modules the boot options
// name. The init thread, after the init levels.
void first_program_console_and_root();
// 0 when the program was loaded (the init thread then returns to user mode as it), else the
// negative error.
[[nodiscard]] int first_program_exec(const char *path);
// first_program_exec, reporting every failure but a missing file.
[[nodiscard]] int first_program_try(const char *path);
// Runs the ramdisk program, the "init=" program, then the default candidates: 0 once one of
// them was loaded; panics when none could be.
int first_program_run();

} // namespace kernel
