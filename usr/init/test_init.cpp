// The test image's first program: runs every program in /tests, one after the other, each
// in a child of its own (fork, execve, wait4), under a watchdog that kills a program still
// running after its time. It prints one line per program and a closing line with the
// totals, then restarts the board so that the run ends. A program passes when it exits
// with status 0.
#include <uapi/errno.h>
#include <uapi/fs/dirent.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/ioctls.h>
#include <uapi/reboot.h>
#include <uapi/signal.h>
#include <uapi/fs/stat.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr char tests_dir[] = "/tests";
constexpr unsigned watchdog_seconds = 20;	// of virtual time; the whole suite takes about 63
constexpr unsigned max_programs = 128;
constexpr unsigned max_name = 64;

// getdents64's entry types.

char names[max_programs][max_name];
unsigned program_count;
unsigned passed_over;	// programs that could not be listed count as failed

volatile bool watchdog_fired;

void
watchdog_handler(int)
{
	watchdog_fired = true;
}

bool
name_less(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return u8(*a) < u8(*b);
}

unsigned
length_of(const char *s)
{
	unsigned n = 0;
	while (s[n])
		n++;
	return n;
}

// Keeps the names sorted, so that the order of a run never depends on the directory.
void
program_add(const char *name)
{
	if (program_count == max_programs || length_of(name) >= max_name) {
		print("test init: FAIL %s: passed over (too many programs or too long a name)\n",
		      name);
		passed_over++;
		return;
	}
	unsigned at = program_count++;
	for (; at > 0 && name_less(name, names[at - 1]); at--)
		for (unsigned i = 0; i < max_name; i++)
			names[at][i] = names[at - 1][i];
	unsigned i = 0;
	for (; name[i]; i++)
		names[at][i] = name[i];
	names[at][i] = '\0';
}

// Regular files only: /tests may hold directories of helpers for the programs.
bool
regular_file(int dir, const linux_dirent64 *d)
{
	if (d->d_type != DT_UNKNOWN)
		return d->d_type == DT_REG;
	user_stat64 st;
	if (sys_fstatat64(dir, d->d_name, &st, 0x100) < 0)
		return false;
	return (st.mode & 0xf000) == 0x8000;
}

long
programs_find()
{
	const long dir = sys_open(tests_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
	if (dir < 0)
		return dir;
	alignas(8) static char buffer[4096];
	for (;;) {
		const long n = sys_getdents64(dir, buffer, sizeof(buffer));
		if (n <= 0) {
			sys_close(dir);
			return n;
		}
		for (long at = 0; at < n;) {
			const auto *d = reinterpret_cast<const linux_dirent64 *>(buffer + at);
			if (d->d_name[0] != '.' && regular_file(int(dir), d))
				program_add(d->d_name);
			at += d->d_reclen;
		}
	}
}

[[noreturn]] void
child_exec(const char *path)
{
	const char *argv[] = {path, nullptr};
	const char *envp[] = {nullptr};
	const long err = sys_execve(path, argv, envp);
	print("test init: cannot execute %s: error %d\n", path, int(-err));
	print_flush();
	sys_exit_group(127);
	for (;;)
		;
}

void
watchdog_install()
{
	user_sigaction act = {};
	act.handler = u32(reinterpret_cast<uintptr_t>(watchdog_handler));
	(void)sys_rt_sigaction(SIGALRM, &act, 0, SIGSET_BYTES);
}

// Runs one program; true when it passed.
bool
program_run(const char *name)
{
	char path[sizeof(tests_dir) + max_name];
	unsigned n = 0;
	for (const char *s = tests_dir; *s; s++)
		path[n++] = *s;
	path[n++] = '/';
	for (const char *s = name; *s; s++)
		path[n++] = *s;
	path[n] = '\0';

	print_flush();
	const long child = sys_fork();
	if (child == 0)
		child_exec(path);
	if (child < 0) {
		print("test init: FAIL %s: fork: error %d\n", name, int(-child));
		return false;
	}
	watchdog_fired = false;
	sys_alarm(watchdog_seconds);
	int status = 0;
	long got;
	while ((got = sys_wait4(child, &status, 0, 0)) == -EINTR) {
		if (watchdog_fired)
			sys_kill(child, SIGKILL);
	}
	sys_alarm(0);
	if (got != child) {
		print("test init: FAIL %s: wait4: error %d\n", name, int(-got));
		return false;
	}
	const int signal = status & 0x7f;
	const int code = (status >> 8) & 0xff;
	if (watchdog_fired) {
		print("test init: FAIL %s: still running after %u s\n", name, watchdog_seconds);
		return false;
	}
	if (signal) {
		print("test init: FAIL %s: killed by signal %d\n", name, signal);
		return false;
	}
	if (code) {
		print("test init: FAIL %s: exit status %d\n", name, code);
		return false;
	}
	print("test init: ok %s\n", name);
	return true;
}

} // namespace

int
main()
{
	watchdog_install();
	const long found = programs_find();
	if (found < 0)
		print("test init: cannot read %s: error %d\n", tests_dir, int(-found));
	print("test init: %u programs in %s\n", program_count + passed_over, tests_dir);
	unsigned passed = 0;
	for (unsigned i = 0; i < program_count; i++)
		passed += program_run(names[i]);
	print("test init: %u passed, %u failed\n", passed,
	      program_count + passed_over - passed);
	print_flush();
	// The console's terminal sends its output from a buffer: let it drain first.
	(void)sys_ioctl(1, TCSBRK, 1);
	sys_sync();
	const long err = sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART, 0);
	print("test init: reboot: error %d\n", int(-err));
	print_flush();
	return 1;
}
