// The "queue" directory of a RAM fixture disk read and written as a program would: the
// limits shown, the stores with their bounds, and the scheduler switch.
#include <kernel/block/blkdev.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/string.h>

#include "../genhd/genhd_test_fixture.h"

namespace kernel {

namespace {

// Drives the queue directory through real file opens, reads and writes on a mounted sysfs. The
// helper builds each path and returns either the file's text or the result of the write; its two
// buffers are reused, so a returned string lasts only until the next call. The test first checks
// values that are only shown, then performs a list of stores and reads each file back.
struct queue_files {
	sysfs_mount_fixture fs;
	char path[64];
	char text[128];

	const char *
	at(const char *name)
	{
		snprintf(path, sizeof path, "block/vds/queue/%s", name);
		return path;
	}

	const char *
	read(const char *name)
	{
		return sysfs_file_text(fs, at(name), text, sizeof text);
	}

	ssize_t
	write(const char *name, const char *value)
	{
		// A failed open comes back as its error number, so the caller compares a single result for
		// open and write.
		file *f = fs.open(at(name), O_WRONLY);
		if (IS_ERR(f))
			return PTR_ERR(f);
		const ssize_t put = sysfs_mount_fixture::write_at(f, value, strlen(value), 0);
		sysfs_mount_fixture::close(f);
		return put;
	}
};

} // namespace

KTEST(blk_sysfs, queue_files_show_and_store)
{
	test_disk fx("vds", 1024, 1);
	KTEST_ASSERT(fx.ready());
	// Large enough that the byte count, 4294967296, no longer fits in 32 bits.
	fx.queue->limits.max_discard_sectors = 0x800000;
	queue_files q;
	const struct {
		const char *name;
		const char *value;
	} shown[] = {
		{"logical_block_size", "512\n"},
		{"hw_sector_size", "512\n"},
		{"rotational", "1\n"},
		{"discard_max_bytes", "4294967296\n"},
		{"scheduler", "noop [deadline] \n"},
	};
	for (const auto &s : shown)
		KTEST_EXPECT_STREQ(q.read(s.name), s.value);

	const struct {
		const char *name;
		const char *value;
		ssize_t result;
		const char *after;
	} stores[] = {
		{"nomerges", "2", 1, "2\n"},
		{"nomerges", "1", 1, "1\n"},
		{"nomerges", "0", 1, "0\n"},
		{"nomerges", "x", -EINVAL, "0\n"},
		{"nr_requests", "3", 1, "4\n"},
		{"rotational", "0", 1, "0\n"},
		{"rq_affinity", "1", -EINVAL, "1\n"},
		{"max_sectors_kb", "2", -EINVAL, "127\n"},
		{"max_sectors_kb", "128", -EINVAL, "127\n"},
		{"max_sectors_kb", "64", 2, "64\n"},
		{"read_ahead_kb", "64", 2, "64\n"},
		{"scheduler", "noop", 4, "[noop] deadline \n"},
		{"scheduler", "nosuch", -EINVAL, "[noop] deadline \n"},
		{"scheduler", "deadline\n", 9, "noop [deadline] \n"},
	};
	// Rows depend on the ones before: a refused store must leave the value of the last accepted
	// one.
	for (const auto &s : stores) {
		KTEST_EXPECT_EQ(q.write(s.name, s.value), s.result);
		KTEST_EXPECT_STREQ(q.read(s.name), s.after);
	}
	// The 64 KiB written above, in 512-byte sectors.
	KTEST_EXPECT_EQ(fx.queue->limits.max_sectors, 128u);
}

} // namespace kernel
