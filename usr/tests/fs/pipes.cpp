// Pipes and FIFOs as a program sees them: small writes merging into one buffer, the split
// of a write just over a page, what a reader gets once the writers are gone, EPIPE with
// SIGPIPE, packet pipes (O_DIRECT), the ring size with F_SETPIPE_SZ, FIONREAD, a blocked
// reader woken by a writer, and the FIFO open rules with O_NONBLOCK. One line per case and
// the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/fs_ioctl.h>
#include <uapi/signal.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

// Drives pipes through system calls alone and compares the results with exact byte counts or
// negative errnos. Most groups open their own pipes in a pipe_fds, whose destructor closes what is
// left. They share the scratch memory at big, which main must map first; it serves as source and
// sink for data whose content does not matter. The two signal groups block their signal, look for
// it among the pending ones and consume it before the old mask returns, since its default action
// would end the program.
constexpr long page_size = 4096;
constexpr u32 fifo_mode = 0x1000;
const char dir[] = "/tmp-pipes";
const char fifo[] = "/tmp-pipes/fifo";

// Sixteen pages of scratch, mapped at start-up.
char *big;

// Owns both ends of one pipe, with -1 for an end that is not open. A check that closes an end
// itself must store -1 there, or the destructor closes that number a second time, when it may
// belong to another file. For the same reason it must not be copied.
struct pipe_fds {
	int fd[2] = {-1, -1};
	explicit pipe_fds(u32 flags = 0)
	{
		if (sys_pipe2(fd, flags) < 0)
			fd[0] = fd[1] = -1;
	}
	~pipe_fds() { close_both(); }
	void close_both()
	{
		for (int &f : fd) {
			if (f >= 0)
				sys_close(f);
			f = -1;
		}
	}
	int r() const { return fd[0]; }
	int w() const { return fd[1]; }
};

// Gives the count or the negative errno in one value; a count the call never wrote shows as -1.
long
fionread(int fd)
{
	int n = -1;
	const long r = sys_ioctl(fd, FIONREAD, &n);
	return r < 0 ? r : n;
}

// Writes of count bytes, one call each, until one fails: the bytes written.
long
write_bytes_one_by_one(int fd, long count)
{
	long done = 0;
	while (done < count && sys_write(fd, big, 1) == 1)
		done++;
	return done;
}

void
pipe2_checks()
{
	int fds[2];
	check_eq("pipe2 refuses unknown flags", sys_pipe2(fds, O_APPEND), -EINVAL);
	// Address 4 lies in the unmapped first page, so the descriptors cannot be stored.
	check_eq("pipe2 with an unwritable address", sys_pipe2(reinterpret_cast<int *>(4), 0),
		 -EFAULT);
	pipe_fds p(O_NONBLOCK | O_CLOEXEC);
	check("pipe2 gives two descriptors", p.r() >= 0 && p.w() >= 0 && p.r() != p.w());
	// O_CLOEXEC belongs to the descriptor and not to the open file, so F_GETFL does not show it.
	check_eq("the read end is read-only and non-blocking", sys_fcntl64(p.r(), F_GETFL),
		 long(O_RDONLY | O_NONBLOCK));
	check_eq("the write end is write-only", sys_fcntl64(p.w(), F_GETFL),
		 long(O_WRONLY | O_NONBLOCK));
	check_eq("lseek on a pipe", sys_lseek(p.r(), 0, 0), -ESPIPE);
	check_eq("an empty non-blocking pipe", sys_read(p.r(), big, 1), -EAGAIN);
}

// Measures how many of the ring's sixteen one-page buffers are taken by what still fits.
// O_NONBLOCK makes a full ring answer -EAGAIN, where a blocking write would hang the program.
void
buffer_accounting_checks()
{
	{
		pipe_fds p(O_NONBLOCK);
		// Without merging, sixteen one-byte writes would fill the ring. Merged, 4096 of them take
		// one buffer, and 15 * 4096 = 61440 bytes still fit.
		check_eq("4096 one-byte writes", write_bytes_one_by_one(p.w(), page_size), page_size);
		check_eq("fill one buffer, leaving fifteen", sys_write(p.w(), big, 15 * page_size),
			 15 * page_size);
		check_eq("and then the ring is full", sys_write(p.w(), big, 1), -EAGAIN);
		check_eq("FIONREAD counts every buffer", fionread(p.r()), 16 * page_size);
	}
	{
		pipe_fds p(O_NONBLOCK);
		check_eq("4097 bytes into an empty pipe", sys_write(p.w(), big, page_size + 1), page_size + 1);
		check_eq("the second buffer has room for 4095 more", sys_write(p.w(), big, page_size - 1),
			 page_size - 1);
		check_eq("so two buffers were taken: fourteen left",
			 sys_write(p.w(), big, 14 * page_size), 14 * page_size);
		check_eq("and nothing else", sys_write(p.w(), big, 1), -EAGAIN);
	}
	{
		pipe_fds p(O_NONBLOCK);
		(void)sys_write(p.w(), big, 10);
		// Only the part beyond whole pages, 4097 - 4096 = 1 byte, joins the 10 already there; the
		// other 4096 take a new buffer. Two are used, although the first holds just 11 bytes.
		check_eq("4097 bytes behind 10", sys_write(p.w(), big, page_size + 1), page_size + 1);
		check_eq("one merged byte and one new buffer: 14 left",
			 sys_write(p.w(), big, 14 * page_size), 14 * page_size);
		check_eq("FIONREAD", fionread(p.r()), 10 + page_size + 1 + 14 * page_size);
	}
}

