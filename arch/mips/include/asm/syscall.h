// The o32 system-call table and the MIPS-specific handlers. The entry (scall32.S) indexes
// syscall_table with the number minus 4000; a zero slot counts as not implemented.
#pragma once

#include <asm/exception_frame.h>
#include <kernel/types.h>

namespace kernel {

using syscall_handler = void (*)();

extern "C" const syscall_handler syscall_table[];

extern "C" {
// Entry points of scall32.S.
void entry_syscall();
void syscall_indirect();
void sys_fork_wrapper();
void sys_clone_wrapper();
void sys_pipe_mips();
void sys_sysmips();
// Leaves the running handler through syscall_return with the frame as it stands.
[[noreturn]] void syscall_return_from(exception_frame *frame);
}

// The handler of every slot without a call: -ENOSYS.
long sys_not_implemented();
// The user thread pointer that rdhwr $29 returns: always 0.
long sys_set_thread_area(u32 tls);
// Not provided on this processor: always -ENOSYS.
long sys_cachectl(u32 address, u32 length, int operation);
// mmap with a byte offset (a multiple of 4096, else -EINVAL) and mmap2 with a page offset.
long sys_mmap_mips(u32 address, u32 length, u32 prot, u32 flags, int fd, s32 offset);
long sys_mmap2_mips(u32 address, u32 length, u32 prot, u32 flags, int fd, u32 page_offset);

} // namespace kernel
