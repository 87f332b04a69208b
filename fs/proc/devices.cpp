// /proc/devices: the character-device majors, then the block-device majors, each list under
// its header. Positions 0-254 are the buckets of the character registry, 255-509 those of the
// block registry; both headers are printed even when a list is empty.
#include <kernel/block/genhd.h>
#include <kernel/device/cdev.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

constexpr s64 CHRDEV_BUCKETS = 255;
constexpr s64 DEVICES_POSITIONS = 2 * CHRDEV_BUCKETS;

// Records are position + 1 so that position 0 is not the end.
void *
devinfo_start(seq_file *, s64 *pos)
{
	return *pos < DEVICES_POSITIONS ? reinterpret_cast<void *>(uintptr_t(*pos + 1)) : nullptr;
}

void *
devinfo_next(seq_file *m, void *, s64 *pos)
{
	++*pos;
	return devinfo_start(m, pos);
}

void
devinfo_stop(seq_file *, void *)
{
}

int
devinfo_show(seq_file *m, void *v)
{
	const s64 pos = s64(reinterpret_cast<uintptr_t>(v)) - 1;
	if (pos < CHRDEV_BUCKETS) {
		if (pos == 0)
			seq_puts(m, "Character devices:\n");
		chrdev_list_show(m, unsigned(pos));
		return 0;
	}
	if (pos == CHRDEV_BUCKETS)
		seq_puts(m, "\nBlock devices:\n");
	blkdev_major_show(m, unsigned(pos - CHRDEV_BUCKETS));
	return 0;
}

const seq_operations devinfo_ops = {
	.start = devinfo_start,
	.stop = devinfo_stop,
	.next = devinfo_next,
	.show = devinfo_show,
};

int
devinfo_open(inode *, file *f)
{
	return seq_open(f, &devinfo_ops);
}

const file_operations proc_devinfo_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = devinfo_open,
	.release = seq_release,
};

__init int
proc_devices_init()
{
	(void)proc_create("devices", 0, nullptr, &proc_devinfo_operations);
	return 0;
}

} // namespace

fs_initcall(proc_devices_init);

} // namespace kernel
