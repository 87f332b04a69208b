// Memory utilities that bridge user memory and the allocators. The kmalloc copies of
// kernel strings and buffers (kstrdup, kmemdup) are declared with kmalloc in kernel/slab.h,
// kvfree with vmalloc in kernel/vmalloc.h.
#pragma once

#include <kernel/types.h>
#include <kernel/user_ptr.h>

namespace kernel {

// A kmalloc copy of len bytes of user memory: the copy, or the error pointer -ENOMEM, or
// -EFAULT when the range is not the caller's or the copy faults. May sleep.
[[nodiscard]] void *memdup_user(user_ptr<const void> src, size_t len);

} // namespace kernel
