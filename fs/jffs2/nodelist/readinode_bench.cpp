// What reading an inode back costs per data node on its chain, for a file whose pages were
// each rewritten several times: only the newest node of a page has its data read and
// checked, the older ones are dropped on their headers alone.
#include <kernel/fs/inode.h>
#include <kernel/kbench.h>

#include "../jffs2_test_fixture.h"

namespace kernel {

namespace {

constexpr u32 BENCH_PAGES = 8;
constexpr u32 BENCH_REWRITES = 8;
constexpr u32 BENCH_PAGE = 4096;

} // namespace

KBENCH(jffs2_read_inode_rewritten_pages, "data node")
{
	static u8 page[BENCH_PAGE];
	for (u32 i = 0; i < BENCH_PAGE; i++)
		page[i] = u8(i * 13 + i / 256);
	jffs2_test_mount m;
	if (!m.init(6))
		return 0;
	jffs2_node_writer w{m.flash.data};
	w.dirent_node(2, 1, JFFS2_DT_REG, "f");
	u32 version = 0;
	for (u32 round = 0; round < BENCH_REWRITES; round++)
		for (u32 p = 0; p < BENCH_PAGES; p++)
			w.inode_node(2, ++version, S_IFREG | 0644, BENCH_PAGES * BENCH_PAGE,
				     p * BENCH_PAGE, page, BENCH_PAGE);
	if (m.mount())
		return 0;
	kbench_setup_done();
	jffs2_test_inode in(&m.c, 2);
	kbench_teardown_begins();
	return in.err || in.ri.isize != BENCH_PAGES * BENCH_PAGE ? 0 : version;
}

} // namespace kernel
