// Opening: the open request built from the flags, and binding a file to an inode (mode
// bits, flags kept, the writer count, the file's own open failing, O_DIRECT, large files).
#include <kernel/file/open.h>
#include <kernel/ktest.h>
#include <ktest/file_test_fixture.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

KTEST(open, the_request_follows_the_flags)
{
	struct request_case {
		u32 flags;
		u16 mode;
		long result;
		u32 open_flags, access_mask, intent, lookup_flags;
		u16 created_mode;
	};
	// Walk flags: follow 0x1, directory 0x2, open 0x100, create 0x200, exclusive 0x400.
	const request_case cases[] = {
		{O_RDONLY, 0, 0, O_RDONLY, 0x24, 0x100, 0x1, 0},
		{O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0x301, 0x22, 0x300, 0x1, 0100644},
		{O_RDWR | O_CREAT | O_EXCL | O_APPEND, 017777, 0, 0x50a, 0x2e, 0x700, 0x1, 0107777},
		{O_RDONLY | O_CLOEXEC | 0x1000000, 0, 0, 0, 0x24, 0x100, 0x1, 0},
		{O_SYNC_BIT, 0, 0, O_SYNC, 0x24, 0x100, 0x1, 0},
		{O_PATH | O_RDWR | O_NOFOLLOW | O_DIRECTORY | O_APPEND, 0, 0,
		 O_PATH | O_NOFOLLOW | O_DIRECTORY, 0, 0, 0x2, 0},
		{O_TMPFILE | O_RDWR, 0600, 0, O_TMPFILE | O_RDWR, 0x26, 0x100, 0x3, 0100600},
		{O_TMPFILE_BIT | O_RDWR, 0600, -EINVAL, 0, 0, 0, 0, 0},
		{O_TMPFILE | O_RDONLY, 0600, -EINVAL, 0, 0, 0, 0, 0},
		{O_TMPFILE | O_RDWR | O_CREAT, 0600, -EINVAL, 0, 0, 0, 0, 0},
	};
	for (const request_case &c : cases) {
		open_request req = {};
		const int r = open_request_build(c.flags, c.mode, &req);
		if (r != c.result || (!r && (req.open_flags != c.open_flags ||
					     req.access_mask != c.access_mask ||
					     req.intent != c.intent ||
					     req.lookup_flags != c.lookup_flags ||
					     req.mode != c.created_mode)))
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%#x: %d flags %#x mask %#x intent %#x lookup %#x mode %#o", c.flags,
				   r, req.open_flags, req.access_mask, req.intent, req.lookup_flags,
				   req.mode);
	}
}

KTEST(open, binding_sets_the_mode_and_gives_everything_back_on_failure)
{
	device_fixture dev;
	if (!dev.d)
		return;
	inode *node = dev.d->inode;
	const int dentry_refs = dev.d->count.count;

	file *f = dev.open(O_RDONLY | O_CREAT | O_TRUNC | O_EXCL | O_NOCTTY | O_NONBLOCK);
	KTEST_ASSERT(!IS_ERR(f));
	KTEST_EXPECT_EQ(f->mode, mode_read | mode_seek | mode_pread | mode_pwrite |
					 mode_atomic_pos | mode_can_read);
	KTEST_EXPECT_EQ(f->flags, O_NONBLOCK);
	KTEST_EXPECT_EQ(dev.d->count.count, dentry_refs + 1);
	fput(f);
	fput_deferred_flush();
	KTEST_EXPECT_EQ(dev.d->count.count, dentry_refs);

	// Writers count on the inode; an inode being executed refuses them.
	f = dev.open(O_WRONLY);
	KTEST_EXPECT(!IS_ERR(f) && (f->mode & mode_writer) && (f->mode & mode_can_write));
	KTEST_EXPECT_EQ(atomic_read(&node->write_count), 1);
	fput(f);
	fput_deferred_flush();
	KTEST_EXPECT_EQ(atomic_read(&node->write_count), 0);
	atomic_set(&node->write_count, -1);
	KTEST_EXPECT_EQ(PTR_ERR(dev.open(O_RDWR)), long(-ETXTBSY));
	f = dev.open(O_RDONLY);
	KTEST_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f))
		fput(f);
	fput_deferred_flush();
	atomic_set(&node->write_count, 0);

	// The file's own open failing: its error, and the writer count and path given back.
	const s64 files = open_file_count;
	test_dev.open_result = -EACCES;
	KTEST_EXPECT_EQ(PTR_ERR(dev.open(O_RDWR)), long(-EACCES));
	KTEST_EXPECT_EQ(atomic_read(&node->write_count), 0);
	test_dev.open_result = 0;
	// O_DIRECT fails after the open ran; the file is released.
	const int releases = test_dev.releases;
	KTEST_EXPECT_EQ(PTR_ERR(dev.open(O_RDONLY | O_DIRECT)), long(-EINVAL));
	fput_deferred_flush();
	KTEST_EXPECT_EQ(test_dev.releases, releases + 1);
	KTEST_EXPECT_EQ(open_file_count, files);
	KTEST_EXPECT_EQ(dev.d->count.count, dentry_refs);

	// Large files need O_LARGEFILE where the file system asks.
	file probe{};
	node->size = 0x80000000ll;
	probe.flags = O_RDONLY;
	KTEST_EXPECT_EQ(generic_file_open(node, &probe), -EOVERFLOW);
	probe.flags = O_LARGEFILE;
	KTEST_EXPECT_EQ(generic_file_open(node, &probe), 0);
	node->size = 0;
}

} // namespace kernel
