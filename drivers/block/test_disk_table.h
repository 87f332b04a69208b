// The table each kind of test disk keeps: its disks by slot and the major registered with
// the first of them. The table's mutex guards both.
#pragma once

#include <kernel/block/genhd.h>
#include <kernel/locking/mutex.h>
#include <lib/string.h>

namespace kernel {

template <class Disk, int N>
struct test_disk_table {
	const char *major_name;
	mutex lock;
	int major;
	Disk *slots[N];

	// A free slot's index, the major registered first when there is none yet: -1 when no
	// slot is free or the major cannot be had. Under lock.
	int
	claim()
	{
		if (!major) {
			const int got = register_blkdev(0, major_name);
			if (got <= 0)
				return -1;
			major = got;
		}
		for (int i = 0; i < N; i++)
			if (!slots[i])
				return i;
		return -1;
	}

	// The disk named name, or null.
	Disk *
	find(const char *name)
	{
		mutex_guard guard(&lock);
		for (Disk *d : slots)
			if (d && !strcmp(d->disk->disk_name, name))
				return d;
		return nullptr;
	}
};

#define TEST_DISK_TABLE_INITIALIZER(name, major_name)                                       \
	{major_name, MUTEX_INITIALIZER((name).lock), 0, {}}

} // namespace kernel
