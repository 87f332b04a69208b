// 4 KiB read(2) calls of the test disk's node between the benchmark's two marks, each of a
// block the page cache does not hold yet (read-ahead off), so that every one goes to the
// disk.
#include <uapi/dev/blk_ioctl.h>
#include <uapi/fs/fcntl.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;

constexpr long reads = 200;

alignas(4096) unsigned char buffer[4096];

int
main()
{
	const long fd = sys_open("/kbench-sgio", O_RDONLY, 0);
	bool ok = fd >= 0 && sys_ioctl(fd, BLOCK_SET_READAHEAD, 0) == 0 &&
		  sys_read(fd, buffer, sizeof buffer) == long(sizeof buffer);
	(void)sys_unused_4018(0);
	for (long i = 1; ok && i <= reads; i++)
		ok = sys_read(fd, buffer, sizeof buffer) == long(sizeof buffer);
	(void)sys_unused_4018(1);
	sys_close(fd);
	return ok ? 0 : 1;
}
