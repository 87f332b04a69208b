// What the pipe files share among themselves.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct file;
struct inode;

// The open of a FIFO (and the open slot of pipe files): attaches the inode's pipe.
int fifo_file_open(inode *node, file *f);
// A size in bytes rounded up to a power-of-two number of pages (0: one page); 0 when
// the result does not fit in 32 bits.
[[nodiscard]] unsigned long pipe_size_round(unsigned long bytes);

} // namespace kernel
