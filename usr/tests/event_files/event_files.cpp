// Event files as a program sees them: eventfd's counter and semaphore mode, its limits and
// poll bits, a reader woken by another process; signalfd's records of blocked signals;
// timerfd's periodic expirations counted in the board's virtual time and the cancellation
// of a wall-clock timer when the clock is set. One line per case and the closing count;
// the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/eventfd.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/poll.h>
#include <uapi/signal.h>
#include <uapi/fs/signalfd.h>
#include <uapi/time.h>
#include <uapi/fs/timerfd.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/signals.h>
#include <usr/slabinfo.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// The same prefix is spelled out in the paths of eventfd_checks, fdinfo_line and slab_objects, so
// a new mount point must be changed there too.
const char proc_dir[] = "/proc-event";

// Serves eventfd and timerfd alike, since both hand out one 64-bit count. Success is 8, the size
// of the value, and a failure is the negative error number.
long
read_count(int fd, u64 *value)
{
	return sys_read(fd, value, sizeof *value);
}

long
write_count(int fd, u64 value)
{
	return sys_write(fd, &value, sizeof value);
}

// The zero timeout reports the present state without waiting. A failed poll gives 0xffff, which
// equals none of the exact masks that eventfd_checks compares with.
unsigned
poll_bits(int fd)
{
	pollfd one = {fd, s16(POLLIN | POLLOUT), 0};
	return sys_poll(&one, 1, 0) < 0 ? 0xffffu : unsigned(u16(one.revents));
}

void
eventfd_checks()
{
	// In semaphore mode a read takes 1 from the counter and returns 1, so a start of 3 allows
	// three reads. EFD_NONBLOCK makes the fourth fail instead of sleeping for ever.
	const long fd = sys_eventfd2(3, EFD_SEMAPHORE | EFD_NONBLOCK);
	check("eventfd2 in semaphore mode", fd >= 0);
	u64 v = 0;
	long got = 0;
	for (int i = 0; i < 3; i++)
		got += read_count(fd, &v) == 8 && v == 1;
	check_eq("a count of 3 reads as 1 three times", got, 3);
	check_eq("then the empty counter gives EAGAIN", read_count(fd, &v), -EAGAIN);
	sys_close(fd);

	const long plain = sys_eventfd(5);
	check_eq("eventfd reads the whole count", read_count(plain, &v), 8);
	check_eq("of 5", long(v), 5);
	char small[4];
	// The counter is empty and this descriptor still blocks, so the call comes back only because
	// the size is refused before any wait.
	check_eq("a read of fewer than 8 bytes", sys_read(plain, small, 4), -EINVAL);
	check_eq("a write of fewer than 8 bytes", sys_write(plain, small, 4), -EINVAL);
	check_eq("writing the all-ones value", write_count(plain, ~u64(0)), -EINVAL);
	check_eq("an empty counter polls writable only", poll_bits(plain), POLLOUT);
	// The counter is 0 here, so this fills it to 2^64 - 2, its maximum. Adding even 1 more would
	// reach all ones, which is why POLLOUT disappears in the next check.
	check_eq("the largest count below all ones", write_count(plain, ~u64(0) - 1), 8);
	check_eq("polls readable, not writable", poll_bits(plain), POLLIN);
	// Nobody else reads this counter, so without O_NONBLOCK the write below would sleep for ever.
	const int flags = int(sys_fcntl(plain, F_GETFL));
	(void)sys_fcntl(plain, F_SETFL, flags | O_NONBLOCK);
	check_eq("a write that would reach all ones waits, or EAGAIN", write_count(plain, 1),
		 -EAGAIN);
	(void)read_count(plain, &v);
	// The comma operator guarantees that the write comes before the poll. The read above emptied
	// the counter, so it now holds 2: something to read and room to add.
	check_eq("a count between polls both ways", (write_count(plain, 2), poll_bits(plain)),
		 POLLIN | POLLOUT);
	sys_close(plain);

	// A refused flag still used the number it reserved, which the next call gets again.
	const long probe = sys_eventfd(0);
	sys_close(probe);
	check_eq("eventfd2 with an unknown flag", sys_eventfd2(0, 0x2), -EINVAL);
	// A new descriptor takes the lowest free number. Had the refused call kept its reservation,
	// this one would get a higher number than probe.
	const long again = sys_eventfd(0);
	check_eq("gave its reserved descriptor back", again, probe);
	sys_close(again);

	const long cloexec = sys_eventfd2(0, EFD_CLOEXEC);
	check_eq("EFD_CLOEXEC sets close-on-exec", sys_fcntl(cloexec, F_GETFD), 1);
	check_eq("and the file is read-write", sys_fcntl(cloexec, F_GETFL) & O_ACCMODE,
		 long(O_RDWR));
	char link[64] = {};
	char path[40];
	text_append_number(text_append(path, "/proc-event/self/fd/"), cloexec);
	// readlink adds no terminating zero, so one byte is held back and the zeroed array ends the
	// string.
	const long n = sys_readlink(path, link, sizeof link - 1);
	check("its name is anon_inode:[eventfd]", n > 0 && text_equal(link, "anon_inode:[eventfd]"),
	      link);

	// A blocking reader sleeps until another process adds to the counter.
	const long child = fork_child();
	// The child inherits the descriptor and so adds to the parent's own counter. The 20 ms give
	// the parent time to fall asleep in its read, and leaving through exit_group keeps the child
	// out of the remaining checks.
	if (child == 0) {
		sleep_ms(20);
		(void)write_count(cloexec, 7);
		sys_exit_group(0);
	}
	check_eq("a blocking read waits for a writer", read_count(cloexec, &v), 8);
	check_eq("and gets its value", long(v), 7);
	check_eq("the writer exits cleanly", wait_status(child), 0);
	sys_close(cloexec);
}

