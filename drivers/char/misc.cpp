// The misc devices of major 10: the registry of misc_entry records (newest first), the 64
// dynamic minors handed out from 63 downwards, the open of a major-10 node, /proc/misc, and
// the class "misc" whose devices carry the entries' node names and modes.
//
// Lock: misc_mutex guards the list and the dynamic-minor bitmap; it is held over one whole
// /proc/misc read (start to stop) and released while a module is requested.
#include <kernel/device/cdev.h>
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/device/miscdevice.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/err.h>

namespace kernel {

namespace {

constexpr unsigned DYNAMIC_MINORS = 64;

mutex misc_mutex = MUTEX_INITIALIZER(misc_mutex);
list_link misc_list = {&misc_list, &misc_list};
u64 misc_minors;	// bit i set: minor 63 - i is taken
device_class *misc_class;

bool
misc_entry_registered(const misc_entry *misc)
{
	return misc->list.next && !list_empty(&misc->list);
}

void
dynamic_minor_free(int minor)
{
	if (minor >= 0 && minor < int(DYNAMIC_MINORS))
		misc_minors &= ~(u64(1) << (DYNAMIC_MINORS - 1 - unsigned(minor)));
}

// The lowest free bit of the bitmap as a minor counted from 63 down; -EBUSY when all are taken.
int
dynamic_minor_take()
{
	for (unsigned i = 0; i < DYNAMIC_MINORS; i++) {
		if (!(misc_minors & (u64(1) << i))) {
			misc_minors |= u64(1) << i;
			return int(DYNAMIC_MINORS - 1 - i);
		}
	}
	return -EBUSY;
}

bool
fixed_minor_taken(int minor)
{
	misc_entry *c;
	list_for_each_entry(c, &misc_list, list)
		if (c->minor == minor)
			return true;
	return false;
}

// The entry of minor whose operations' module could be pinned, or null; misc_mutex held.
misc_entry *
misc_find_locked(int minor)
{
	lock_assert_held(&misc_mutex);
	misc_entry *c;
	list_for_each_entry(c, &misc_list, list)
		if (c->minor == minor && c->fops && try_module_get(c->fops->owner))
			return c;
	return nullptr;
}

int
misc_dev_open(inode *node, file *f)
{
	const int minor = int(MINOR(node->rdev));
	mutex_lock(&misc_mutex);
	misc_entry *c = misc_find_locked(minor);
	if (!c) {
		// The module's own registration takes the mutex.
		mutex_unlock(&misc_mutex);
		(void)__request_module(true, "char-major-%d-%d", MISC_MAJOR, minor);
		mutex_lock(&misc_mutex);
		c = misc_find_locked(minor);
	}
	if (!c) {
		mutex_unlock(&misc_mutex);
		return -ENODEV;
	}
	const file_operations *old = f->ops;
	f->ops = c->fops;
	if (old)
		module_put(old->owner);
	int err = 0;
	if (f->ops->open) {
		f->private_data = c;
		err = f->ops->open(node, f);
	}
	mutex_unlock(&misc_mutex);
	return err;
}

char *
misc_node_info(device *dev, u16 *mode)
{
	auto *c = static_cast<misc_entry *>(dev_get_drvdata(dev));
	if (!c)
		return nullptr;
	if (mode && c->mode)
		*mode = c->mode;
	return c->nodename ? kstrdup(c->nodename, GFP_KERNEL) : nullptr;
}

// Start and stop are called in turn: the lock is held from one to the other.
void *
misc_proc_start(seq_file *, s64 *pos) ACQUIRE(misc_mutex)
{
	mutex_lock(&misc_mutex);
	return seq_list_start(&misc_list, *pos);
}

void *
misc_proc_next(seq_file *, void *v, s64 *pos)
{
	return seq_list_next(v, &misc_list, pos);
}

void
misc_proc_stop(seq_file *, void *) RELEASE(misc_mutex)
{
	mutex_unlock(&misc_mutex);
}

int
misc_proc_show(seq_file *m, void *v)
{
	const misc_entry *c = list_entry(static_cast<list_link *>(v), misc_entry, list);
	seq_printf(m, "%3i %s\n", c->minor, c->name ? c->name : "");
	return 0;
}

const seq_operations misc_proc_seq_ops = {
	.start = misc_proc_start,
	.stop = misc_proc_stop,
	.next = misc_proc_next,
	.show = misc_proc_show,
};

int
misc_proc_open(inode *, file *f)
{
	return seq_open(f, &misc_proc_seq_ops);
}

const file_operations misc_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = misc_proc_open,
	.release = seq_release,
};

const file_operations misc_fops = {
	.llseek = noop_llseek,
	.open = misc_dev_open,
};

__init int
misc_class_init()
{
	proc_dir_entry *entry = proc_create("misc", 0444, nullptr, &misc_proc_fops);
	misc_class = class_create(nullptr, "misc");
	if (IS_ERR(misc_class)) {
		const int err = int(PTR_ERR(misc_class));
		misc_class = nullptr;
		if (entry)
			remove_proc_entry("misc", nullptr);
		return err;
	}
	if (__register_chrdev(MISC_MAJOR, 0, 256, "misc", &misc_fops) < 0) {
		printk("unable to get major %d for misc devices\n", MISC_MAJOR);
		class_destroy(misc_class);
		misc_class = nullptr;
		if (entry)
			remove_proc_entry("misc", nullptr);
		return -EIO;
	}
	misc_class->devnode = misc_node_info;
	return 0;
}

} // namespace

int
misc_register(misc_entry *misc)
{
	list_init(&misc->list);
	if (!misc_class)
		return -ENODEV;
	mutex_guard guard(&misc_mutex);
	if (misc->minor == MISC_DYNAMIC_MINOR) {
		const int minor = dynamic_minor_take();
		if (minor < 0)
			return minor;
		misc->minor = minor;
	} else if (fixed_minor_taken(misc->minor)) {
		return -EBUSY;
	}
	device *dev = device_create(misc_class, misc->parent, MKDEV(MISC_MAJOR, u32(misc->minor)),
				    misc, "%s", misc->name);
	if (IS_ERR(dev)) {
		dynamic_minor_free(misc->minor);
		return int(PTR_ERR(dev));
	}
	misc->this_device = dev;
	list_add(&misc->list, &misc_list);
	return 0;
}

int
misc_deregister(misc_entry *misc)
{
	if (!misc_entry_registered(misc)) {
		warn_slowpath_null("drivers/char/misc", 242);
		return -EINVAL;
	}
	mutex_lock(&misc_mutex);
	list_del_init(&misc->list);
	device_destroy(misc_class, MKDEV(MISC_MAJOR, u32(misc->minor)));
	dynamic_minor_free(misc->minor);
	mutex_unlock(&misc_mutex);
	return 0;
}

subsys_initcall(misc_class_init);

} // namespace kernel
