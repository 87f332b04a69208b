// Pipes and FIFOs: a ring of page-sized buffers between readers and writers. Anonymous pipes
// live on the internal "pipefs"; a FIFO inode of any file system gets the same ring while it
// is open. The ring also carries splice traffic, so its buffers have operations of their own.
//
// Locks: pipe::lock covers the ring, the counters and the buffers; sleepers drop it. Two
// pipes are locked in address order (pipe_pair_lock).
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct file;
struct file_operations;
struct inode;
struct page;
struct pipe_buf;
struct uid_account;
struct fasync_entry;
struct sysctl_table;

// pipe_buf::flags
constexpr u32 PIPE_BUF_FLAG_LRU = 0x1;		// the page was detached from its file by a steal
constexpr u32 PIPE_BUF_FLAG_GIFT = 0x4;
constexpr u32 PIPE_BUF_FLAG_PACKET = 0x8;	// one write, read back as one message

// Writes of at most this many bytes are never interleaved with other writers' data.
constexpr unsigned PIPE_BUF = 4096;
constexpr unsigned PIPE_DEF_BUFFERS = 16;

// Slots in this order; every instance fills all of them.
struct pipe_buf_operations {
	int can_merge;					// writes may append to such a buffer
	int (*confirm)(struct pipe *p, pipe_buf *buf);	// 0 when the data are valid
	void (*release)(struct pipe *p, pipe_buf *buf);
	int (*steal)(struct pipe *p, pipe_buf *buf);	// 0: the page is the caller's, locked
	void (*get)(struct pipe *p, pipe_buf *buf);	// one more page reference
};

struct pipe_buf {
	page *pg;
	unsigned offset;
	unsigned len;
	const pipe_buf_operations *ops;		// null: the slot is free
	u32 flags;
	unsigned long private_;
};

struct pipe {
	mutex lock;
	wait_queue_head wait;		// readers and writers sleep here
	unsigned occupied;		// buffers in use, from first on (modulo ring_size)
	unsigned first;
	unsigned ring_size;		// a power of two
	unsigned readers;
	unsigned writers;
	unsigned holders;		// open files on it; the last one to go frees it
	unsigned writers_waiting;	// writers asleep on a full ring
	unsigned read_opens;		// read and write opens ever made (FIFO handshake)
	unsigned write_opens;
	page *spare_page;
	fasync_entry *async_readers;
	fasync_entry *async_writers;
	pipe_buf *ring;
	uid_account *owner;		// charged ring_size buffers
};

// Limits (the fs sysctl table): bytes and pages.
extern unsigned int pipe_max_size;
extern unsigned long pipe_user_pages_hard;
extern unsigned long pipe_user_pages_soft;
// "pipe-max-size": an integer of at least 4096, stored rounded up to a power-of-two
// number of pages.
[[nodiscard]] int pipe_proc_fn(const sysctl_table *table, int write, user_ptr<void> buffer,
			       size_t *lenp, s64 *ppos);

// The file operations of pipes and FIFOs.
extern const file_operations pipe_file_operations;

// Locking. pipe_lock and pipe_unlock do nothing for a pipe without holders.
void pipe_lock(pipe *p);
void pipe_unlock(pipe *p);
void pipe_pair_lock(pipe *a, pipe *b);
// Sleeps interruptibly on the pipe's queue with its lock released; returns locked.
void pipe_buffers_wait(pipe *p);
// Wake the readers (or writers) and send SIGIO to the asynchronous ones.
void pipe_readers_wake(pipe *p);
void pipe_writers_wake(pipe *p);

// Ring slot index (counted from any start, wrapping).
inline pipe_buf *
pipe_slot(pipe *p, unsigned index)
{
	return &p->ring[index & (p->ring_size - 1)];
}
// Empties an occupied slot: its operations are cleared, then its release runs.
void pipe_buf_release(pipe *p, pipe_buf *buf);

// A new pipe charged to the current user, or null (no memory, or the user is at the hard
// limit). pipe_free uncharges it and releases every buffer.
[[nodiscard]] pipe *pipe_info_alloc();
void pipe_free(pipe *p);

// The two files of a new anonymous pipe: [0] the read end, [1] the write end. flags may hold
// O_NONBLOCK and O_DIRECT. 0, -ENFILE or -ENOMEM.
[[nodiscard]] int pipe_files_create(file **files, int flags);
// The same, installed as two descriptors (read end first; O_CLOEXEC allowed): 0 or error.
[[nodiscard]] int pipe_create_fds(int *fds, int flags);
// pipe2(2): the two descriptors (read end first) stored at fildes.
[[nodiscard]] long sys_pipe2(user_ptr<int> fildes, int flags);
// The pipe behind a pipe or FIFO file, or null.
[[nodiscard]] pipe *pipe_of_file(const file *f);
// F_SETPIPE_SZ (1031) and F_GETPIPE_SZ (1032) for fcntl: the ring's size in bytes, or
// -EBADF (not a pipe), -EINVAL, -EPERM, -EBUSY (more buffers occupied), -ENOMEM.
[[nodiscard]] long pipe_size_fcntl(file *f, unsigned cmd, unsigned long arg);

// Pages handed to a pipe by splice: entry i is pages[i] with partial[i]'s range; every
// buffer gets ops, and release gives back a page the pipe did not take.
struct splice_partial_page {
	unsigned offset;
	unsigned len;
	unsigned long private_;
};

struct splice_pipe_desc {
	page **pages;
	splice_partial_page *partial;
	unsigned nr_pages;
	unsigned flags;			// SPLICE_F_NONBLOCK (uapi/fs/splice.h): do not wait for room
	const pipe_buf_operations *ops;
	void (*release)(splice_pipe_desc *spd, unsigned i);
};

// Moves the described pages into the pipe's buffers, waiting for room unless the
// description says not to: the bytes moved, or -EPIPE (with SIGPIPE) when nobody reads,
// -EAGAIN or -ERESTARTSYS when nothing was moved. Pages not moved are released. May sleep.
[[nodiscard]] ssize_t splice_pages_into_pipe(pipe *p, splice_pipe_desc *spd);

// The generic buffer operations.
[[nodiscard]] int generic_pipe_buf_confirm(pipe *p, pipe_buf *buf);
void generic_pipe_buf_get(pipe *p, pipe_buf *buf);
void generic_pipe_buf_release(pipe *p, pipe_buf *buf);
[[nodiscard]] int generic_pipe_buf_steal(pipe *p, pipe_buf *buf);

} // namespace kernel
