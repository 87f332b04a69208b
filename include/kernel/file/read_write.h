// Reading, writing and seeking on open files: the checks every transfer passes, the choice
// of transfer operation, the copy-in of user I/O vectors and the ready-made seek operations.
#pragma once

#include <kernel/fs/fs.h>
#include <kernel/uaccess/iov_iter.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/list.h>
#include <uapi/fs/uio.h>

namespace kernel {

struct task_struct;

// The control block handed to the vector and iterator operations; there is no asynchronous
// I/O, so only the file, the waiter and the position are live.
struct kiocb {
	file *filp;
	void *context;
	void *cancel;
	void *private_data;
	task_struct *waiter;
	u64 user_data;
	s64 pos;
	u32 nbytes;
	list_link link;
	void *event_counter;
};

// The most one transfer moves (the largest page multiple below 2 GiB) and the most vector
// entries one call takes.
constexpr size_t MAX_RW_COUNT = 0x7ffff000;
constexpr unsigned UIO_FASTIOV = 8;

constexpr int RW_READ = 0;
constexpr int RW_WRITE = 1;
constexpr int RW_CHECK_LENGTHS = -1;

[[nodiscard]] ssize_t vfs_read(file *f, user_ptr<char> buf, size_t count, s64 *pos);
[[nodiscard]] ssize_t vfs_write(file *f, user_ptr<const char> buf, size_t count, s64 *pos);
[[nodiscard]] ssize_t vfs_readv(file *f, user_ptr<const user_iovec> vec, unsigned long segs,
				s64 *pos);
[[nodiscard]] ssize_t vfs_writev(file *f, user_ptr<const user_iovec> vec, unsigned long segs,
				 s64 *pos);
[[nodiscard]] ssize_t __kernel_write(file *f, const char *buf, size_t count, s64 *pos);
[[nodiscard]] ssize_t rw_check_area(int direction, file *f, const s64 *pos, size_t count);
// Total bytes (shortened to MAX_RW_COUNT) or error; *out is the array used, inline or
// allocated, also on error.
[[nodiscard]] ssize_t copy_check_user_iovec(int direction, user_ptr<const user_iovec> vec,
					    unsigned long segs, unsigned inline_capacity,
					    user_iovec *inline_array, user_iovec **out);
[[nodiscard]] unsigned long iov_shorten(user_iovec *vec, unsigned long segs, size_t limit);

// Seeking.
[[nodiscard]] s64 vfs_llseek(file *f, s64 offset, int whence);
s64 vfs_setpos(file *f, s64 offset, s64 maximum);
s64 generic_file_llseek_size(file *f, s64 offset, int whence, s64 maximum, s64 end);
s64 generic_file_llseek(file *f, s64 offset, int whence);
s64 fixed_size_llseek(file *f, s64 offset, int whence, s64 size);
s64 default_llseek(file *f, s64 offset, int whence);
s64 noop_llseek(file *f, s64 offset, int whence);
s64 no_llseek(file *f, s64 offset, int whence);

// The system calls.
[[nodiscard]] long sys_read(unsigned fd, user_ptr<char> buf, u32 count);
[[nodiscard]] long sys_write(unsigned fd, user_ptr<const char> buf, u32 count);
[[nodiscard]] long sys_lseek(unsigned fd, s32 offset, u32 whence);
[[nodiscard]] long sys_llseek(unsigned fd, u32 high, u32 low, user_ptr<s64> result, u32 whence);
[[nodiscard]] long sys_readv(unsigned fd, user_ptr<const user_iovec> vec, u32 segs);
[[nodiscard]] long sys_writev(unsigned fd, user_ptr<const user_iovec> vec, u32 segs);
[[nodiscard]] long sys_pread64(unsigned fd, user_ptr<char> buf, u32 count, u32 pad, u32 pos_low,
			       u32 pos_high);
[[nodiscard]] long sys_pwrite64(unsigned fd, user_ptr<const char> buf, u32 count, u32 pad,
				u32 pos_low, u32 pos_high);
[[nodiscard]] long sys_preadv(unsigned fd, user_ptr<const user_iovec> vec, u32 segs, u32 low,
			      u32 high);
[[nodiscard]] long sys_pwritev(unsigned fd, user_ptr<const user_iovec> vec, u32 segs, u32 low,
			       u32 high);

} // namespace kernel
