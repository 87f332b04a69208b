// The garbage collector: a small RAM flash mounted read-write at /g is filled and emptied
// many times over through the system calls, then collected until every block has been
// erased once more (so every node kept has moved), and everything kept must read back the
// same after a new mount. The pass's outcomes on a bare mount state, and the collector
// thread's life: present on read-write mounts only, stopped and continued by signals,
// ended by SIGKILL, by a read-only remount and by the unmount.
#include <kernel/device/cdev.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/stat.h>
#include <kernel/ktest.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <lib/text/vsprintf.h>

#include "../jffs2_test_fixture.h"
#include "gc_test_fixture.h"

namespace kernel {

namespace {

constexpr u32 GC_TEST_BLOCKS = 8;
constexpr u32 GC_CHURN_SIZE = 64 * 1024;
constexpr u32 GC_KEEP_SIZE = 24 * 1024;
constexpr u32 GC_LOOPS = 24;
// Its minor does not fit the short encoding's byte: the device node takes 4 bytes.
constexpr u32 GC_DEVICE = MKDEV(300, 5);

u8 gc_back[GC_KEEP_SIZE];

long
file_read(const char *name, u8 *buf, u32 len)
{
	long fd = sys_open(uname(name), O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_pread64(unsigned(fd), gc_uptr(reinterpret_cast<char *>(buf)), len, 0, 0, 0);
	(void)sys_close(unsigned(fd));
	return n;
}

// "keep": whole pages, one of them rewritten in part; "sparse": 10 bytes, a hole to 20000
// and 10 bytes inside it, so the hole node backs two fragments; a link and a device whose
// number needs the long encoding.
bool
kept_files_make()
{
	return gc_file_fill("/g/keep", 0, GC_KEEP_SIZE, 1) && gc_file_fill("/g/keep", 5000, 100, 7) &&
	       gc_file_fill("/g/sparse", 0, 10, 3) && !sys_truncate(uname("/g/sparse"), 20000) &&
	       gc_file_fill("/g/sparse", 8192, 10, 5) &&
	       !sys_symlink(uname("keep"), uname("/g/link")) &&
	       !sys_mknod(uname("/g/dev"), S_IFCHR | 0600, 300 << 8 | 5) && !sys_mkdir(uname("/g/d"), 0755);
}

bool
bytes_are_pattern(const u8 *buf, u32 from, u32 to, u32 seed)
{
	for (u32 i = from; i < to; i++) {
		u8 want;
		gc_pattern_fill(&want, 1, seed + i);
		if (buf[i] != want)
			return false;
	}
	return true;
}

// 0 when the kept files read back as made, else the number of the first check failing.
int
kept_files_check()
{
	if (file_read("/g/keep", gc_back, GC_KEEP_SIZE) != long(GC_KEEP_SIZE))
		return 1;
	if (!bytes_are_pattern(gc_back, 0, 5000, 1) || !bytes_are_pattern(gc_back, 5000, 5100, 7) ||
	    !bytes_are_pattern(gc_back, 5100, GC_KEEP_SIZE, 1))
		return 2;
	if (file_read("/g/sparse", gc_back, 20000) != 20000)
		return 3;
	if (!bytes_are_pattern(gc_back, 0, 10, 3) || !bytes_are_pattern(gc_back, 8192, 8202, 5))
		return 4;
	for (u32 i = 10; i < 20000; i++)
		if ((i < 8192 || i >= 8202) && gc_back[i])
			return 5;
	char target[16] = {};
	if (sys_readlink(uname("/g/link"), gc_uptr(target), sizeof target) != 4 || strcmp(target, "keep"))
		return 6;
	dentry *dev = namei_fixture::at("/g/dev", 0);
	if (IS_ERR(dev) || dev->inode->rdev != GC_DEVICE || !S_ISCHR(dev->inode->i_mode))
		return 7;
	return IS_ERR(namei_fixture::at("/g/d/churn", 0)) ? 0 : 8;
}

bool
every_block_erased(const gc_flash &fx)
{
	for (u32 i = 0; i < GC_TEST_BLOCKS; i++)
		if (!fx.block_erases[i])
			return false;
	return true;
}

// Passes, with a file written and removed whenever nothing is left to collect (which closes
// the block written last), until every block has been erased once more: every node kept
// has then been moved. The first error of a pass, or 0.
int
collect_everything(gc_flash *fx)
{
	jffs2_mount_state *c = gc_flash::state();
	memset(fx->block_erases, 0, sizeof fx->block_erases);
	int ret = 0;
	for (u32 n = 0; n < 4000 && !every_block_erased(*fx) && !ret; n++) {
		ret = jffs2_garbage_collect_pass(c);
		// The collector thread is erasing a block: let it finish.
		if (ret == -EAGAIN) {
			msleep(10);
			ret = 0;
		}
		if (ret == -EIO)
			ret = gc_file_fill("/g/d/churn", 0, GC_CHURN_SIZE / 4, n) &&
					      !gc_file_remove("/g/d/churn")
				      ? 0
				      : -ENOSPC;
	}
	return ret ? ret : every_block_erased(*fx) ? 0 : -ETIMEDOUT;
}

} // namespace

KTEST(jffs2_gc, fill_delete_loop_keeps_files_and_space)
{
	gc_flash fx(GC_TEST_BLOCKS);
	KTEST_EXPECT(fx.added);
	int err = fx.added ? fx.mount() : -ENODEV;
	KTEST_ASSERT_EQ(err, 0);
	KTEST_EXPECT(kept_files_make());
	u32 failed = 0;
	for (u32 i = 0; i < GC_LOOPS; i++) {
		if (!gc_file_fill("/g/d/churn", 0, GC_CHURN_SIZE, i) || gc_file_remove("/g/d/churn"))
			failed++;
	}
	// No spurious ENOSPC: the collector kept up with three times the partition.
	KTEST_EXPECT_EQ(failed, 0u);
	KTEST_EXPECT(fx.flash.erases > int(2 * GC_TEST_BLOCKS));
	KTEST_EXPECT_EQ(kept_files_check(), 0);
	// Then every node kept is moved, pristine copies and rewrites alike.
	KTEST_EXPECT_EQ(collect_everything(&fx), 0);
	__jffs2_dbg_acct_sanity_check(gc_flash::state(), nullptr);
	KTEST_EXPECT_EQ(kept_files_check(), 0);
	KTEST_EXPECT_EQ(fx.unmount(), 0L);
	KTEST_EXPECT_EQ(fx.mount(), 0);
	KTEST_EXPECT_EQ(kept_files_check(), 0);
}

// The pass on a bare mount state (no VFS): the CRC checks first, one inode per pass, then
// the erase queue one block per pass; with nothing left to collect -EIO, or -EAGAIN while
// an erase is under way.
KTEST(jffs2_gc, pass_outcomes_follow_the_work_left)
{
	jffs2_test_mount m;
	KTEST_ASSERT(m.init(6));
	KTEST_ASSERT(!m.mount());
	jffs2_mount_state *c = &m.c;
	// An erased flash without cleanmarkers: every block waits to be erased.
	u32 pending = c->nr_erasing_blocks;
	KTEST_EXPECT_EQ(pending, 6u);
	KTEST_EXPECT_EQ(jffs2_garbage_collect_pass(c), 0);
	KTEST_EXPECT_EQ(c->nr_free_blocks, 1u);
	while (c->nr_erasing_blocks)
		KTEST_EXPECT_EQ(jffs2_garbage_collect_pass(c), 0);
	KTEST_EXPECT_EQ(c->nr_free_blocks, 6u);
	KTEST_EXPECT_EQ(jffs2_garbage_collect_pass(c), -EIO);
	c->nr_erasing_blocks = 1;
	KTEST_EXPECT_EQ(jffs2_garbage_collect_pass(c), -EAGAIN);
	c->nr_erasing_blocks = 0;

	// Three files' nodes read back unchecked after a new mount.
	for (u32 ino = 2; ino < 5; ino++)
		KTEST_EXPECT_EQ(jffs2_test_write_dirent(c, ino, false), 0);
	for (u32 n = 0; n < 3; n++)
		KTEST_EXPECT_EQ(jffs2_test_write_data(c, n, false), 0);
	KTEST_EXPECT_EQ(m.mount(), 0);
	KTEST_EXPECT(c->unchecked_size > 0);
	u32 free_blocks = c->nr_free_blocks;
	u32 checked = 0;
	for (u32 passes = 0; c->unchecked_size && passes < 8; passes++) {
		KTEST_EXPECT_EQ(jffs2_garbage_collect_pass(c), 0);
		u32 now = 0;
		for (u32 ino = 2; ino < 5; ino++)
			now += jffs2_inode_cache_find(c, ino)->state == INO_STATE_CHECKEDABSENT;
		KTEST_EXPECT(now <= checked + 1);
		checked = now;
	}
	KTEST_EXPECT_EQ(checked, 3u);
	KTEST_EXPECT_EQ(c->unchecked_size, 0u);
	// Nothing was collected or erased meanwhile.
	KTEST_EXPECT_EQ(c->nr_free_blocks, free_blocks);
}

namespace {

// Whether cond comes true while the test sleeps a little at a time (so the collector runs).
template <typename F>
bool
eventually(F cond)
{
	for (int i = 0; i < 100; i++) {
		if (cond())
			return true;
		msleep(20);
	}
	return cond();
}

bool
thread_named_for(task_struct *task, int index)
{
	char want[16];
	snprintf(want, sizeof want, "jffs2_gcd_mtd%d", index);
	return task && !strcmp(task->comm, want);
}

} // namespace

KTEST(jffs2_gc, thread_follows_mounts_and_signals)
{
	gc_flash fx(GC_TEST_BLOCKS);
	KTEST_ASSERT(fx.added);
	KTEST_ASSERT(!fx.mount(MOUNT_RDONLY));
	KTEST_EXPECT(!gc_flash::state()->gc_task);
	KTEST_EXPECT_EQ(fx.remount(0), 0);
	jffs2_mount_state *c = gc_flash::state();
	task_struct *task = c->gc_task;
	KTEST_EXPECT(thread_named_for(task, fx.flash.mtd.index));
	if (!task)
		return;
	int pid = int(task->pid_nr);
	KTEST_EXPECT_EQ(sys_kill(pid, SIGSTOP), 0L);
	KTEST_EXPECT(eventually([&] { return (task->run_state & TASK_STOPPED) != 0; }));
	// A stopped collector stays stopped.
	msleep(200);
	KTEST_EXPECT(task->run_state & TASK_STOPPED);
	KTEST_EXPECT_EQ(sys_kill(pid, SIGCONT), 0L);
	KTEST_EXPECT(eventually([&] { return !(task->run_state & TASK_STOPPED); }));
	KTEST_EXPECT_EQ(sys_kill(pid, SIGKILL), 0L);
	KTEST_EXPECT(eventually([&] { return !c->gc_task; }));

	// A read-write remount starts a new one, a read-only one ends it, and so does the
	// unmount, even of a stopped one.
	KTEST_EXPECT_EQ(fx.remount(0), 0);
	KTEST_EXPECT(thread_named_for(c->gc_task, fx.flash.mtd.index));
	KTEST_EXPECT_EQ(fx.remount(MOUNT_RDONLY), 0);
	KTEST_EXPECT(!c->gc_task);
	KTEST_EXPECT_EQ(fx.remount(0), 0);
	task = c->gc_task;
	KTEST_ASSERT(task);
	get_task_struct(task);
	KTEST_EXPECT_EQ(sys_kill(int(task->pid_nr), SIGSTOP), 0L);
	KTEST_EXPECT(eventually([&] { return (task->run_state & TASK_STOPPED) != 0; }));
	KTEST_EXPECT_EQ(fx.unmount(), 0L);
	KTEST_EXPECT(eventually([&] { return task->exit_state != 0; }));
	put_task_struct(task);
}

} // namespace kernel

namespace kernel {

namespace {

int
read_refused(mtd_device *, s64, size_t, size_t *retlen, u8 *)
{
	*retlen = 0;
	return -EIO;
}

} // namespace

// A datum whose node cannot be read stays unchecked, and so does its space: once every
// inode is checked the pass gives up with -ENOSPC instead of going round the inode numbers.
KTEST(jffs2_gc, unreadable_datum_ends_the_crc_phase)
{
	jffs2_test_mount m;
	KTEST_ASSERT(m.init(4));
	KTEST_ASSERT(!m.mount());
	KTEST_ASSERT(jffs2_erase_pending_run(&m.c, 0) == 4);
	jffs2_mount_state *c = &m.c;
	jffs2_xattr_datum *xd = jffs2_alloc_xattr_datum();
	u32 len;
	KTEST_ASSERT(xd);
	KTEST_ASSERT(!jffs2_reserve_space(c, 64, &len, ALLOC_NORMAL, JFFS2_SUMMARY_DISABLED));
	// As a summary leaves it: the node's ref unchecked, the datum on the unchecked list.
	jffs2_block *jeb = c->nextblock;
	(void)jffs2_link_node_ref(c, jeb, jffs2_block_write_offset(c, jeb) | REF_UNCHECKED, 64, xd);
	atomic_set(&xd->refcnt, 1);
	list_add(&xd->xindex, &c->xattr_unchecked);
	jffs2_reservation_complete(c);
	KTEST_EXPECT_EQ(c->unchecked_size, 64u);

	m.flash.mtd.ops.read = read_refused;
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(jffs2_garbage_collect_pass(c), -ENOSPC);
	KTEST_EXPECT(ktest_logged_since(mark, "jffs2: Checked all inodes but still 0x40 bytes of "
					      "unchecked space?"));
	KTEST_EXPECT_EQ(c->alloc_sem.count, 1);
	m.flash.mtd.ops.read = ram_flash::read;
}

// An inode still being set up may be waiting for alloc_sem, which the collector holds: the
// collector must pass it by rather than wait for it.
KTEST(jffs2_gc, inode_being_set_up_is_passed_by)
{
	gc_flash fx(GC_TEST_BLOCKS);
	KTEST_ASSERT(fx.added);
	KTEST_ASSERT(!fx.mount());
	KTEST_ASSERT(gc_file_fill("/g/f", 0, 100, 1));
	dentry *d = namei_fixture::at("/g/f");
	KTEST_ASSERT(!IS_ERR(d));
	KTEST_ASSERT(d->inode);
	inode *node = d->inode;
	jffs2_mount_state *c = jffs2_mount_of(node->sb);
	node->state |= inode_state::new_;
	KTEST_EXPECT(!jffs2_gc_fetch_inode(c, node->ino, false));
	node->state &= ~inode_state::new_;
	jffs2_inode_state *f = jffs2_gc_fetch_inode(c, node->ino, false);
	KTEST_EXPECT(f == jffs2_state_of(node));
	if (f && !IS_ERR(f))
		jffs2_gc_release_inode(c, f);
}

// An inode being evicted is cleared without alloc_sem: the collector meets it in that state
// and must move its nodes as it would a present inode's.
KTEST(jffs2_gc, nodes_of_an_inode_being_cleared_are_moved)
{
	gc_flash fx(GC_TEST_BLOCKS);
	KTEST_ASSERT(fx.added);
	KTEST_ASSERT(!fx.mount());
	KTEST_ASSERT(kept_files_make());
	dentry *d = namei_fixture::at("/g/keep");
	KTEST_ASSERT(!IS_ERR(d));
	KTEST_ASSERT(d->inode);
	jffs2_mount_state *c = gc_flash::state();
	jffs2_inode_cache *ic = jffs2_state_of(d->inode)->inocache;
	jffs2_inode_cache_set_state(c, ic, INO_STATE_CLEARING);
	KTEST_EXPECT_EQ(collect_everything(&fx), 0);
	jffs2_inode_cache_set_state(c, ic, INO_STATE_PRESENT);
	KTEST_EXPECT_EQ(kept_files_check(), 0);
}

} // namespace kernel