// ---- signalfd ----

// The line of /proc/self/fdinfo/<fd> that starts with key, or "".
void
fdinfo_line(long fd, const char *key, char *out, long size)
{
	char path[48];
	*text_append_number(text_append(path, "/proc-event/self/fdinfo/"), fd) = 0;
	static char text[512];
	// One byte stays free for the terminator stored at text[n].
	const long n = read_file(path, text, sizeof text - 1);
	*out = 0;
	if (n <= 0)
		return;
	text[n] = 0;
	const char *at = text_find(text, key);
	if (!at)
		return;
	long i = 0;
	// The copy starts with the key itself and stops before the newline, so callers compare with
	// the key included, as in "clockid: 1".
	while (at[i] && at[i] != '\n' && i < size - 1) {
		out[i] = at[i];
		i++;
	}
	out[i] = 0;
}

void
signalfd_checks()
{
	const user_sigset usr1 = set_of(SIGUSR1);
	// Blocking must come before the signals are sent: an unblocked SIGUSR1 would by default end
	// the process instead of staying pending for the descriptor.
	block(set_of(SIGUSR1, SIGRTMIN));
	const user_sigset with_kill = set_of(SIGUSR1, SIGKILL);
	const long fd = sys_signalfd4(-1, &with_kill, SIGSET_BYTES, SFD_NONBLOCK);
	check("signalfd4 on SIGUSR1 and SIGKILL", fd >= 0);
	char line[80];
	fdinfo_line(fd, "sigmask:", line, sizeof line);
	// Signal n is bit n - 1 of the mask, so 0x8000 is bit 15, signal 16, the SIGUSR1 of this
	// platform. SIGKILL, signal 9, would have added 0x100.
	check("its set leaves SIGKILL out", text_equal(line,
	      "sigmask:\t00000000000000000000000000008000"), line);
	signalfd_siginfo rec[2] = {};
	check_eq("nothing pending: EAGAIN", sys_read(fd, rec, sizeof rec), -EAGAIN);
	check_eq("nothing pending: not readable", poll_bits(fd) & POLLIN, 0);
	(void)sys_kill(sys_getpid(), SIGUSR1);
	check_eq("a blocked signal makes it readable", poll_bits(fd) & POLLIN, long(POLLIN));
	// A buffer shorter than one 128-byte record is refused without consuming the signal, which the
	// next read still finds.
	check_eq("a read of 127 bytes", sys_read(fd, rec, 127), -EINVAL);
	check_eq("a 256-byte read with one signal pending", sys_read(fd, rec, sizeof rec), 128);
	check("carries the signal, SI_USER, the sender and its user",
	      rec[0].ssi_signo == u32(SIGUSR1) && rec[0].ssi_code == SI_USER &&
		      rec[0].ssi_pid == u32(sys_getpid()) && rec[0].ssi_uid == u32(sys_getuid()) &&
		      rec[0].ssi_int == 0 && rec[0].ssi_ptr == 0);

	const user_sigset rt = set_of(SIGRTMIN);
	check_eq("signalfd4 on the same descriptor changes its set",
		 sys_signalfd4(fd, &rt, SIGSET_BYTES, 0), fd);
	(void)queue_to_self(SIGRTMIN, -5);
	(void)sys_kill(sys_getpid(), SIGUSR1);
	// Both signals are pending and the buffer has room for two records, yet only SIGRTMIN is in
	// the set. SIGUSR1 stays pending until the set is changed back below.
	check_eq("only the new set is read", sys_read(fd, rec, sizeof rec), 128);
	// ~u64(4) is the 64-bit pattern of -5, so the comparison fails if the value was widened
	// without its sign.
	check("a queued signal keeps its value, sign-extended in ptr",
	      rec[0].ssi_signo == u32(SIGRTMIN) && rec[0].ssi_code == SI_QUEUE &&
		      rec[0].ssi_int == -5 && rec[0].ssi_ptr == ~u64(4));
	const user_sigset none = {};
	(void)sys_signalfd4(fd, &usr1, SIGSET_BYTES, 0);
	check_eq("the SIGUSR1 left behind is read now", sys_read(fd, rec, 128), 128);

	check_eq("a set of 8 bytes", sys_signalfd4(-1, &none, 8, 0), -EINVAL);
	check_eq("an unknown flag", sys_signalfd4(-1, &none, SIGSET_BYTES, 1), -EINVAL);
	const long counter = sys_eventfd(0);
	check_eq("another kind of descriptor", sys_signalfd4(counter, &none, SIGSET_BYTES, 0),
		 -EINVAL);
	sys_close(counter);
	sys_close(fd);

	// A child's exit read as a record, and a blocking read woken by it.
	const user_sigset chld = set_of(SIGCHLD);
	// Blocked before the fork, because an unblocked SIGCHLD is discarded by default and the read
	// below would then never wake.
	block(chld);
	const long cfd = sys_signalfd(-1, &chld, SIGSET_BYTES);
	const long child = fork_child();
	if (child == 0) {
		sleep_ms(20);
		sys_exit_group(7);
	}
	check_eq("a blocking read waits for the child's SIGCHLD", sys_read(cfd, rec, 128), 128);
	// Code 1 is CLD_EXITED. Reading the record does not reap the child, so the wait that follows
	// is still needed.
	check("with the child's pid, CLD_EXITED and its status",
	      rec[0].ssi_signo == u32(SIGCHLD) && rec[0].ssi_code == 1 &&
		      rec[0].ssi_pid == u32(child) && rec[0].ssi_status == 7);
	(void)wait_status(child);
	sys_close(cfd);
	(void)sys_rt_sigprocmask(SIG_UNBLOCK, &chld, 0, SIGSET_BYTES);
}

