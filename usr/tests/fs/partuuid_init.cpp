// The first program of the partitioned test disk's root file system: it says that it runs,
// so a boot that named its root by partition UUID shows it reached this file system, and
// restarts the board.
#include <uapi/fs/fcntl.h>
#include <uapi/reboot.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;

int
main()
{
	static const char line[] = "partuuid root: /sbin/init runs\n";
	const long fd = sys_open("/dev/console", O_WRONLY, 0);
	if (fd >= 0)
		(void)sys_write(fd, line, sizeof line - 1);
	return int(sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART, 0));
}
