// sendfile: file-to-file copies inside the kernel.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

// Up to count bytes of in_fd (from *ppos, or from its own position when ppos is null) to
// out_fd at its position: the bytes moved or an error (-EBADF, -ESPIPE for an offset on an
// input without positional reads, -EOVERFLOW past maximum, 0 meaning the smaller of the two
// file systems' limits). The position used advances by the bytes moved. May sleep.
[[nodiscard]] ssize_t file_send_range(unsigned out_fd, unsigned in_fd, s64 *ppos, size_t count,
				      s64 maximum);

// The system calls: a 32-bit offset (positions up to 0x7fffffff) and a 64-bit one.
[[nodiscard]] long sys_sendfile(unsigned out_fd, unsigned in_fd, user_ptr<s32> offset,
				u32 count);
[[nodiscard]] long sys_sendfile64(unsigned out_fd, unsigned in_fd, user_ptr<s64> offset,
				  u32 count);

} // namespace kernel
