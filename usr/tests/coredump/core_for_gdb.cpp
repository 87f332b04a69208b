// The first program of the core-for-debugger image: it lets core_crash die under an
// unlimited core-size limit, then prints the core on the console for the host to rebuild
// ("core-size N", one "core OFFSET HEX" line per 32 bytes that are not all zero, "core-end")
// and restarts the board.
#include <uapi/fs/fcntl.h>
#include <uapi/reboot.h>
#include <uapi/resource.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *CRASHER = "/tests/core_crash";
constexpr unsigned line_bytes = 32;

char block[4096];

void
crasher_run()
{
	const long child = fork_child();
	if (child == 0) {
		const rlimit rl = {RLIM_INFINITY, RLIM_INFINITY};
		(void)sys_setrlimit(RLIMIT_CORE, &rl);
		const char *argv[] = {CRASHER, nullptr};
		const char *envp[] = {nullptr};
		(void)sys_execve(CRASHER, argv, envp);
		sys_exit_group(127);
	}
	int status = 0;
	(void)sys_wait4(child, &status, 0, 0);
	print("core-status %d\n", status);
}

void
core_print(const char *path)
{
	const long fd = sys_open(path, O_RDONLY, 0);
	if (fd < 0) {
		print("core-missing %d\n", int(-fd));
		return;
	}
	unsigned long offset = 0;
	for (long n; (n = sys_read(fd, block, sizeof block)) > 0; offset += static_cast<unsigned long>(n)) {
		for (long line = 0; line < n; line += line_bytes) {
			bool zero = true;
			for (long i = line; i < n && i < line + long(line_bytes); i++)
				zero = zero && !block[i];
			if (zero)
				continue;
			print("core %lx ", offset + static_cast<unsigned long>(line));
			for (long i = line; i < n && i < line + long(line_bytes); i++)
				print("%02x", unsigned(u8(block[i])));
			print("\n");
		}
	}
	sys_close(fd);
	print("core-size %lu\ncore-end\n", offset);
}

} // namespace

int
main()
{
	(void)sys_mkdir("/proc", 0555);
	(void)sys_mount("proc", "/proc", "proc", 0, 0);
	const long fd = sys_open("/proc/sys/kernel/core_pattern", O_WRONLY, 0);
	(void)sys_write(fd, "/core", 5);
	sys_close(fd);
	crasher_run();
	core_print("/core");
	print_flush();
	(void)sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART, 0);
	return 0;
}