void
end_of_file_and_broken_pipe_checks()
{
	pipe_fds p;
	(void)sys_write(p.w(), "abc", 3);
	sys_close(p.fd[1]);
	p.fd[1] = -1;
	char got[8] = {};
	check_eq("data stay readable after the writer left", sys_read(p.r(), got, sizeof got), 3);
	check("the data", got[0] == 'a' && got[2] == 'c');
	check_eq("then end of file", sys_read(p.r(), got, sizeof got), 0);

	// Signal n is bit n - 1 of the set. Blocked, SIGPIPE stays pending where it can be seen, and
	// the write still returns -EPIPE.
	const user_sigset pipe_only = {{1u << (SIGPIPE - 1), 0, 0, 0}};
	user_sigset saved = {}, pending = {};
	(void)sys_rt_sigprocmask(SIG_BLOCK, &pipe_only, &saved, SIGSET_BYTES);
	pipe_fds q;
	sys_close(q.fd[0]);
	q.fd[0] = -1;
	check_eq("writing without readers", sys_write(q.w(), "x", 1), -EPIPE);
	(void)sys_rt_sigpending(&pending, SIGSET_BYTES);
	check("sends SIGPIPE", pending.sig[0] & (1u << (SIGPIPE - 1)));
	// Take the pending signal back before the mask comes back.
	siginfo info = {};
	// A zero time-out makes the wait return at once, so it cannot hang when the signal was never
	// sent.
	const timespec now = {0, 0};
	(void)sys_rt_sigtimedwait(&pipe_only, &info, &now, SIGSET_BYTES);
	(void)sys_rt_sigprocmask(SIG_SETMASK, &saved, 0, SIGSET_BYTES);
}

// FIOASYNC on the read end with this process as owner: a write raises SIGIO.
void
async_notice_checks()
{
	const user_sigset io_only = {{1u << (SIGIO - 1), 0, 0, 0}};
	user_sigset saved = {}, pending = {};
	(void)sys_rt_sigprocmask(SIG_BLOCK, &io_only, &saved, SIGSET_BYTES);
	pipe_fds p;
	int on = 1;
	// The owner is set before the write, since that is the process the signal goes to.
	check_eq("F_SETOWN on the read end", sys_fcntl64(p.r(), F_SETOWN, sys_getpid()), 0);
	check_eq("FIOASYNC on the read end", sys_ioctl(p.r(), 0x667d, &on), 0);
	check_eq("turns FASYNC on", sys_fcntl64(p.r(), F_GETFL) & FASYNC, long(FASYNC));
	(void)sys_write(p.w(), "x", 1);
	(void)sys_rt_sigpending(&pending, SIGSET_BYTES);
	check("a write raises SIGIO for the reader's owner", pending.sig[0] & (1u << (SIGIO - 1)));
	siginfo info = {};
	const timespec now = {0, 0};
	(void)sys_rt_sigtimedwait(&io_only, &info, &now, SIGSET_BYTES);
	(void)sys_rt_sigprocmask(SIG_SETMASK, &saved, 0, SIGSET_BYTES);
}

void
packet_checks()
{
	// Each write is its own packet: a read of 1000 returns 100 and not 200, and a read of 50 from
	// the second discards its other 50, which leaves FIONREAD at 0.
	pipe_fds p(O_DIRECT);
	(void)sys_write(p.w(), big, 100);
	(void)sys_write(p.w(), big, 100);
	check_eq("a packet pipe returns one write per read", sys_read(p.r(), big, 1000), 100);
	check_eq("and the second", sys_read(p.r(), big, 50), 50);
	check_eq("a short read drops the packet's rest", fionread(p.r()), 0);
	// Pairs of address and length, the layout of an iovec in a 32-bit program. All three name the
	// same memory, as only the sum 10 + 20 + 30 = 60 is checked.
	const u32 vec[3][2] = {{u32(reinterpret_cast<uintptr_t>(big)), 10},
			       {u32(reinterpret_cast<uintptr_t>(big)), 20},
			       {u32(reinterpret_cast<uintptr_t>(big)), 30}};
	check_eq("writev of three pieces", sys_writev(p.w(), vec, 3), 60);
	check_eq("is one packet", sys_read(p.r(), big, 1000), 60);
}

