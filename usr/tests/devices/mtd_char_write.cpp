// Erases the second erase block of /dev/mtd3 ("uboot_env" of the flash image) through the
// character device and writes 4096 pattern bytes (byte i is i * 7 + 3) from its byte 0x100,
// for a check of the board's flash file from outside. Prints what each step returned.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/mtd_abi.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>

int
main()
{
	constexpr long erase_block = 0x10000;
	static kernel::u8 pattern[4096];
	for (long i = 0; i < 4096; i++)
		pattern[i] = kernel::u8(i * 7 + 3);
	const long fd = sys_open("/dev/mtd3", kernel::O_RDWR, 0);
	if (fd < 0) {
		usr::print("mtdchar-open-%ld\n", -fd);
		return 1;
	}
	kernel::mtd_range_record range = {kernel::u32(erase_block), kernel::u32(erase_block)};
	usr::print("mtdchar-erase-%ld\n", -sys_ioctl(fd, kernel::MTD_ERASE_RANGE, &range));
	(void)sys_lseek(fd, erase_block + 0x100, 0);
	usr::print("mtdchar-wrote-%ld\n", sys_write(fd, pattern, sizeof pattern));
	usr::print("mtdchar-close-%ld\n", -sys_close(fd));
	usr::print_flush();
	return 0;
}
