// Where a registered backing device shows itself: its device of the "bdi" class
// (/sys/class/bdi/<name>) with the readahead and dirty-share files, and its directory under
// the debugfs directory "bdi" with the "stats" record. The texts are bdi_attrs.cpp's.
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/debugfs.h>
#include <kernel/init/initcall.h>
#include <kernel/pagecache/backing_dev.h>
#include <lib/compiler.h>
#include <lib/err.h>

#include "backing_dev_internal.h"

namespace kernel {

namespace {

// Ties a backing device to its sysfs and debugfs files by handing the device pointer along. For
// the attributes, bdi_sysfs_add stores it as driver data of the class device, and each show or
// store fetches it back through this helper. For the stats record it travels from the debugfs
// inode to the seq_file. The class has to be registered first; until then adding a device succeeds
// without creating anything. Removal undoes both sides and clears the pointers kept in the device.
backing_dev_info *
dev_bdi(device *dev)
{
	return static_cast<backing_dev_info *>(dev_get_drvdata(dev));
}

ssize_t
read_ahead_kb_show(device *dev, const device_file *, char *buf)
{
	return bdi_read_ahead_kb_show(dev_bdi(dev), buf);
}

ssize_t
read_ahead_kb_store(device *dev, const device_file *, const char *buf, size_t count)
{
	return bdi_read_ahead_kb_store(dev_bdi(dev), buf, count);
}

ssize_t
min_ratio_show(device *dev, const device_file *, char *buf)
{
	return bdi_min_ratio_show(dev_bdi(dev), buf);
}

ssize_t
min_ratio_store(device *dev, const device_file *, const char *buf, size_t count)
{
	return bdi_min_ratio_store(dev_bdi(dev), buf, count);
}

ssize_t
max_ratio_show(device *dev, const device_file *, char *buf)
{
	return bdi_max_ratio_show(dev_bdi(dev), buf);
}

ssize_t
max_ratio_store(device *dev, const device_file *, const char *buf, size_t count)
{
	return bdi_max_ratio_store(dev_bdi(dev), buf, count);
}

ssize_t
stable_pages_required_show(device *dev, const device_file *, char *buf)
{
	return bdi_stable_pages_required_show(dev_bdi(dev), buf);
}

device_file read_ahead_kb_file = {{"read_ahead_kb", 0644}, read_ahead_kb_show,
				  read_ahead_kb_store};
device_file min_ratio_file = {{"min_ratio", 0644}, min_ratio_show, min_ratio_store};
device_file max_ratio_file = {{"max_ratio", 0644}, max_ratio_show, max_ratio_store};
// Derived from the capabilities, so it is readable only and has no store function.
device_file stable_pages_required_file = {{"stable_pages_required", 0444},
					  stable_pages_required_show, nullptr};

// The null entry ends the array; a new attribute goes before it.
sysfs_attribute *bdi_dev_attrs[] = {
	&read_ahead_kb_file.attr,
	&min_ratio_file.attr,
	&max_ratio_file.attr,
	&stable_pages_required_file.attr,
	nullptr,
};
const sysfs_attribute_set bdi_dev_group = {.attributes = bdi_dev_attrs};
const sysfs_attribute_set *bdi_dev_groups[] = {&bdi_dev_group, nullptr};

// Because the group hangs on the class, device_create makes the attribute files along with the
// device, and bdi_sysfs_add need not create them itself.
device_class bdi_class = {
	.name = "bdi",
	.dev_groups = bdi_dev_groups,
};
// Set once class_register has succeeded; bdi_sysfs_add tests it before using the class.
bool bdi_class_registered;
dentry *bdi_debug_root;

int
bdi_debug_stats_seq_show(seq_file *m, void *)
{
	return bdi_debug_stats_show(m, static_cast<backing_dev_info *>(m->private_data));
}

int
bdi_debug_stats_open(inode *node, file *f)
{
	// The inode carries the pointer given to debugfs_create_file, and single_open passes it on to
	// the seq_file, where the show function picks it up.
	return single_open(f, bdi_debug_stats_seq_show, node->private_data);
}

const file_operations bdi_debug_stats_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = bdi_debug_stats_open,
	.release = single_release,
};

// The class and the debugfs directory, before the default device registers.
__init int
bdi_class_init()
{
	int err = class_register(&bdi_class);
	if (err)
		return err;
	bdi_class_registered = true;
	bdi_debug_root = debugfs_create_dir("bdi", nullptr);
	return 0;
}

} // namespace

// Postcore calls run before subsys calls, so the class exists by the time default_bdi_init
// registers the default device.
postcore_initcall(bdi_class_init);

int
bdi_sysfs_add(backing_dev_info *bdi, device *parent)
{
	// Success, not an error: the device still gets registered and listed, with its dev pointer
	// left null.
	if (!bdi_class_registered)
		return 0;
	// The name goes through "%s" so that a percent sign in it is not taken as a format.
	device *dev = device_create(&bdi_class, parent, 0, bdi, "%s", bdi->dev_name);
	if (IS_ERR(dev))
		return int(PTR_ERR(dev));
	bdi->dev = dev;
	// The debugfs part is optional: its results are stored but do not change the return value.
	if (bdi_debug_root) {
		bdi->debug_dir = debugfs_create_dir(bdi->dev_name, bdi_debug_root);
		bdi->debug_stats = debugfs_create_file("stats", 0444, bdi->debug_dir, bdi,
						       &bdi_debug_stats_ops);
	}
	return 0;
}

void
bdi_sysfs_remove(backing_dev_info *bdi)
{
	// The record goes before the directory that holds it.
	debugfs_remove(bdi->debug_stats);
	debugfs_remove(bdi->debug_dir);
	bdi->debug_stats = nullptr;
	bdi->debug_dir = nullptr;
	// Null for a device added before the class was registered.
	if (bdi->dev)
		device_unregister(bdi->dev);
	bdi->dev = nullptr;
}

} // namespace kernel
