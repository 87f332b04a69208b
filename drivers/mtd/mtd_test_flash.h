// A RAM-backed NOR-like flash for the partition, split and board-map tests: a large device
// of which only a window holds memory (reads elsewhere give erased bytes), erases that
// refuse partial blocks and can be made to fail, and counters of what reached the chip.
#pragma once

#include <kernel/mtd/mtd.h>
#include <kernel/types.h>

namespace kernel {

struct test_flash {
	mtd_device mtd;
	u8 *ram;		// the window's bytes
	u64 ram_base;		// its device offset
	u32 ram_len;
	u8 erase_state;		// what a finished erase reports: MTD_ERASE_DONE or _FAILED
	bool refuse_erase;	// erase returns -EIO before starting
	bool fail_write;	// writes return -EIO
	u32 fail_reads_over;	// reads longer than this return -EIO; 0: none do
	int erases;
	int writes;
	u64 last_erase_addr;
	u64 last_erase_len;
	u64 last_write_addr;
	u64 last_write_len;
};

// A writable device of size bytes in erasesize blocks with a window of ram_len bytes at
// ram_base filled with 0xff; false when the window cannot be allocated.
[[nodiscard]] bool test_flash_init(test_flash *f, const char *name, u64 size, u32 erasesize,
				   u64 ram_base, u32 ram_len);
void test_flash_release(test_flash *f);
// The window byte at a device offset, which must lie inside it.
u8 *test_flash_at(test_flash *f, u64 ofs);

} // namespace kernel
