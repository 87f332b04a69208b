// The registry of MTD devices: lowest-free index numbering, the users told of each device
// that comes and goes, counted references, the root-device choice and /proc/mtd.
//
// Lock: mtd_table_mutex guards the table, the user list and every use_count; users' add and
// remove callbacks run under it.
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/init_mounts.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include <kernel/mtd/mtd.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/tree/idr.h>
#include <lib/string.h>

#include "mtd_internal.h"
#include "parts/mtd_part.h"

namespace kernel {

mutex mtd_table_mutex = MUTEX_INITIALIZER(mtd_table_mutex);

namespace {

idr mtd_idr;	// index to device, lowest free index first
list_link mtd_users = {&mtd_users, &mtd_users};

// The device registered under index, or null.
mtd_device *
table_entry(int index)
{
	return index < 0 ? nullptr : static_cast<mtd_device *>(idr_lookup(&mtd_idr, index));
}

// log2 of a power of two, and its mask; 0 and 0 for anything else.
void
shift_and_mask(u32 value, u32 *shift, u32 *mask)
{
	*shift = 0;
	*mask = 0;
	if (!value || (value & (value - 1)))
		return;
	while ((u32(1) << *shift) != value)
		(*shift)++;
	*mask = value - 1;
}

void
powerup_unlock(mtd_device *mtd)
{
	if ((mtd->flags & MTD_WRITEABLE) && (mtd->flags & MTD_POWERUP_LOCK) && mtd->ops.unlock) {
		const int err = mtd_unlock(mtd, 0, mtd->size);
		if (err && err != -EOPNOTSUPP)
			printk(KERN_WARNING "%s: unlock failed, writes may not work\n", mtd->name);
	}
}

void
maybe_choose_root(mtd_device *mtd)
{
	if (!mtd->name || strcmp(mtd->name, "rootfs") || root_device_number)
		return;
	printk(KERN_NOTICE "mtd: device %d (%s) set to be root filesystem\n", mtd->index,
	       mtd->name);
	root_device_number = MKDEV(MTD_BLOCK_MAJOR, u32(mtd->index));
}

} // namespace

void
mtd_table_lock()
{
	mutex_lock(&mtd_table_mutex);
}

void
mtd_table_unlock()
{
	mutex_unlock(&mtd_table_mutex);
}

mtd_device *
__mtd_next_device(int index)
{
	int next = index < 0 ? 0 : index;
	return static_cast<mtd_device *>(idr_get_next(&mtd_idr, &next));
}

bool
mtd_is_registered(const mtd_device *mtd)
{
	mtd_table_lock();
	const bool found = table_entry(mtd->index) == mtd;
	mtd_table_unlock();
	return found;
}

int
mtd_device_add(mtd_device *mtd)
{
	if (!mtd->backing_device)
		mtd->backing_device = mtd_bdi_for(mtd->type);
	if (!mtd->writesize)
		panic("mtd: %s: write size 0", mtd->name ? mtd->name : "");
	mtd_table_lock();
	const int index = idr_alloc(&mtd_idr, mtd, 0, 0, GFP_KERNEL);
	if (index < 0) {
		mtd_table_unlock();
		return 1;
	}
	mtd->index = index;
	mtd->use_count = 0;
	if (!mtd->bitflip_threshold)
		mtd->bitflip_threshold = mtd->ecc_strength;
	shift_and_mask(mtd->erasesize, &mtd->erase_shift, &mtd->erase_mask);
	shift_and_mask(mtd->writesize, &mtd->write_shift, &mtd->write_mask);
	powerup_unlock(mtd);
	if (mtd_sysfs_add(mtd)) {
		idr_remove(&mtd_idr, index);
		mtd_table_unlock();
		return 1;
	}
	mtd_user *user;
	list_for_each_entry(user, &mtd_users, list)
		user->add(mtd);
	mtd_table_unlock();
	maybe_choose_root(mtd);
	return 0;
}

int
mtd_device_remove(mtd_device *mtd)
{
	mtd_table_lock();
	if (table_entry(mtd->index) != mtd) {
		mtd_table_unlock();
		return -ENODEV;
	}
	mtd_user *user;
	list_for_each_entry(user, &mtd_users, list)
		user->remove(mtd);
	int err = 0;
	if (mtd->use_count) {
		printk(KERN_NOTICE "Removing MTD device #%d (%s) with use count %d\n", mtd->index,
		       mtd->name, mtd->use_count);
		err = -EBUSY;
	} else {
		mtd_sysfs_remove(mtd);
		idr_remove(&mtd_idr, mtd->index);
	}
	mtd_table_unlock();
	return err;
}

__init void
register_mtd_user(mtd_user *user)
{
	mtd_table_lock();
	list_add(&user->list, &mtd_users);
	for (mtd_device *m = __mtd_next_device(0); m; m = __mtd_next_device(m->index + 1))
		user->add(m);
	mtd_table_unlock();
}

int
unregister_mtd_user(mtd_user *user)
{
	mtd_table_lock();
	for (mtd_device *m = __mtd_next_device(0); m; m = __mtd_next_device(m->index + 1))
		user->remove(m);
	list_del(&user->list);
	mtd_table_unlock();
	return 0;
}

int
__get_mtd_device(mtd_device *mtd)
{
	if (!try_module_get(mtd->owner))
		return -ENODEV;
	if (mtd->ops.driver_get) {
		const int err = mtd->ops.driver_get(mtd);
		if (err) {
			module_put(mtd->owner);
			return err;
		}
	}
	mtd->use_count++;
	return 0;
}

void
__put_mtd_device(mtd_device *mtd)
{
	if (--mtd->use_count < 0)
		panic("mtd: %s: use count below zero", mtd->name ? mtd->name : "");
	if (mtd->ops.driver_put)
		mtd->ops.driver_put(mtd);
	module_put(mtd->owner);
}

mtd_device *
get_mtd_device(mtd_device *mtd, int index)
{
	mtd_table_lock();
	mtd_device *found = nullptr;
	if (index == -1) {
		for (mtd_device *m = __mtd_next_device(0); m; m = __mtd_next_device(m->index + 1))
			if (m == mtd)
				found = m;
	} else if (index >= 0) {
		found = table_entry(index);
		if (mtd && found != mtd)
			found = nullptr;
	}
	int err = found ? __get_mtd_device(found) : -ENODEV;
	mtd_table_unlock();
	return err ? static_cast<mtd_device *>(ERR_PTR(err)) : found;
}

mtd_device *
get_mtd_device_nm(const char *name)
{
	mtd_table_lock();
	mtd_device *m = __mtd_next_device(0);
	for (; m; m = __mtd_next_device(m->index + 1))
		if (m->name && !strcmp(m->name, name))
			break;
	const int err = m ? __get_mtd_device(m) : -ENODEV;
	mtd_table_unlock();
	return err ? static_cast<mtd_device *>(ERR_PTR(err)) : m;
}

void
put_mtd_device(mtd_device *mtd)
{
	mtd_table_lock();
	__put_mtd_device(mtd);
	mtd_table_unlock();
}

namespace {

int
mtd_proc_show(seq_file *m, void *)
{
	seq_puts(m, "dev:    size   erasesize  name\n");
	mtd_table_lock();
	for (mtd_device *d = __mtd_next_device(0); d; d = __mtd_next_device(d->index + 1))
		seq_printf(m, "mtd%d: %8.8llx %8.8x \"%s\"\n", d->index,
			   static_cast<unsigned long long>(d->size), d->erasesize,
			   d->name ? d->name : "");
	mtd_table_unlock();
	return 0;
}

int
mtd_proc_open(inode *, file *f)
{
	return single_open(f, mtd_proc_show, nullptr);
}

const file_operations mtd_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = mtd_proc_open,
	.release = single_release,
};

__init int
init_mtd()
{
	int err = mtd_class_init();
	if (err)
		goto out;
	err = mtd_bdi_init();
	if (err)
		goto out_class;
	if (!proc_create("mtd", 0444, nullptr, &mtd_proc_fops)) {
		err = -ENOMEM;
		goto out_bdi;
	}
	err = init_mtdchar();
	if (err)
		goto out_proc;
	return 0;
out_proc:
	remove_proc_entry("mtd", nullptr);
out_bdi:
	mtd_bdi_exit();
out_class:
	mtd_class_exit();
out:
	printk(KERN_ERR "Error registering mtd class or bdi: %d\n", err);
	return err;
}
device_initcall(init_mtd);

} // namespace

} // namespace kernel