// ---- timerfd ----

// Microseconds of the monotonic clock (small on the board: it counts from boot).
long
mono_us()
{
	timespec ts = {};
	(void)sys_clock_gettime(CLOCK_MONOTONIC, &ts);
	// Where long has 32 bits, the result fits only up to about 2147 seconds of clock time.
	return long(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

timespec
ts_of_us(long us)
{
	// For example, 12345678 us becomes 12 s and 345678000 ns.
	return {s32(us / 1000000), s32(us % 1000000) * 1000};
}

// Expirations of a timer first due at start with period: those due by now.
long
due_by(long now, long start, long period)
{
	// With start 20000 and period 10000, a now of 19999 gives 0, 20000 gives 1 and 45000 gives 3:
	// the first expiration falls on start itself.
	return now < start ? 0 : (now - start) / period + 1;
}

void
timerfd_periodic()
{
	const long period = 10000;
	const long fd = sys_timerfd_create(CLOCK_MONOTONIC, 0);
	const long start = mono_us() + 2 * period;
	itimerspec spec = {ts_of_us(period), ts_of_us(start)};
	check_eq("an absolute periodic setting", sys_timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec,
								   0), 0);
	// The first expiration comes 20 ms after the start and the others every 10 ms, so about 11 are
	// due after 125 ms. The check asks for at least 10.
	sleep_ms(125);
	u64 v = 0;
	long before = mono_us();
	check_eq("a read after missed periods", read_count(fd, &v), 8);
	long after = mono_us();
	// The exact moment of the read is unknown, so clock readings on both sides of it bound the
	// count from below and above.
	const long lo = due_by(before, start, period), hi = due_by(after, start, period);
	check("counts every period that passed", long(v) >= lo && long(v) <= hi && lo >= 10);
	const long first = long(v);
	sleep_ms(50);
	before = mono_us();
	(void)read_count(fd, &v);
	after = mono_us();
	// Each read resets the count, so only the sum of both reads can be compared with the
	// expirations since start.
	check("and goes on counting from there",
	      long(v) + first >= due_by(before, start, period) &&
		      long(v) + first <= due_by(after, start, period) && v >= 4);
	char line[40];
	fdinfo_line(fd, "clockid:", line, sizeof line);
	check("fdinfo shows its clock", text_equal(line, "clockid: 1"), line);

	itimerspec zero = {}, old = {};
	check_eq("a zero setting", sys_timerfd_settime(fd, 0, &zero, &old), 0);
	// A periodic timer never has more than one period left, here 10000000 ns.
	check("returns the old interval and what was left",
	      old.it_interval.tv_nsec == period * 1000 && old.it_value.tv_sec == 0 &&
		      old.it_value.tv_nsec > 0 && old.it_value.tv_nsec <= period * 1000);
	itimerspec now = {};
	(void)sys_timerfd_gettime(fd, &now);
	check("and disarms it", now.it_value.tv_sec == 0 && now.it_value.tv_nsec == 0);
	sys_close(fd);

	// The same on a timer and on an alarm of the boot clock.
	const int clocks[] = {CLOCK_BOOTTIME, CLOCK_BOOTTIME_ALARM};
	for (int clock : clocks) {
		const long once = sys_timerfd_create(clock, 0);
		itimerspec shot = {{0, 0}, ts_of_us(30000)};
		(void)sys_timerfd_settime(once, 0, &shot, 0);
		before = mono_us();
		check_eq("a blocking read of a one-shot timer", read_count(once, &v), 8);
		// The clock is read after the timer was armed, so the measured wait may fall a little
		// short of 30 ms; 1 ms is allowed for that.
		check("returns 1 once it fired", v == 1 && mono_us() - before >= 29000);
		sys_close(once);
	}
}

void
timerfd_cancel_on_set()
{
	const long fd = sys_timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK);
	const long plain = sys_timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK);
	timespec real = {};
	(void)sys_clock_gettime(CLOCK_REALTIME, &real);
	const long mono_before = mono_us();
	// Due 100 s ahead, so the 5 s step below makes neither timer expire and only the cancellation
	// can wake a reader.
	itimerspec spec = {{0, 0}, {real.tv_sec + 100, 0}};
	check_eq("ABSTIME | CANCEL_ON_SET on CLOCK_REALTIME",
		 sys_timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, 0), 0);
	(void)sys_timerfd_settime(plain, TFD_TIMER_ABSTIME, &spec, 0);
	u64 v;
	check_eq("not due: EAGAIN", read_count(fd, &v), -EAGAIN);
	timeval tv = {real.tv_sec + 5, 0};
	check_eq("settimeofday", sys_settimeofday(&tv, 0), 0);
	check_eq("wakes the cancel-on-set timer's pollers", poll_bits(fd) & POLLIN, long(POLLIN));
	check_eq("its next read fails with ECANCELED", read_count(fd, &v), -ECANCELED);
	// The cancellation is reported by a single read; after it the timer is merely not due.
	check_eq("once", read_count(fd, &v), -EAGAIN);
	check_eq("a timer without CANCEL_ON_SET is left alone", read_count(plain, &v), -EAGAIN);
	// Programs run after this one expect the wall clock to have moved on with time only.
	const long elapsed = mono_us() - mono_before + real.tv_nsec / 1000;
	// elapsed already includes the microseconds of the first reading. If that was 0.4 s past the
	// second and 0.7 s went by, elapsed is 1100000: one second more and 100000000 ns.
	timespec back = {s32(real.tv_sec + elapsed / 1000000), s32(elapsed % 1000000) * 1000};
	(void)sys_clock_settime(CLOCK_REALTIME, &back);
	sys_close(plain);
	sys_close(fd);
}

