// What a small node (a 48-byte directory entry) costs through the reservation and write
// path: straight to a bit-programmable NOR flash as on the board, and through the write
// buffer of a NAND with 512-byte pages, where most nodes reach only memory.
#include <kernel/kbench.h>

#include "../jffs2_test_fixture.h"
#include "wbuf_test_fixture.h"

namespace kernel {

namespace {

constexpr u32 BENCH_NODES = 128;

u32
small_nodes_write(jffs2_mount_state *c)
{
	kbench_setup_done();
	for (u32 n = 0; n < BENCH_NODES; n++)
		if (jffs2_test_write_dirent(c, 2 + n, false))
			return 0;
	kbench_teardown_begins();
	return BENCH_NODES;
}

} // namespace

KBENCH(jffs2_write_small_node_nor, "node")
{
	jffs2_test_mount m;
	if (!m.init(8) || m.mount() || jffs2_erase_pending_run(&m.c, 0) != 8)
		return 0;
	return small_nodes_write(&m.c);
}

KBENCH(jffs2_write_small_node_nand, "node")
{
	jffs2_nand_mount m;
	if (!m.nand.init("bench-jffs2-nand") || m.mount_and_erase())
		return 0;
	return small_nodes_write(&m.c);
}

} // namespace kernel
