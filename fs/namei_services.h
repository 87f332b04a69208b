// Services path lookup calls whose owners may not be linked yet: each is referenced weakly
// and tested before the call; the comment says what happens without it.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct file;

// The descriptor table: without it no descriptor is open, so a lookup relative to one
// fails with -EBADF.
[[gnu::weak]] file *fget_raw(unsigned int fd);
[[gnu::weak]] void fput(file *f);
// The task's file-creation mask: without it nothing is masked.
[[gnu::weak]] u32 current_umask();

} // namespace kernel
