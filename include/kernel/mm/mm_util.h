// Memory utilities that bridge user memory and the allocators, and safe probes of kernel
// addresses. The kmalloc copies of kernel strings and buffers (kstrdup, kmemdup) are
// declared with kmalloc in kernel/slab.h, kvfree with vmalloc in kernel/vmalloc.h.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

// A kmalloc copy of len bytes of user memory: the copy, or the error pointer -ENOMEM, or
// -EFAULT when the range is not the caller's or the copy faults. May sleep.
[[nodiscard]] void *memdup_user(user_ptr<const void> src, size_t len);
// A kmalloc copy of a user string of at most n bytes with its terminating zero: the copy,
// or the error pointer -EFAULT (a fault), -EINVAL (no zero within n bytes) or -ENOMEM.
// May sleep.
[[nodiscard]] char *strndup_user(user_ptr<const char> s, long n);

// Copies size bytes from or to a kernel address that may not be mapped, without an oops and
// without sleeping: 0, or -EFAULT when any byte could not be copied. Any context.
[[nodiscard]] long probe_kernel_read(void *destination, const void *source, size_t size);
[[nodiscard]] long probe_kernel_write(void *destination, const void *source, size_t size);

} // namespace kernel
