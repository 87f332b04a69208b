// A 4 KiB write(2) and its fsync, each making one flush of the test disk's write cache,
// between the benchmark's two marks.
#include <uapi/fs/fcntl.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;

constexpr long syncs = 50;

alignas(4096) unsigned char buffer[4096];

int
main()
{
	const long fd = sys_open("/kbench-sgio", O_RDWR, 0);
	bool ok = fd >= 0 && sys_write(fd, buffer, sizeof buffer) == long(sizeof buffer) &&
		  sys_fsync(fd) == 0;
	(void)sys_unused_4018(0);
	for (long i = 1; ok && i <= syncs; i++)
		ok = sys_write(fd, buffer, sizeof buffer) == long(sizeof buffer) && sys_fsync(fd) == 0;
	(void)sys_unused_4018(1);
	sys_close(fd);
	return ok ? 0 : 1;
}
