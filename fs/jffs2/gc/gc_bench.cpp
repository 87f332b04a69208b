// What garbage collection costs on a small partition (8 erase blocks of 64 KiB, data stored
// raw), written through the system calls: the write amplification of a fill/delete loop
// (bytes programmed on the flash per byte the user wrote, printed as its own line), the
// instructions per KiB of that loop, and the instructions per block collected when every
// block is half live and half dirty.
#include <kernel/kbench.h>
#include <kernel/printk/printk.h>
#include <lib/div64.h>

#include "../jffs2_internal.h"
#include "gc_test_fixture.h"

namespace kernel {

namespace {

constexpr u32 BENCH_BLOCKS = 8;
constexpr u32 BENCH_KEEP = 48 * 1024;
constexpr u32 BENCH_CHURN = 64 * 1024;
constexpr u32 BENCH_LOOPS = 32;

// Bytes programmed per user byte, to three decimals.
void
amplification_print(const char *name, u64 programmed, u64 written)
{
	u64 milli = div64_u64(programmed * 1000, written ? written : 1);
	printk(KERN_INFO "bench %s %llu.%03llu bytes programmed per byte written\n", name,
	       (unsigned long long)div_u64(milli, 1000),
	       (unsigned long long)(milli - div_u64(milli, 1000) * 1000));
}

} // namespace

KBENCH(jffs2_gc_fill_delete_loop, "KiB written")
{
	gc_flash fx(BENCH_BLOCKS);
	if (!fx.added || fx.mount() || !gc_file_fill("/g/keep", 0, BENCH_KEEP, 1))
		return 0;
	u64 before = fx.bytes_programmed;
	u64 written = 0;
	kbench_setup_done();
	for (u32 i = 0; i < BENCH_LOOPS; i++) {
		if (!gc_file_fill("/g/churn", 0, BENCH_CHURN, i) || gc_file_remove("/g/churn"))
			break;
		written += BENCH_CHURN;
	}
	kbench_teardown_begins();
	amplification_print("jffs2_gc_fill_delete_write_amplification", fx.bytes_programmed - before,
			    written);
	return u32(written / 1024);
}

KBENCH(jffs2_gc_half_dirty_block, "collected block")
{
	gc_flash fx(BENCH_BLOCKS);
	if (!fx.added || fx.mount())
		return 0;
	// Two files written page by page in turn, then one of them removed: every block holds
	// half live pages and half dirt.
	for (u32 page = 0; page < 32; page++)
		if (!gc_file_fill("/g/a", page * 4096, 4096, 1) ||
		    !gc_file_fill("/g/b", page * 4096, 4096, 2))
			return 0;
	if (gc_file_remove("/g/b"))
		return 0;
	jffs2_mount_state *c = gc_flash::state();
	// Only the passes below collect.
	jffs2_gc_thread_stop(c);
	int erases_before = fx.flash.erases;
	kbench_setup_done();
	// Passes until nothing is left on the dirty lists.
	for (u32 n = 0; n < 2000; n++) {
		spin_lock(&c->erase_completion_lock);
		bool dirty = !list_empty(&c->dirty_list) || !list_empty(&c->very_dirty_list) ||
			     c->gcblock;
		spin_unlock(&c->erase_completion_lock);
		if (!dirty)
			break;
		int ret = jffs2_garbage_collect_pass(c);
		if (ret && ret != -EAGAIN)
			break;
	}
	(void)jffs2_erase_pending_run(c, 0);
	kbench_teardown_begins();
	return u32(fx.flash.erases - erases_before);
}

} // namespace kernel
