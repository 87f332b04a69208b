// Writes 16 zero sectors at the start of /dev/mtdblock3, fsyncs them and restarts the board
// with the device still open: what fsync wrote back is all the flash can hold afterwards.
#include <uapi/fs/fcntl.h>
#include <uapi/reboot.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>

int
main()
{
	static char sectors[16 * 512];
	const long fd = sys_open("/dev/mtdblock3", kernel::O_WRONLY, 0);
	if (fd < 0) {
		usr::print("fsync-open-%ld\n", -fd);
		return 1;
	}
	const long written = sys_write(fd, sectors, sizeof(sectors));
	usr::print("fsync-wrote-%ld\n", written);
	usr::print("fsync-%ld\n", -sys_fsync(fd));
	usr::print_flush();
	sys_reboot(kernel::REBOOT_MAGIC1, kernel::REBOOT_MAGIC2, kernel::REBOOT_CMD_RESTART, 0);
	return 1;
}
