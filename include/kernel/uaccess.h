// Copying between kernel buffers and user memory. Faults resolve through the exception table,
// so a bad user address gives a short copy instead of an oops.
#pragma once

#include <kernel/types.h>
#include <kernel/user_ptr.h>

namespace kernel {

// Copies n bytes from user memory; returns the number of bytes that could not be copied
// (0 on success). May sleep to fault pages in.
[[nodiscard]] size_t copy_from_user(void *to, user_ptr<const void> from, size_t n);
// Copies n bytes to user memory; returns the number of bytes that could not be copied (0 on
// success). May sleep to fault pages in.
[[nodiscard]] size_t copy_to_user(user_ptr<void> to, const void *from, size_t n);

} // namespace kernel
