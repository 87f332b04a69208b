// The registry of block major numbers: 255 buckets indexed by major modulo 255, each a chain
// in registration order, and the "Block devices:" lines of /proc/devices.
//
// Lock: block_majors_mutex (shared with the device-number map, see genhd_devt.cpp).
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

#include "genhd_internal.h"

namespace kernel {

mutex block_majors_mutex = MUTEX_INITIALIZER(block_majors_mutex);

namespace {

constexpr size_t MAJOR_NAME_LEN = 16;

struct block_major_entry {
	block_major_entry *next;
	int major;
	char name[MAJOR_NAME_LEN];
};

block_major_entry *major_buckets[BLKDEV_MAJOR_HASH_SIZE];

unsigned
major_to_index(unsigned major)
{
	return major % BLKDEV_MAJOR_HASH_SIZE;
}

// The highest bucket from 254 down to 1 that is empty; bucket 0 is never handed out.
int
free_dynamic_major()
{
	for (int index = BLKDEV_MAJOR_HASH_SIZE - 1; index > 0; index--)
		if (!major_buckets[index])
			return index;
	return -1;
}

} // namespace

int
register_blkdev(unsigned major, const char *name)
{
	mutex_guard guard(&block_majors_mutex);
	int ret = 0;
	const bool dynamic = major == 0;
	if (dynamic) {
		const int found = free_dynamic_major();
		if (found < 0) {
			printk("register_blkdev: failed to get major for %s\n", name);
			return -EBUSY;
		}
		major = unsigned(found);
		ret = found;
	}
	auto *entry = static_cast<block_major_entry *>(kzalloc(sizeof(block_major_entry),
								GFP_KERNEL));
	if (!entry)
		return -ENOMEM;
	entry->major = int(major);
	strlcpy(entry->name, name, sizeof entry->name);

	block_major_entry **link = &major_buckets[major_to_index(major)];
	for (; *link; link = &(*link)->next) {
		if ((*link)->major == int(major)) {
			printk("register_blkdev: cannot get major %d for %s\n", int(major), name);
			kfree(entry);
			return -EBUSY;
		}
	}
	*link = entry;
	return ret;
}

void
unregister_blkdev(unsigned major, const char *name)
{
	mutex_lock(&block_majors_mutex);
	block_major_entry **link = &major_buckets[major_to_index(major)];
	while (*link && (*link)->major != int(major))
		link = &(*link)->next;
	block_major_entry *entry = *link;
	// The stored name is cut to what the entry holds; so is the comparison, or a long name
	// could never be unregistered.
	if (!entry || strncmp(entry->name, name, MAJOR_NAME_LEN - 1) != 0) {
		warn_slowpath_fmt("block/genhd", __LINE__, "unregister_blkdev: %u %s not registered\n",
				  major, name);
	} else {
		*link = entry->next;
		kfree(entry);
	}
	mutex_unlock(&block_majors_mutex);
}

void
blkdev_major_show(seq_file *m, unsigned index)
{
	if (index >= unsigned(BLKDEV_MAJOR_HASH_SIZE))
		return;
	mutex_lock(&block_majors_mutex);
	for (const block_major_entry *entry = major_buckets[index]; entry; entry = entry->next)
		seq_printf(m, "%3d %s\n", entry->major, entry->name);
	mutex_unlock(&block_majors_mutex);
}

} // namespace kernel