void
ring_size_checks()
{
	pipe_fds p(O_NONBLOCK);
	check_eq("a new pipe holds 64 KiB", sys_fcntl64(p.w(), F_GETPIPE_SZ), 16 * page_size);
	check_eq("5000 rounds up to two pages", sys_fcntl64(p.w(), F_SETPIPE_SZ, 5000), 2 * page_size);
	check_eq("and so it is", sys_fcntl64(p.r(), F_GETPIPE_SZ), 2 * page_size);
	// The ring holds a power of two of pages, so 3 becomes 4.
	check_eq("three pages round up to four", sys_fcntl64(p.w(), F_SETPIPE_SZ, 3 * page_size),
		 4 * page_size);
	check_eq("fill four buffers", sys_write(p.w(), big, 4 * page_size), 4 * page_size);
	check_eq("shrinking below them", sys_fcntl64(p.w(), F_SETPIPE_SZ, page_size), -EBUSY);
	// Also empties the pipe, which the shrink to one page below needs; with four full buffers it
	// would be refused with -EBUSY again.
	check_eq("the data survive a resize", sys_read(p.r(), big, 4 * page_size), 4 * page_size);
	check_eq("0 gives one page", sys_fcntl64(p.w(), F_SETPIPE_SZ, 0), page_size);
	// Rounded up to a whole page this would be 0x100000000, one more than 32 bits can hold.
	check_eq("beyond 32 bits", sys_fcntl64(p.w(), F_SETPIPE_SZ, 0xfffff001u), -EINVAL);
	check_eq("not a pipe", sys_fcntl64(1000, F_GETPIPE_SZ), -EBADF);
}

// The parent blocks in read until a child writes after a pause.
void
blocked_reader_checks()
{
	pipe_fds p;
	const long child = sys_fork();
	if (child == 0) {
		// Gives the parent time to block first. Should the write come earlier, the read still
		// returns 4, so timing cannot fail the case.
		const timespec pause = {0, 20000000};
		(void)sys_nanosleep(&pause, 0);
		// The child has to end here, or it would go on through the parent's checks.
		sys_exit_group(sys_write(p.w(), "wake", 4) == 4 ? 0 : 1);
	}
	char got[8] = {};
	check_eq("a blocked reader gets the late write", sys_read(p.r(), got, sizeof got), 4);
	int status = -1;
	(void)sys_wait4(child, &status, 0, 0);
	check_eq("the writer finished", status, 0);
}

void
fifo_checks()
{
	(void)sys_unlink(fifo);
	(void)sys_rmdir(dir);
	if (sys_mkdir(dir, 0700) < 0) {
		check("a directory for the FIFO", false, "mkdir failed");
		return;
	}
	check_eq("mknod of a FIFO", sys_mknod(fifo, fifo_mode | 0600, 0), 0);
	check_eq("write-only, non-blocking, without readers",
		 sys_open(fifo, O_WRONLY | O_NONBLOCK, 0), -ENXIO);
	// Both ends are opened by one process, so a blocking open of either would wait for ever. This
	// reader stays open so that the next open finds it and does not get -ENXIO.
	const long rd = sys_open(fifo, O_RDONLY | O_NONBLOCK, 0);
	check("read-only, non-blocking, without writers", rd >= 0);
	const long wr = sys_open(fifo, O_WRONLY | O_NONBLOCK, 0);
	check("write-only once a reader is there", wr >= 0);
	check_eq("the FIFO carries data", sys_write(wr, "fifo", 4), 4);
	check_eq("to the reader", sys_read(rd, big, 16), 4);
	sys_close(wr);
	check_eq("then end of file", sys_read(rd, big, 16), 0);
	sys_close(rd);
	// O_RDWR makes the process reader and writer at once, so the open has its counterpart even
	// without O_NONBLOCK.
	const long both = sys_open(fifo, O_RDWR, 0);
	check("read-write never waits", both >= 0);
	if (both >= 0)
		sys_close(both);
	check_eq("unlink the FIFO", sys_unlink(fifo), 0);
	check_eq("remove the directory", sys_rmdir(dir), 0);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	// Sixteen pages cover the largest single transfer, the write of fifteen pages in
	// buffer_accounting_checks.
	big = scratch_pages(16);
	if (!big) {
		check("scratch memory", false, "mmap2 failed");
		return check_summary();
	}
	pipe2_checks();
	buffer_accounting_checks();
	end_of_file_and_broken_pipe_checks();
	packet_checks();
	async_notice_checks();
	ring_size_checks();
	blocked_reader_checks();
	fifo_checks();
	return check_summary();
}
