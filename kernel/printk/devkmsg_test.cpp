// /dev/kmsg's reader against the running log: a reader whose record the ring overwrote gets
// -EPIPE once and then reads the oldest record, and a buffer too small for a record gives
// -EINVAL and leaves the record for the next read. The flood is logged at debug level, below
// the console level, so the consoles skip it.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/ktest.h>
#include <kernel/printk/printk.h>
#include <kernel/printk/syslog.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

#include "log_ring.h"

namespace kernel {

namespace {

ssize_t
kmsg_read_into(file *f, char *buf, size_t size)
{
	s64 pos = 0;
	const ssize_t n = kmsg_dev_fops.read(f, user_ptr<char>(reinterpret_cast<uintptr_t>(buf)), size, &pos);
	if (n >= 0 && size_t(n) < size)
		buf[n] = '\0';
	return n;
}

} // namespace

KTEST(devkmsg, a_reader_that_fell_behind_gets_epipe_once)
{
	static file f;
	f.flags = O_RDONLY | O_NONBLOCK;
	KTEST_EXPECT_EQ(kmsg_dev_fops.open(nullptr, &f), 0);
	KTEST_EXPECT_EQ(kmsg_dev_fops.llseek(&f, 0, 0), 0);
	char line[120];
	memset(line, 'k', sizeof line - 1);
	line[sizeof line - 1] = 0;
	const unsigned count = 2 * log_ring.len / sizeof line;
	for (unsigned i = 0; i < count; i++)
		printk(KERN_DEBUG "%05u %s\n", i, line);
	static char buf[1024];
	KTEST_EXPECT_EQ(kmsg_read_into(&f, buf, sizeof buf), -EPIPE);
	KTEST_EXPECT(kmsg_read_into(&f, buf, sizeof buf) > 0);
	KTEST_EXPECT(!strncmp(buf, "7,", 2));
	KTEST_EXPECT_EQ(kmsg_dev_fops.llseek(&f, 0, 2), 0);
	KTEST_EXPECT_EQ(kmsg_read_into(&f, buf, sizeof buf), -EAGAIN);
	(void)kmsg_dev_fops.release(nullptr, &f);
}

KTEST(devkmsg, a_too_small_buffer_leaves_the_record_in_place)
{
	static file f;
	f.flags = O_RDONLY | O_NONBLOCK;
	KTEST_EXPECT_EQ(kmsg_dev_fops.open(nullptr, &f), 0);
	KTEST_EXPECT_EQ(kmsg_dev_fops.llseek(&f, 0, 2), 0);
	printk(KERN_DEBUG "ktest devkmsg\x01record\n");
	static char buf[256];
	KTEST_EXPECT_EQ(kmsg_read_into(&f, buf, 10), -EINVAL);
	const ssize_t n = kmsg_read_into(&f, buf, sizeof buf);
	KTEST_EXPECT(n > 0);
	const char *text = strchr(buf, ';');
	KTEST_EXPECT(text && !strcmp(text, ";ktest devkmsg\\x01record\n"));
	KTEST_EXPECT(!strncmp(buf, "7,", 2) && buf[n - 1] == '\n');
	(void)kmsg_dev_fops.release(nullptr, &f);
}

} // namespace kernel
