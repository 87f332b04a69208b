// Sockets are not built yet. A subsystem not built yet has one strong stub file that says what
// absent means; the real subsystem replaces it in the build when it lands. No weak symbols
// outside linker-section symbols and architecture hooks.
//
// Without sockets a socket node opened through the file system gets no operations, like any
// other inode that has none.
#include <kernel/fs/fs.h>
#include <kernel/net/socket.h>

namespace kernel {

const file_operations bad_sock_fops = {};

} // namespace kernel
