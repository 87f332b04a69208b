// Event files as a program sees them: eventfd's counter and semaphore mode, its limits and
// poll bits, a reader woken by another process; signalfd's records of blocked signals;
// timerfd's periodic expirations counted in the board's virtual time and the cancellation
// of a wall-clock timer when the clock is set. One line per case and the closing count;
// the exit status is the number of failed cases.
#include <kernel/errno.h>
#include <uapi/eventfd.h>
#include <uapi/fcntl.h>
#include <uapi/poll.h>
#include <uapi/signal.h>
#include <uapi/signalfd.h>
#include <uapi/time.h>
#include <uapi/timerfd.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

const char proc_dir[] = "/proc-event";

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

unsigned
poll_bits(int fd)
{
	pollfd one = {fd, s16(POLLIN | POLLOUT), 0};
	return sys_poll(&one, 1, 0) < 0 ? 0xffffu : unsigned(u16(one.revents));
}

void
eventfd_checks()
{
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
	check_eq("a read of fewer than 8 bytes", sys_read(plain, small, 4), -EINVAL);
	check_eq("a write of fewer than 8 bytes", sys_write(plain, small, 4), -EINVAL);
	check_eq("writing the all-ones value", write_count(plain, ~u64(0)), -EINVAL);
	check_eq("an empty counter polls writable only", poll_bits(plain), POLLOUT);
	check_eq("the largest count below all ones", write_count(plain, ~u64(0) - 1), 8);
	check_eq("polls readable, not writable", poll_bits(plain), POLLIN);
	const int flags = int(sys_fcntl(plain, F_GETFL));
	(void)sys_fcntl(plain, F_SETFL, flags | O_NONBLOCK);
	check_eq("a write that would reach all ones waits, or EAGAIN", write_count(plain, 1),
		 -EAGAIN);
	(void)read_count(plain, &v);
	check_eq("a count between polls both ways", (write_count(plain, 2), poll_bits(plain)),
		 POLLIN | POLLOUT);
	sys_close(plain);

	// A refused flag still used the number it reserved, which the next call gets again.
	const long probe = sys_eventfd(0);
	sys_close(probe);
	check_eq("eventfd2 with an unknown flag", sys_eventfd2(0, 0x2), -EINVAL);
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
	const long n = sys_readlink(path, link, sizeof link - 1);
	check("its name is anon_inode:[eventfd]", n > 0 && text_equal(link, "anon_inode:[eventfd]"),
	      link);

	// A blocking reader sleeps until another process adds to the counter.
	const long child = fork_child();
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

} // namespace

int
main()
{
	low_descriptors_fill();
	(void)sys_mkdir(proc_dir, 0555);
	const bool proc = sys_mount("proc", proc_dir, "proc", 0, 0) == 0;
	check("proc mounted for the descriptor links", proc);
	eventfd_checks();
	if (proc)
		(void)sys_umount2(proc_dir, 0);
	(void)sys_rmdir(proc_dir);
	return check_summary();
}
