// Splice: data moved between files and pipes as page references in the pipe's ring rather
// than copied through user memory. File systems put the ready-made operations below into
// their splice_read and splice_write slots; a file without them is read into fresh pages
// through its read operations and written through kernel writes. sendfile copies file to
// file through a private pipe (do_splice_direct).
//
// Locks: the pipe lock of pipe_fs.h covers the ring; two pipes are locked in address order.
// Every operation here may sleep.
#pragma once

#include <kernel/fs/pipe_fs.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/fs/uio.h>

namespace kernel {

struct file;
struct iov_iter;

// The state of draining a pipe into an actor.
struct splice_cursor {
	size_t remaining;		// bytes still wanted
	unsigned current_len;		// bytes of the current buffer offered to the actor
	unsigned flags;			// SPLICE_F_* (uapi/fs/splice.h)
	union {
		file *f;
		iov_iter *iter;
	} target;
	s64 pos;			// file position of the next byte
	s64 *out_pos;			// do_splice_direct: where the output position is kept
	size_t done;
	bool wake_writers;		// a buffer was freed in a pipe with holders
};

// Consumes at most cursor->current_len bytes of buf: the bytes taken or an error.
using splice_actor = int (*)(pipe *p, pipe_buf *buf, splice_cursor *cursor);
// Takes cursor->current_len bytes from the whole pipe: the bytes taken or an error.
using splice_direct_actor = ssize_t (*)(pipe *p, splice_cursor *cursor);

// Drains the locked pipe into actor until cursor->remaining is met, the writers are gone or
// (after progress) nobody is about to write: the bytes done, or the error when none.
[[nodiscard]] ssize_t __splice_from_pipe(pipe *p, splice_cursor *cursor, splice_actor actor);
// The same with the pipe locked here; *pos advances by what was done.
[[nodiscard]] ssize_t splice_pipe_feed(pipe *p, file *f, s64 *pos, size_t len, unsigned flags,
				       splice_actor actor);

// splice_read operations: up to len bytes of f at *pos into the pipe; *pos advances.
// From the page cache, without copying.
[[nodiscard]] ssize_t generic_file_splice_read(file *f, s64 *pos, pipe *p, size_t len,
					       unsigned flags);
// Through the file's read into fresh pages.
[[nodiscard]] ssize_t default_file_splice_read(file *f, s64 *pos, pipe *p, size_t len,
					       unsigned flags);
// The file's splice_read (or default_file_splice_read) after the read checks: -EBADF when
// f is not open for reading, rw_check_area's error.
[[nodiscard]] ssize_t splice_file_to_pipe(file *f, s64 *pos, pipe *p, size_t len,
					  unsigned flags);

// splice_write operations: up to len bytes of the pipe into f at *pos; *pos advances.
// Through the file's write_iter, many buffers per call.
[[nodiscard]] ssize_t iter_file_splice_write(pipe *p, file *f, s64 *pos, size_t len,
					     unsigned flags);
// Through kernel writes, one buffer each.
[[nodiscard]] ssize_t splice_default_write(pipe *p, file *f, s64 *pos, size_t len,
					   unsigned flags);
// Through the file's sendpage (-EINVAL without one).
[[nodiscard]] ssize_t generic_splice_sendpage(pipe *p, file *f, s64 *pos, size_t len,
					      unsigned flags);
// The file's splice_write, or splice_default_write.
[[nodiscard]] ssize_t splice_pipe_to_file(pipe *p, file *f, s64 *pos, size_t len,
					  unsigned flags);

// File to actor through a private pipe: the input must be a regular file or a block device
// (-EINVAL). The bytes moved, or the error when none; cursor->pos is the input position.
[[nodiscard]] ssize_t splice_direct_to_actor(file *in, splice_cursor *cursor,
					     splice_direct_actor actor);
// File to file: the output must be open for writing (-EBADF) and not appending (-EINVAL).
// Both positions advance by the bytes moved.
[[nodiscard]] ssize_t do_splice_direct(file *in, s64 *in_pos, file *out, s64 *out_pos,
				       size_t len, unsigned flags);

// Pipe to pipe: moves (splice) or links without consuming (tee) up to len bytes.
[[nodiscard]] ssize_t splice_pipe_to_pipe(pipe *in, pipe *out, size_t len, unsigned flags);
[[nodiscard]] ssize_t splice_tee(pipe *in, pipe *out, size_t len, unsigned flags);

// The system calls.
[[nodiscard]] long sys_splice(int fd_in, user_ptr<s64> off_in, int fd_out, user_ptr<s64> off_out,
			      u32 len, u32 flags);
[[nodiscard]] long sys_tee(int fd_in, int fd_out, u32 len, u32 flags);
[[nodiscard]] long sys_vmsplice(int fd, user_ptr<const user_iovec> vec, u32 count, u32 flags);

} // namespace kernel