void
timerfd_bad_input()
{
	check_eq("timerfd_create on the process clock", sys_timerfd_create(2, 0), -EINVAL);
	check_eq("timerfd_create with an unknown flag", sys_timerfd_create(CLOCK_MONOTONIC, 1),
		 -EINVAL);
	const long fd = sys_timerfd_create(CLOCK_MONOTONIC, 0);
	// The nanoseconds must stay below 1000000000, so this is the smallest value refused as too
	// large.
	itimerspec bad = {{0, 0}, {0, 1000000000}};
	check_eq("nanoseconds of a whole second", sys_timerfd_settime(fd, 0, &bad, 0), -EINVAL);
	itimerspec neg = {{0, 0}, {-1, 0}};
	check_eq("negative seconds", sys_timerfd_settime(fd, 0, &neg, 0), -EINVAL);
	itimerspec ok = {};
	check_eq("settime flags 4", sys_timerfd_settime(fd, 4, &ok, 0), -EINVAL);
	check_eq("settime on a closed descriptor", sys_timerfd_settime(77, 0, &ok, 0), -EBADF);
	const long counter = sys_eventfd(0);
	check_eq("gettime on another kind", sys_timerfd_gettime(counter, &ok), -EINVAL);
	char small[4];
	// The timer is not armed and the descriptor blocks, so this too returns only because the size
	// is checked first.
	check_eq("a read of 4 bytes", sys_read(fd, small, 4), -EINVAL);
	sys_close(counter);
	sys_close(fd);
}

// The active objects of a cache in /proc/slabinfo, or -1.
long
slab_objects(const char *cache)
{
	return slab_active_objects("/proc-event/slabinfo", cache);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	(void)sys_mkdir(proc_dir, 0555);
	const bool proc = sys_mount("proc", proc_dir, "proc", 0, 0) == 0;
	check("proc mounted for the descriptor links", proc);
	eventfd_checks();
	// Counted once every kind of file was made at least once.
	const long files = slab_objects("filp");
	check("the open files are counted in /proc/slabinfo", files > 0);
	signalfd_checks();
	timerfd_periodic();
	timerfd_cancel_on_set();
	timerfd_bad_input();
	eventfd_checks();
	// Equal counts need every descriptor opened since the first count to be closed again and the
	// children to be gone. A check added in between must close what it opens.
	check_eq("every event file was freed", slab_objects("filp"), files);
	if (proc)
		(void)sys_umount2(proc_dir, 0);
	(void)sys_rmdir(proc_dir);
	return check_summary();
}
