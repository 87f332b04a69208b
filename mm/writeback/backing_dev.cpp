// Backing devices: set-up, registration on backing_dev_list, unregistration and
// destruction, the default and no-op devices, and the scheduling of a device's delayed
// writeback work on the "writeback" queue.
//
// A registered device is a device of the "bdi" class with a debugfs directory of its own
// (bdi_sysfs.cpp); its name is also kept with the device. The list is changed with bottom
// halves disabled and read under RCU.
#include <kernel/errno.h>
#include <kernel/fs/fs_writeback.h>
#include <kernel/fs/super.h>
#include <kernel/init/init.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <lib/compiler.h>
#include <lib/text/vsprintf.h>

#include "backing_dev_internal.h"

namespace kernel {

// Every superblock (the VFS's list).
extern list_link super_blocks;

backing_dev_info default_backing_dev_info = {
	.ra_pages = VM_MAX_READAHEAD_PAGES,
	.capabilities = BDI_CAP_MAP_COPY,
	.name = "default",
};

backing_dev_info noop_backing_dev_info = {
	.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK,
	.name = "noop",
};

list_link backing_dev_list = {&backing_dev_list, &backing_dev_list};

namespace {

workqueue_struct *bdi_wq;
long bdi_name_sequence;

void
bdi_list_add(backing_dev_info *bdi)
{
	local_bh_disable();
	list_add_tail(&bdi->bdi_list, &backing_dev_list);
	local_bh_enable();
}

void
bdi_list_del(backing_dev_info *bdi)
{
	local_bh_disable();
	list_del_init(&bdi->bdi_list);
	local_bh_enable();
	synchronize_rcu();
}

void
bdi_writeback_init(bdi_writeback *wb, backing_dev_info *bdi)
{
	*wb = {};
	wb->bdi = bdi;
	wb->last_old_flush = jiffies;
	list_init(&wb->b_dirty);
	list_init(&wb->b_io);
	list_init(&wb->b_more_io);
	INIT_DELAYED_WORK(&wb->dwork, bdi_writeback_workfn);
}

// Superblocks that still name the device fall back to the default one. The walk takes no
// superblock lock: a file system may destroy its device from kill_sb with s_umount held,
// and the list changes only in code that does not sleep, so a walk that does not sleep
// sees it whole.
void
superblocks_bdi_switch(backing_dev_info *from)
{
	superblock *sb;
	list_for_each_entry(sb, &super_blocks, super_link)
		if (sb->bdi == from)
			sb->bdi = &default_backing_dev_info;
}

// Runs the delayed work now and waits for it, so that nothing of the device is queued.
void
bdi_writeback_drain(backing_dev_info *bdi)
{
	{
		irq_guard guard;
		__atomic_fetch_and(&bdi->state, ~(1ul << BDI_REGISTERED), __ATOMIC_SEQ_CST);
	}
	if (bdi_wq && bdi->wb.dwork.work.func) {
		(void)mod_delayed_work(bdi_wq, &bdi->wb.dwork, 0);
		(void)flush_delayed_work(&bdi->wb.dwork);
	}
	if (!list_empty(&bdi->work_list) || work_pending(&bdi->wb.dwork.work))
		warn_slowpath_null("mm/backing-dev", __LINE__);
}

void
inode_lists_splice_to_default(backing_dev_info *bdi)
{
	bdi_writeback *dst = &default_backing_dev_info.wb;
	local_bh_disable();
	list_splice_tail_init(&bdi->wb.b_dirty, &dst->b_dirty);
	list_splice_tail_init(&bdi->wb.b_io, &dst->b_io);
	list_splice_tail_init(&bdi->wb.b_more_io, &dst->b_more_io);
	local_bh_enable();
}

} // namespace

__init bool
bdi_set_up(const backing_dev_info *bdi)
{
	return bdi->bdi_list.next != nullptr;
}

int
bdi_init(backing_dev_info *bdi)
{
	bdi->dev = nullptr;
	bdi->min_ratio = 0;
	bdi->max_ratio = 100;
	bdi->max_share_frac = FPROP_FRAC_BASE;
	list_init(&bdi->bdi_list);
	list_init(&bdi->work_list);
	bdi_writeback_init(&bdi->wb, bdi);
	for (s64 &counter : bdi->stat)
		counter = 0;
	bdi->over_limit = 0;
	bdi->bw_stamp = jiffies;
	bdi->dirtied_snap = 0;
	bdi->written_snap = 0;
	bdi->write_bw = INIT_BW;
	bdi->write_bw_avg = INIT_BW;
	bdi->dirty_rate_limit = INIT_BW;
	bdi->balanced_rate_limit = INIT_BW;
	bdi->writeout_share = {};
	bdi->dev_name[0] = '\0';
	setup_timer(&bdi->laptop_mode_wb_timer, laptop_timer_fire, reinterpret_cast<unsigned long>(bdi));
	return 0;
}

namespace {

int
bdi_register_va(backing_dev_info *bdi, device *parent, const char *fmt, va_list args)
{
	if (bdi_registered(bdi))
		return 0;
	vscnprintf(bdi->dev_name, sizeof(bdi->dev_name), fmt, args);
	int err = bdi_sysfs_add(bdi, parent);
	if (err)
		return err;
	__atomic_fetch_or(&bdi->state, 1ul << BDI_REGISTERED, __ATOMIC_SEQ_CST);
	bdi_list_add(bdi);
	return 0;
}

} // namespace

int
bdi_register(backing_dev_info *bdi, device *parent, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int err = bdi_register_va(bdi, parent, fmt, args);
	va_end(args);
	return err;
}

int
bdi_register_dev(backing_dev_info *bdi, u32 devt)
{
	return bdi_register(bdi, nullptr, "%u:%u", devt >> 20, devt & 0xfffff);
}

int
bdi_setup_and_register(backing_dev_info *bdi, const char *name, unsigned int capabilities)
{
	bdi->name = name;
	bdi->capabilities = capabilities;
	int err = bdi_init(bdi);
	if (err)
		return err;
	err = bdi_register(bdi, nullptr, "%.28s-%ld", name, ++bdi_name_sequence);
	if (err) {
		bdi_destroy(bdi);
		return err;
	}
	return 0;
}

void
bdi_unregister(backing_dev_info *bdi)
{
	if (!bdi_registered(bdi))
		return;
	(void)bdi_min_ratio_set(bdi, 0);
	superblocks_bdi_switch(bdi);
	bdi_list_del(bdi);
	if (bdi_cap_writeback_dirty(bdi))
		bdi_writeback_drain(bdi);
	else
		__atomic_fetch_and(&bdi->state, ~(1ul << BDI_REGISTERED), __ATOMIC_SEQ_CST);
	(void)del_timer(&bdi->laptop_mode_wb_timer);
	bdi_sysfs_remove(bdi);
}

void
bdi_destroy(backing_dev_info *bdi)
{
	if (bdi != &default_backing_dev_info && bdi_dirty_lists_nonempty(bdi))
		inode_lists_splice_to_default(bdi);
	bdi_unregister(bdi);
	if (work_pending(&bdi->wb.dwork.work))
		warn_slowpath_null("mm/backing-dev", __LINE__);
}

bool
bdi_dirty_lists_nonempty(backing_dev_info *bdi)
{
	if (!bdi_set_up(bdi))
		return false;
	return !list_empty(&bdi->wb.b_dirty) || !list_empty(&bdi->wb.b_io) ||
	       !list_empty(&bdi->wb.b_more_io);
}

void
bdi_writeback_work_schedule(backing_dev_info *bdi)
{
	unsigned long delay = msecs_to_jiffies(unsigned(dirty_writeback_interval) * 10);
	local_bh_disable();
	if (bdi_registered(bdi) && bdi_wq)
		(void)queue_delayed_work(bdi_wq, &bdi->wb.dwork, delay);
	local_bh_enable();
}

void
bdi_writeback_work_schedule_in(backing_dev_info *bdi, unsigned long delay)
{
	local_bh_disable();
	if (bdi_registered(bdi) && bdi_wq)
		(void)mod_delayed_work(bdi_wq, &bdi->wb.dwork, delay);
	local_bh_enable();
}

backing_dev_info *
mapping_bdi(const address_space *mapping)
{
	// Nothing stands behind a mapping that names no device: no accounting, no writeback.
	return mapping && mapping->bdi ? mapping->bdi : &noop_backing_dev_info;
}

bool
mapping_accounts_dirty(address_space *mapping)
{
	return mapping && bdi_cap_account_dirty(mapping_bdi(mapping));
}

bool
mapping_cap_writeback_dirty(address_space *mapping)
{
	return mapping && bdi_cap_writeback_dirty(mapping_bdi(mapping));
}

void
bdi_stat_add(backing_dev_info *bdi, bdi_stat_item item, s64 delta)
{
	irq_guard guard;
	bdi->stat[item] += delta;
}

s64
bdi_stat_read(const backing_dev_info *bdi, bdi_stat_item item)
{
	irq_guard guard;
	return bdi->stat[item];
}

// The two built-in devices are usable from the start routine on, before any file I/O.
__init void
bdi_builtin_devices_setup()
{
	(void)bdi_init(&default_backing_dev_info);
	(void)bdi_init(&noop_backing_dev_info);
}

namespace {

__init int
default_bdi_init()
{
	bdi_wq = alloc_workqueue("writeback", WQ_MEM_RECLAIM | WQ_FREEZABLE | WQ_UNBOUND | WQ_SYSFS, 0);
	if (!bdi_wq)
		return -ENOMEM;
	if (!bdi_set_up(&default_backing_dev_info))
		bdi_builtin_devices_setup();
	return bdi_register(&default_backing_dev_info, nullptr, "default");
}

} // namespace

subsys_initcall(default_bdi_init);

} // namespace kernel
