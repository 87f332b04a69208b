// What reading through mtdblock costs: 4 KiB bios read from a flash device in RAM through
// submit_bio, the I/O scheduler, the device's worker, the sector loop and mtd_read; the
// figure is instructions per KiB read.
#include <kernel/kbench.h>

#include "blktrans_test_fixture.h"

namespace kernel {

KBENCH(mtdblock_read_per_kib, "KiB")
{
	mtdblock_disk_fixture f("mtdblock-bench", MTD_WRITEABLE, BDEV_MODE_READ, 64 * 1024);
	if (!f.bd)
		return 1;
	u32 kib = 0;
	kbench_setup_done();
	for (u64 sector = 0; sector < f.FLASH_BYTES / 512; sector += 8)
		if (!f.transfer(READ, sector, 4096))
			kib += 4;
	kbench_teardown_begins();
	return kib ? kib : 1;
}

} // namespace kernel
