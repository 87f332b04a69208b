// What the mount scan costs per erase block on a full partition, written through the
// kernel's own reservation and write path: 1 KiB inode nodes of 16 files named in the root,
// with erase-block summaries and without, on a full 4 MiB partition (the benchmarks run
// with 32 MiB of memory to hold it).
#include <kernel/kbench.h>

#include "../jffs2_test_fixture.h"

namespace kernel {

namespace {

constexpr u32 BENCH_BLOCKS = 64;

// Fills the partition until the write reserve stops the writer, then mounts it afresh:
// the blocks scanned (0 when something failed).
u32
scan_full_partition(bool summary)
{
	jffs2_test_mount m;
	if (!m.init(BENCH_BLOCKS) || m.mount() ||
	    jffs2_erase_pending_run(&m.c, 0) != int(BENCH_BLOCKS))
		return 0;
	for (u32 ino = 2; ino < 2 + JFFS2_TEST_FILES; ino++)
		if (jffs2_test_write_dirent(&m.c, ino, summary))
			return 0;
	for (u32 n = 0; !jffs2_test_write_data(&m.c, n, summary); n++)
		;
	m.unmount();
	kbench_setup_done();
	int ret = m.mount();
	kbench_teardown_begins();
	return ret ? 0 : BENCH_BLOCKS;
}

} // namespace

KBENCH(jffs2_mount_scan_full_plain, "erase block")
{
	return scan_full_partition(false);
}

KBENCH(jffs2_mount_scan_full_summary, "erase block")
{
	return scan_full_partition(true);
}

} // namespace kernel
