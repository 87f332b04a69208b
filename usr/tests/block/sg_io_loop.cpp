// SG_IO READ(10) commands of 4 KiB between the benchmark's two marks (the call with number
// 4018: argument 0 starts the count, 1 ends it), each at a sector of its own, from the test
// disk whose node the benchmark made.
#include <uapi/fs/fcntl.h>
#include <uapi/dev/scsi_ioctl.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;

constexpr long commands = 200;

alignas(4096) unsigned char buffer[4096];

int
main()
{
	const long fd = sys_open("/kbench-sgio", O_RDONLY, 0);
	unsigned char cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 8, 0};
	sg_io_hdr hdr = {};
	hdr.interface_id = SG_INTERFACE_ID;
	hdr.dxfer_direction = SG_DXFER_FROM_DEV;
	hdr.cmd_len = sizeof cdb;
	hdr.dxfer_len = sizeof buffer;
	hdr.dxferp = u32(uintptr_t(buffer));
	hdr.cmdp = u32(uintptr_t(cdb));
	bool ok = fd >= 0 && sys_ioctl(fd, SG_IO, &hdr) == 0;
	(void)sys_unused_4018(0);
	for (long i = 1; ok && i <= commands; i++) {
		cdb[5] = (unsigned char)(i * 8);
		cdb[4] = (unsigned char)(i * 8 >> 8);
		ok = sys_ioctl(fd, SG_IO, &hdr) == 0 && hdr.status == 0;
	}
	(void)sys_unused_4018(1);
	sys_close(fd);
	return ok ? 0 : 1;
}
