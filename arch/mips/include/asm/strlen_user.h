// The length of a string in user memory (arch/mips/lib/strlen_user.S).
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

extern "C" {
// The length including the NUL, or 0 on a fault or when the string leaves the memory the
// running task's address limit allows (every byte is checked). May sleep to fault pages in.
[[nodiscard]] size_t __strlen_user_asm(const char *s);
[[nodiscard]] size_t __strlen_kernel_asm(const char *s);
}

[[nodiscard]] inline size_t
strlen_user(user_ptr<const char> s)
{
	return __strlen_user_asm(reinterpret_cast<const char *>(s.unsafe_address()));
}

} // namespace kernel
