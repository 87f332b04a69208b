// What the files of the exec core share: the argument area's set-up and accounting, and
// the string copies of exec_args.cpp.
#pragma once

#include <kernel/fs/binfmts.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

// The temporary stack area's flags: the stack flags (read, write, execute, their may-bits,
// grows-down, accounted) and the two set-up-incomplete bits.
constexpr u32 EXEC_STACK_FLAGS = 0x00100177;
constexpr u32 EXEC_STACK_INCOMPLETE = 0x00018000;
// The reserve setup_arg_pages grows the final stack by.
constexpr u32 EXEC_STACK_RESERVE = 131072;

// Releases the thread group's credential guard, which exec holds exactly while the
// request holds new_cred (from creds_prepare until install_exec_creds or binprm_free).
void exec_cred_guard_release();

// A fresh address space with the one-page argument area at its top: 0 or -ENOMEM.
[[nodiscard]] int exec_arg_area_create(binprm *request);
// Gives back the argument pages charged to the current address space.
void exec_arg_pages_uncharge(binprm *request);
// Counts a user vector (null counts 0): the count, -EFAULT or -E2BIG, or
// -EINTR_RESTART_NO_HANDLER for a pending fatal signal.
[[nodiscard]] int exec_count_strings(user_ptr<const u32> vector);
// Copies count strings of a vector (user addresses under the caller's address limit) into
// the area, last one first: 0, -EFAULT, -E2BIG, or -EINTR_RESTART_NO_HANDLER.
[[nodiscard]] int exec_copy_strings(int count, user_ptr<const u32> vector, binprm *request);

// The program's own random bytes (AT_RANDOM), from the non-blocking pool.
void exec_random_bytes(void *buf, size_t count);
// One draw for the layout (stack top, its alignment, the break): get_random_int, which is
// keyed from the same pool and costs one hash block instead of a pool extraction.
[[nodiscard]] u32 exec_random_u32();

// Opens the named file for execution relative to the working directory: the file with
// write access denied, or an error pointer.
[[nodiscard]] file *exec_open_file(path_name *name);

} // namespace kernel
