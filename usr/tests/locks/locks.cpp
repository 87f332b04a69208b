// File locks as programs see them: the merge and split of one process's POSIX ranges read
// back from /proc/locks, F_GETLK naming the blocking owner, a writer waiting for a reader,
// two processes deadlocking, release at the close of any descriptor and at exit, the
// open-file-description forms, flock's shared and exclusive locks, the range checks; and
// leases broken by a writer's open (SIGIO to the holder, the opener waiting the break time).
// Nothing may be left behind: the lock cache's object count returns to where it started.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/mman.h>
#include <uapi/fs/fcntl_lock.h>
#include <uapi/fs/mount.h>
#include <uapi/signal.h>
#include <uapi/time.h>
#include <uapi/wait.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/slabinfo.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// The groups of checks run one after another in one process and nearly all on one data file, so
// each closes what it opened; a lock left behind would change what the next group sees. main
// mounts proc here before the first group, because locks_of reads the held locks through this
// mount. Second processes come from fork_child and report back through their exit status.
const char proc_dir[] = "/proc-locks";
const char proc_locks[] = "/proc-locks/locks";
const char data_file[] = "data";

long
now_ms()
{
	timespec ts = {};
	(void)sys_clock_gettime(CLOCK_MONOTONIC, &ts);
	// Only the difference of two results means anything, as the monotonic clock has no fixed
	// origin. 12 s and 345678901 ns give 12345.
	return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Every call makes a new open file description, which matters for the flock and F_OFD tests. For
// POSIX locks the descriptor matters less: closing any one of them drops all the locks this
// process holds on the file.
long
open_data(u32 flags)
{
	return sys_open(data_file, flags | O_CREAT, 0644);
}

// Goes through the 32-bit struct flock, so offsets above 2 GiB need sys_fcntl64 instead. The
// result is 0 or a negative errno; F_SETLK answers at once, F_SETLKW sleeps until the range is
// free.
long
set_lock(int fd, unsigned cmd, s16 type, s32 start, s32 len, s16 whence = SEEK_SET)
{
	flock d = {};
	d.l_type = type;
	d.l_whence = whence;
	d.l_start = start;
	d.l_len = len;
	return sys_fcntl(fd, cmd, &d);
}

// The kernel overwrites the request with its answer: the blocking lock, or just the type F_UNLCK
// when nothing conflicts. The returned struct means something only if *result is 0.
flock
get_lock(int fd, s16 type, s32 start, s32 len, long *result)
{
	flock d = {};
	d.l_type = type;
	d.l_start = start;
	d.l_len = len;
	*result = sys_fcntl(fd, F_GETLK, &d);
	return d;
}

// A pipe for "ready" bytes between a parent and its child.
struct signal_pipe {
	// Construct the object before fork_child, so that both processes share the pipe. The children
	// here leave by sys_exit_group, so the destructor runs in the parent alone.
	int fd[2] = {-1, -1};
	signal_pipe() { (void)sys_pipe2(fd, 0); }
	~signal_pipe()
	{
		sys_close(fd[0]);
		sys_close(fd[1]);
	}
	void post() { (void)sys_write(fd[1], "x", 1); }
	// Blocks until a byte arrives, so a post made before the wait is not lost. Each wait uses up
	// one post.
	bool wait()
	{
		char c;
		return sys_read(fd[0], &c, 1) == 1;
	}
};

// The POSIX or flock lines of /proc/locks for pid as "W0-19 R20-E" (sorted by start, E for
// the end of the file), or "" when it holds none.
void
locks_of(long pid, char *out, const char *kind = "POSIX")
{
	// Static, so each call overwrites the text of the one before; nothing in out points into it.
	static char text[4096];
	*out = 0;
	const long n = read_file(proc_locks, text, sizeof text - 1);
	// An unreadable file must not look like "no locks held", so the text put in out differs from
	// every expected list, the empty one included.
	if (n < 0) {
		text_append(out, "unreadable");
		return;
	}
	text[n] = 0;
	// The start is kept as a number beside its text, so that sorting is numeric and 5 comes before
	// 10.
	struct range {
		long start;
		char item[40];
	} found[16];
	int count = 0;
	char pid_text[16];
	*text_append_number(pid_text, pid) = 0;
	for (char *line = text; *line && count < 16;) {
		char *end = line;
		while (*end && *end != '\n')
			end++;
		// Remembered before the newline is overwritten: the step to the next line depends on it,
		// and a last line without a newline must end the loop rather than run past the terminator.
		const bool more = *end != 0;
		*end = 0;
		// "N: KIND  ADVISORY  TYPE PID MAJ:MIN:INO START END"
		const char *at = text_find(line, kind);
		// Only advisory entries match. The TYPE field follows the ten characters of this pattern,
		// and it is padded to six, so the PID starts at type + 6 for READ and WRITE alike.
		const char *type = at ? text_find(at, "ADVISORY  ") : nullptr;
		// An arrow marks a request that is still waiting, which is not a held lock.
		if (type && !text_find(line, "->")) {
			type += 10;
			const char *p = type + 6;
			const char *q = p;
			while (*q && *q != ' ')
				q++;
			// Zeroed, so the at most 15 characters copied are always terminated. The whole field
			// is compared, so pid 12 does not match a line of pid 123.
			char this_pid[16] = {};
			for (int i = 0; p + i < q && i < 15; i++)
				this_pid[i] = p[i];
			if (text_equal(this_pid, pid_text)) {
				// q stands on the blank after the PID; the steps below pass the device and inode
				// field and stop on START. A line "1: POSIX  ADVISORY  WRITE 42 00:10:7 0 19" read
				// for pid 42 becomes "W0-19".
				q++;
				while (*q && *q != ' ')
					q++;	// device and inode
				q++;
				range &r = found[count++];
				r.start = text_decimal(q);
				char *w = r.item;
				*w++ = type[0];
				while (*q && *q != ' ')
					q++;
				w = text_append_number(w, r.start);
				*w++ = '-';
				q++;
				if (*q == 'E')
					*w++ = 'E';
				else
					w = text_append_number(w, text_decimal(q));
				*w = 0;
			}
		}
		line = more ? end + 1 : end;
	}
	// Insertion sort by start, so the expected strings do not depend on the order in which
	// /proc/locks lists the ranges. Equal starts keep their order.
	for (int i = 1; i < count; i++)
		for (int j = i; j > 0 && found[j].start < found[j - 1].start; j--) {
			range t = found[j];
			found[j] = found[j - 1];
			found[j - 1] = t;
		}
	char *w = out;
	for (int i = 0; i < count; i++) {
		if (i)
			*w++ = ' ';
		w = text_append(w, found[i].item);
	}
	*w = 0;
}

// ---- Merge and split ----

struct lock_step {
	s16 type;
	s32 start;
	s32 len;
};

// The first count steps run in order through one descriptor; want is the list locks_of must then
// give.
struct merge_case {
	const char *name;
	lock_step steps[3];
	int count;
	const char *want;
};

void
merge_split_table()
{
	constexpr s16 R = F_RDLCK, W = F_WRLCK, U = F_UNLCK;
	// Steps give a start and a length, want gives the last byte: {W, 10, 10} ends at 19. In the
	// split case {U, 5, 10} removes bytes 5 to 14 from 0-19, which leaves 0-4 and 15-19.
	static const merge_case cases[] = {
		{"adjacent write locks become one", {{W, 0, 10}, {W, 10, 10}}, 2, "W0-19"},
		{"overlapping ones too", {{W, 0, 10}, {W, 5, 10}}, 2, "W0-14"},
		{"an unlock in the middle splits", {{W, 0, 10}, {W, 10, 10}, {U, 5, 10}}, 3,
		 "W0-4 W15-19"},
		{"a read lock inside a write lock", {{W, 0, 100}, {R, 10, 10}}, 2,
		 "W0-9 R10-19 W20-99"},
		{"a wider lock of another type covers two", {{W, 10, 10}, {W, 30, 10}, {R, 0, 50}},
		 3, "R0-49"},
		{"a new type over the same range", {{R, 0, 10}, {W, 0, 10}}, 2, "W0-9"},
		{"length 0 reaches the end of the file", {{W, 10, 0}}, 1, "W10-E"},
		{"a negative length locks the bytes before", {{W, 10, -5}}, 1, "W5-9"},
		{"unlocking what is not held", {{U, 0, 100}}, 1, ""},
		{"separate ranges stay apart", {{R, 0, 5}, {R, 7, 3}}, 2, "R0-4 R7-9"},
	};
	const long self = sys_getpid();
	for (const merge_case &c : cases) {
		// A descriptor for each case: closing it at the end of the round drops the locks, so the
		// next case starts from an empty list.
		const long fd = open_data(O_RDWR);
		bool ok = fd >= 0;
		for (int i = 0; ok && i < c.count; i++)
			ok = set_lock(fd, F_SETLK, c.steps[i].type, c.steps[i].start,
				      c.steps[i].len) == 0;
		char got[256];
		// Has to come before the close below, which would empty the list.
		locks_of(self, got);
		check(c.name, ok && text_equal(got, c.want), got);
		sys_close(fd);
	}
	char got[256];
	locks_of(self, got);
	check("closing the descriptor leaves no lock", text_equal(got, ""), got);
}

// ---- Two processes ----

void
conflict_checks()
{
	const long fd = open_data(O_RDWR);
	check_eq("a write lock on 0-9", set_lock(fd, F_SETLK, F_WRLCK, 0, 10), 0);
	const long self = sys_getpid();
	// POSIX locks are not inherited over fork. The child is another owner, so the parent's lock
	// conflicts with it even through the inherited descriptor.
	const long child = fork_child();
	if (child == 0) {
		long r;
		// Asks about byte 5 alone, but the answer describes the whole blocking lock: start 0,
		// length 10.
		flock d = get_lock(fd, F_RDLCK, 5, 1, &r);
		const bool named = r == 0 && d.l_type == F_WRLCK && d.l_pid == self &&
				   d.l_start == 0 && d.l_len == 10 && d.l_whence == SEEK_SET;
		// Byte 10 is the first one past the lock on 0-9, and the refused request below asks for
		// byte 9, the last one inside. Together they pin down the end of the range.
		d = get_lock(fd, F_WRLCK, 10, 5, &r);
		const bool clear = r == 0 && d.l_type == F_UNLCK;
		const bool refused = set_lock(fd, F_SETLK, F_RDLCK, 9, 1) == -EAGAIN;
		// The exit status tells the first step that failed: 1 for the owner, 2 for the free range,
		// 3 for the refusal.
		sys_exit_group(named ? (clear ? (refused ? 0 : 3) : 2) : 1);
	}
	check_eq("F_GETLK names the owner, a free range is F_UNLCK, F_SETLK refuses",
		 wait_status(child), 0);
	sys_close(fd);
}

void
waiting_writer()
{
	signal_pipe ready;
	const long child = fork_child();
	if (child == 0) {
		const long fd = open_data(O_RDWR);
		(void)set_lock(fd, F_SETLK, F_RDLCK, 0, 100);
		// Posted only once the read lock is held, otherwise the parent could take its write lock
		// without waiting.
		ready.post();
		sleep_ms(50);
		sys_exit_group(0);	// the exit releases the read lock
	}
	ready.wait();
	const long fd = open_data(O_RDWR);
	const long before = now_ms();
	check_eq("F_SETLKW under another's read lock", set_lock(fd, F_SETLKW, F_WRLCK, 50, 10),
		 0);
	// The reader's 50 ms begin at its post, a little before the parent reads the clock, so 40 ms
	// is asked for rather than the full 50.
	check("waited until the reader exited", now_ms() - before >= 40);
	(void)wait_status(child);
	char got[256];
	locks_of(child, got);
	check("the exited reader holds nothing", text_equal(got, ""), got);
	sys_close(fd);
}

void
deadlock_checks()
{
	// The parent holds byte 0 and the child byte 1. The child then waits for byte 0, and the
	// parent's request for byte 1 would close the circle.
	const long fd = open_data(O_RDWR);
	(void)set_lock(fd, F_SETLK, F_WRLCK, 0, 1);
	signal_pipe ready;
	const long child = fork_child();
	if (child == 0) {
		const long mine = open_data(O_RDWR);
		(void)set_lock(mine, F_SETLK, F_WRLCK, 1, 1);
		ready.post();
		// Waits for the parent's byte 0; gets it once the parent gives it up.
		const long r = set_lock(mine, F_SETLKW, F_WRLCK, 0, 1);
		sys_exit_group(r == 0 ? 0 : 1);
	}
	ready.wait();
	// The ready byte is sent before the child blocks, so it gets 20 ms to reach its wait. If the
	// parent asked first, the child would be the one to get EDEADLK.
	sleep_ms(20);
	check_eq("the second of two waiting owners gets EDEADLK",
		 set_lock(fd, F_SETLKW, F_WRLCK, 1, 1), -EDEADLK);
	(void)set_lock(fd, F_SETLK, F_UNLCK, 0, 1);
	// The unlock of byte 0 must come before this wait, as the child cannot exit until it has that
	// byte.
	check_eq("the first gets its lock when the other gives way", wait_status(child), 0);
	sys_close(fd);
}

// Volatile, because a signal handler changes it behind the main flow. The child counts in its own
// copy after the fork.
volatile int alarms;

void
on_alarm(int, siginfo *, void *)
{
	alarms = alarms + 1;
}

// A waiter interrupted by a handled signal gets EINTR and leaves no request behind.
void
interrupted_wait()
{
	const long fd = open_data(O_RDWR);
	(void)set_lock(fd, F_SETLK, F_WRLCK, 0, 10);
	signal_pipe ready;
	const long child = fork_child();
	if (child == 0) {
		user_sigaction act = {};
		act.handler = u32(reinterpret_cast<uintptr_t>(on_alarm));
		// Without SA_RESTART, so the interrupted F_SETLKW returns EINTR instead of going back to
		// waiting.
		act.flags = SA_SIGINFO;
		(void)sys_rt_sigaction(SIGALRM, &act, 0, SIGSET_BYTES);
		const long mine = open_data(O_RDWR);
		// Fires once after 30000 microseconds, as the zero interval does not rearm it. That leaves
		// the parent time to read /proc/locks while the child is still blocked.
		itimerval once = {{0, 0}, {0, 30000}};
		(void)sys_setitimer(0, &once, 0);
		ready.post();
		const long r = set_lock(mine, F_SETLKW, F_RDLCK, 5, 1);
		// Asks for exactly one alarm as well, so the EINTR is tied to the handler having run.
		sys_exit_group(r == -EINTR && alarms == 1 ? 0 : 1);
	}
	ready.wait();
	// Falls between the child's block, just after its post, and its alarm at 30 ms; a much longer
	// sleep would find the request gone already.
	sleep_ms(10);
	char text[1024];
	long n = read_file(proc_locks, text, sizeof text - 1);
	text[n > 0 ? n : 0] = 0;
	check("a blocked request is listed under its blocker", text_find(text, " -> POSIX"), text);
	check_eq("a handled signal ends F_SETLKW with EINTR", wait_status(child), 0);
	n = read_file(proc_locks, text, sizeof text - 1);
	text[n > 0 ? n : 0] = 0;
	check("and takes the request away", !text_find(text, "->"), text);
	sys_close(fd);
}

void
close_releases()
{
	const long fd1 = open_data(O_RDWR);
	const long fd2 = open_data(O_RDONLY);
	(void)set_lock(fd1, F_SETLK, F_WRLCK, 0, 10);
	// fd2 never took a lock, but POSIX locks belong to the process and the file, so this close
	// drops the one set through fd1.
	sys_close(fd2);
	char got[256];
	locks_of(sys_getpid(), got);
	check("closing another descriptor of the file drops the lock", text_equal(got, ""), got);

	check_eq("flock LOCK_EX", sys_flock(fd1, LOCK_EX), 0);
	// A duplicate shares the open file description that owns the flock lock, so closing fd1 does
	// not release it.
	const long copy = sys_dup(fd1);
	sys_close(fd1);
	const long child = fork_child();
	if (child == 0) {
		// The child opens the file anew, because its inherited descriptor refers to the
		// description that owns the lock and would not conflict with it.
		const long other = open_data(O_RDONLY);
		const long busy = sys_flock(other, LOCK_EX | LOCK_NB);
		sys_exit_group(busy == -EAGAIN ? 0 : 1);
	}
	check_eq("a flock lock lives while a duplicate is open", wait_status(child), 0);
	// The child inherited this descriptor too, so it must have been waited for by now; only then
	// is this the last reference.
	sys_close(copy);
	const long other = open_data(O_RDONLY);
	check_eq("and goes with the last descriptor", sys_flock(other, LOCK_EX | LOCK_NB), 0);
	sys_close(other);
}

void
ofd_checks()
{
	const long fd1 = open_data(O_RDWR);
	const long fd2 = open_data(O_RDWR);
	flock64 d = {};
	d.l_type = F_WRLCK;
	d.l_len = 10;
	// These locks belong to the open file and not to a process, so l_pid must be 0 on input; the
	// same request passes once it is cleared.
	d.l_pid = 1;
	check_eq("F_OFD_SETLK with a pid", sys_fcntl64(fd1, F_OFD_SETLK, &d), -EINVAL);
	d.l_pid = 0;
	check_eq("F_OFD_SETLK", sys_fcntl64(fd1, F_OFD_SETLK, &d), 0);
	check_eq("conflicts with another open file of the same process",
		 sys_fcntl64(fd2, F_OFD_SETLK, &d), -EAGAIN);
	// Start and length stay 0, which covers the whole file, so the lock on 0-9 is found whatever
	// its range.
	flock64 q = {};
	q.l_type = F_RDLCK;
	check_eq("F_OFD_GETLK", sys_fcntl64(fd2, F_OFD_GETLK, &q), 0);
	check("reports pid -1 for it", q.l_type == F_WRLCK && q.l_pid == -1 && q.l_len == 10);
	check_eq("fcntl does not know the open-file-description commands",
		 sys_fcntl(fd1, F_OFD_SETLK, &d), -EINVAL);
	// Closed before the listing on purpose: unlike a POSIX lock, the one taken through fd1 must
	// survive the close of another descriptor.
	sys_close(fd2);
	char got[256];
	locks_of(-1, got, "OFDLCK");
	check("it is listed as OFDLCK", text_equal(got, "W0-9"), got);
	sys_close(fd1);
	locks_of(-1, got, "OFDLCK");
	check("and goes with its file", text_equal(got, ""), got);
}

void
flock_checks()
{
	const long a = open_data(O_RDONLY);
	const long b = open_data(O_RDONLY);
	// Failures are negative, so the sum is 0 only if both calls succeed.
	check_eq("two shared flock locks", sys_flock(a, LOCK_SH) + sys_flock(b, LOCK_SH), 0);
	char got[256];
	locks_of(sys_getpid(), got, "FLOCK");
	check("/proc/locks lists both", text_equal(got, "R0-E R0-E"), got);
	check_eq("no exclusive one beside them", sys_flock(b, LOCK_EX | LOCK_NB), -EAGAIN);
	// The failed upgrade gave the shared lock up first.
	locks_of(sys_getpid(), got, "FLOCK");
	// One entry is left, the lock of a; b lost its shared lock although its upgrade was refused.
	check("an upgrade drops the old lock before it looks", text_equal(got, "R0-E"), got);
	(void)sys_flock(a, LOCK_UN);
	check_eq("after an unlock the upgrade goes through", sys_flock(b, LOCK_EX | LOCK_NB), 0);
	// 3 is LOCK_SH and LOCK_EX together, which names no single operation.
	check_eq("flock command 3", sys_flock(a, 3), -EINVAL);
	check_eq("flock on a closed descriptor", sys_flock(90, LOCK_SH), -EBADF);
	sys_close(a);
	sys_close(b);
}

void
range_checks()
{
	const long fd = open_data(O_RDWR);
	const long rd = open_data(O_RDONLY);
	flock64 d = {};
	d.l_type = F_WRLCK;
	// 2147483648 is one more than a signed 32-bit l_start can hold.
	d.l_start = 0x80000000LL;
	d.l_len = 16;
	check_eq("F_SETLK64 above 2 GiB", sys_fcntl64(fd, F_SETLK64, &d), 0);
	const long child = fork_child();
	if (child == 0) {
		// Start 0 and length 0 cover the whole file, so the high lock conflicts, but its start
		// does not fit the 32-bit struct.
		long r;
		(void)get_lock(fd, F_RDLCK, 0, 0, &r);
		flock64 q = {};
		q.l_type = F_RDLCK;
		const long r64 = sys_fcntl64(fd, F_GETLK64, &q);
		sys_exit_group(r == -EOVERFLOW && r64 == 0 && q.l_start == 0x80000000LL ? 0 : 1);
	}
	check_eq("F_GETLK cannot describe it, F_GETLK64 can", wait_status(child), 0);
	// With length 2 the last byte would be one past the largest signed 64-bit offset.
	d.l_start = 0x7fffffffffffffffLL;
	d.l_len = 2;
	check_eq("a range past the largest offset", sys_fcntl64(fd, F_SETLK64, &d), -EOVERFLOW);
	// Each row is one F_SETLK that must fail with want. Start 2 with length -3 would cover bytes
	// -1 to 1, hence the refusal.
	struct bad {
		const char *name;
		int fd;
		s16 type, whence;
		s32 start, len;
		long want;
	} const cases[] = {
		{"whence 5", int(fd), F_WRLCK, 5, 0, 1, -EINVAL},
		{"a negative start", int(fd), F_WRLCK, SEEK_SET, -1, 1, -EINVAL},
		{"a negative length past the start", int(fd), F_WRLCK, SEEK_SET, 2, -3, -EINVAL},
		{"lock type 7", int(fd), 7, SEEK_SET, 0, 1, -EINVAL},
		{"a write lock on a read-only descriptor", int(rd), F_WRLCK, SEEK_SET, 0, 1, -EBADF},
	};
	for (const bad &c : cases)
		check_eq(c.name, set_lock(c.fd, F_SETLK, c.type, c.start, c.len, c.whence), c.want);
	sys_close(rd);
	sys_close(fd);
}

// Under mandatory locking (a file system mounted with it, a file set-group-ID without group
// execute) another process's lock stops reads, writes and truncation at open. (o32 passes
// a 64-bit offset in an aligned register pair, hence the 0 before each one.)
void
mandatory_checks()
{
	const char dir[] = "mand";
	(void)sys_mkdir(dir, 0755);
	if (sys_mount("tmpfs", dir, "tmpfs", MOUNT_MANDLOCK, "size=64k") != 0) {
		check("a tmpfs with mandatory locking", false);
		return;
	}
	// The umask applies to the mode given here, so the sys_fchmod that follows sets the exact
	// bits. The file gets 20 bytes, of which the first 10 are locked.
	const long fd = sys_open("mand/f", O_RDWR | O_CREAT, 02644);
	(void)sys_fchmod(fd, 02644);
	(void)sys_write(fd, "0123456789abcdefghij", 20);
	(void)set_lock(fd, F_SETLK, F_WRLCK, 0, 10);
	const long child = fork_child();
	if (child == 0) {
		// O_NONBLOCK turns a read or write that would wait for the lock into EAGAIN. Offsets 5 and
		// 0 lie inside the lock, 15 outside.
		const long mine = sys_open("mand/f", O_RDWR | O_NONBLOCK);
		char c;
		const bool read_refused = sys_pread64(mine, &c, 1, 0, 5, 0) == -EAGAIN;
		const bool write_refused = sys_pwrite64(mine, "x", 1, 0, 0, 0) == -EAGAIN;
		const bool outside = sys_pread64(mine, &c, 1, 0, 15, 0) == 1;
		const bool trunc_refused = sys_open("mand/f", O_WRONLY | O_TRUNC) == -EAGAIN;
		sys_exit_group(read_refused ? write_refused ? outside ? trunc_refused ? 0 : 4 : 3
					    : 2 : 1);
	}
	check_eq("another's lock refuses reads, writes and O_TRUNC over it", wait_status(child),
		 0);
	// Truncation by name or descriptor over the lock, and a shared mapping, are refused;
	// growing the file past the locked bytes is not.
	const long cutter = fork_child();
	if (cutter == 0) {
		const long mine = sys_open("mand/f", O_RDWR | O_NONBLOCK);
		// Cutting to 5 bytes would remove the locked bytes 5 to 9, while growing from 20 to 30
		// touches only bytes 20 to 29.
		if (sys_truncate64("mand/f", 0, 5, 0) != -EAGAIN)
			sys_exit_group(1);
		if (sys_ftruncate64(mine, 0, 5, 0) != -EAGAIN)
			sys_exit_group(2);
		if (sys_mmap2(0, 4096, PROT_READ, MAP_SHARED, mine, 0) != -EAGAIN)
			sys_exit_group(3);
		sys_exit_group(sys_ftruncate64(mine, 0, 30, 0) == 0 ? 0 : 4);
	}
	check_eq("and truncation or a shared mapping over it", wait_status(cutter), 0);
	char c;
	check_eq("its owner reads on", sys_pread64(fd, &c, 1, 0, 5, 0), 1);
	(void)sys_fchmod(fd, 0644);
	const long plain = fork_child();
	if (plain == 0) {
		// The lock is still held; only the mode changed, to 0644, before this child was forked.
		const long mine = sys_open("mand/f", O_RDONLY | O_NONBLOCK);
		sys_exit_group(sys_pread64(mine, &c, 1, 0, 5, 0) == 1 ? 0 : 1);
	}
	check_eq("without set-group-ID the lock is advisory", wait_status(plain), 0);
	// Closed before the unmount, since an open file keeps the file system busy.
	sys_close(fd);
	(void)sys_umount2(dir, 0);
	(void)sys_rmdir(dir);
}

// ---- Leases ----

volatile int sigio_count;
volatile int sigio_fd;

void
on_sigio(int, siginfo *info, void *)
{
	sigio_count = sigio_count + 1;
	// The descriptor is filled in because the holder chose its signal with F_SETSIG; -1 stands for
	// a signal without information.
	sigio_fd = info ? info->poll.fd : -1;
}

// A child that opens the file with flags and exits with the milliseconds it waited / 10
// (0 when the open failed with EAGAIN, 255 for any other failure).
long
opener(u32 flags)
{
	// Returns while the child may still be blocked in its open, so the caller can act as the lease
	// holder in the meantime and collect the result with wait_status.
	const long child = fork_child();
	if (child == 0) {
		const long before = now_ms();
		const long fd = open_data(flags);
		if (fd == -EAGAIN)
			sys_exit_group(0);
		if (fd < 0)
			sys_exit_group(255);
		const long waited = (now_ms() - before) / 10;
		// One is added so that an instant open gives 1 and stays apart from the 0 of EAGAIN. A
		// wait of 1000 ms gives 101, and anything from 2510 ms on gives 250, below the 255 of a
		// failure.
		sys_exit_group(int(waited > 250 ? 250 : waited + 1));
	}
	return child;
}

void
lease_checks()
{
	user_sigaction act = {};
	act.handler = u32(reinterpret_cast<uintptr_t>(on_sigio));
	// SA_RESTART lets restartable calls, such as waiting for a child, carry on after SIGIO.
	act.flags = SA_SIGINFO | SA_RESTART;
	(void)sys_rt_sigaction(SIGIO, &act, 0, SIGSET_BYTES);
	(void)write_file("/proc-locks/sys/fs/lease-break-time", "1\n");

	const long wr = open_data(O_RDWR);
	check_eq("no read lease while the file is open for writing",
		 sys_fcntl(wr, F_SETLEASE, F_RDLCK), -EAGAIN);
	sys_close(wr);
	const long fd = open_data(O_RDONLY);
	const long other = open_data(O_RDONLY);
	check_eq("no write lease while another open file refers to it",
		 sys_fcntl(fd, F_SETLEASE, F_WRLCK), -EAGAIN);
	sys_close(other);
	// With a chosen signal the holder learns which descriptor it was.
	(void)sys_fcntl(fd, F_SETSIG, SIGIO);
	check_eq("F_SETLEASE F_RDLCK", sys_fcntl(fd, F_SETLEASE, F_RDLCK), 0);
	check_eq("F_GETLEASE reports it", sys_fcntl(fd, F_GETLEASE), F_RDLCK);
	char got[256];
	check("a reader's open is no conflict", wait_status(opener(O_RDONLY)) == 1);
	// The opener does not wait, but its attempt still starts the break, which the checks that
	// follow look at.
	check_eq("a non-blocking writer gets EAGAIN", wait_status(opener(O_WRONLY | O_NONBLOCK)),
		 0);
	check_eq("and the holder SIGIO", sigio_count, 1);
	check_eq("for the leased descriptor", sigio_fd, fd);
	// During a break F_GETLEASE gives the type the lease is going to, although the lease is still
	// listed.
	check_eq("the lease is now going", sys_fcntl(fd, F_GETLEASE), F_UNLCK);
	long n = read_file(proc_locks, got, sizeof got - 1);
	got[n > 0 ? n : 0] = 0;
	check("and /proc/locks says it is breaking", text_find(got, "LEASE  BREAKING  READ"),
	      got);
	// The break time has been running since the non-blocking attempt, so the wait may be a little
	// under 1 s; 95 stands for about 940 ms.
	const long waited = wait_status(opener(O_WRONLY));
	check("a writer waits the lease-break time (1 s) for the holder",
	      waited >= 95 && waited <= 130);
	check_eq("after which the lease is gone", sys_fcntl(fd, F_GETLEASE), F_UNLCK);
	n = read_file(proc_locks, got, sizeof got - 1);
	got[n > 0 ? n : 0] = 0;
	check("from /proc/locks too", !text_find(got, "LEASE"), got);

	// A holder that gives the lease up lets the writer in at once.
	check_eq("a new read lease", sys_fcntl(fd, F_SETLEASE, F_RDLCK), 0);
	// Reset before the opener is forked, or the loop below would end on the earlier signal.
	sigio_count = 0;
	const long child = opener(O_WRONLY);
	while (sigio_count == 0)
		sleep_ms(5);
	check_eq("given up on SIGIO", sys_fcntl(fd, F_SETLEASE, F_UNLCK), 0);
	const long quick = wait_status(child);
	// Below 20 means that the open took less than 190 ms.
	check("lets the writer in long before the break time", quick >= 1 && quick < 20);
	check_eq("removing a lease not held", sys_fcntl(fd, F_SETLEASE, F_UNLCK), -EAGAIN);

	// Without a break time the opener waits for the holder however long it takes.
	(void)write_file("/proc-locks/sys/fs/lease-break-time", "0\n");
	(void)sys_fcntl(fd, F_SETLEASE, F_RDLCK);
	const long patient = opener(O_WRONLY);
	// The lease break's SIGIO may cut a sleep short.
	for (const long until = now_ms() + 2000; now_ms() < until;)
		sleep_ms(until - now_ms());
	int status = 0;
	// With WNOHANG a result of 0 means the child exists but has not exited, so it is still blocked
	// in its open.
	check_eq("with lease-break-time 0 the writer still waits after 2 s",
		 sys_wait4(patient, &status, WNOHANG, 0), 0);
	(void)sys_fcntl(fd, F_SETLEASE, F_UNLCK);
	check("and gets in when the holder gives way", wait_status(patient) > 100);

	(void)write_file("/proc-locks/sys/fs/leases-enable", "0\n");
	check_eq("leases-enable 0 refuses new leases", sys_fcntl(fd, F_SETLEASE, F_RDLCK), -EINVAL);
	(void)write_file("/proc-locks/sys/fs/leases-enable", "1\n");
	// Leases are enabled again by now, so this EINVAL comes from the type and not from the switch.
	check_eq("a lease of type 5", sys_fcntl(fd, F_SETLEASE, 5), -EINVAL);
	sys_close(fd);
	const long dir = sys_open(".", O_RDONLY | O_DIRECTORY);
	check_eq("no lease on a directory", sys_fcntl(dir, F_SETLEASE, F_RDLCK), -EINVAL);
	sys_close(dir);
	(void)write_file("/proc-locks/sys/fs/lease-break-time", "45\n");
}

// The active objects of the lock cache in /proc/slabinfo, or -1.
long
lock_objects()
{
	(void)slab_arrays_drain("/proc-locks/slabinfo", "file_lock_cache");
	// Read after the drain above in both uses, so that the two counts can be compared.
	return slab_active_objects("/proc-locks/slabinfo", "file_lock_cache");
}

} // namespace

int
main()
{
	low_descriptors_fill();
	(void)sys_mkdir(proc_dir, 0555);
	const bool proc = sys_mount("proc", proc_dir, "proc", 0, 0) == 0;
	check("proc mounted", proc);
	if (!enter_fixture_dir("/tmp-locks"))
		check("a directory to work in", false);
	merge_split_table();
	// Counted once the cache is in use, so that its first slab does not count.
	const long objects = lock_objects();
	// Also guards the last comparison, where two failed reads would both give -1 and look equal.
	check("the lock records are counted in /proc/slabinfo", objects >= 0);
	conflict_checks();
	waiting_writer();
	deadlock_checks();
	interrupted_wait();
	close_releases();
	ofd_checks();
	flock_checks();
	range_checks();
	mandatory_checks();
	lease_checks();
	check_eq("every lock record was freed", lock_objects(), objects);
	(void)sys_unlink(data_file);
	if (proc)
		(void)sys_umount2(proc_dir, 0);
	(void)sys_rmdir(proc_dir);
	return check_summary();
}
