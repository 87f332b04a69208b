// Sockets as the file layer sees them.
#pragma once

namespace kernel {

struct file_operations;

// The operations of a socket node opened through the file system (not a socket itself).
extern const file_operations bad_sock_fops;

} // namespace kernel
