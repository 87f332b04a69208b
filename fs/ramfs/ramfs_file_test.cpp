// ramfs file data through the VFS: reads and writes of the page cache with holes and the
// end of file, the bounds a write obeys, vectors, and symlinks kept in page 0.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/namei.h>
#include <kernel/ktest.h>
#include <kernel/sched/sched.h>
#include <ktest/filemap_test_fixture.h>
#include <lib/string.h>

namespace kernel {

KTEST(ramfs_file, data_reads_back_across_pages_holes_and_the_end)
{
	cached_file_fixture fx;
	KTEST_ASSERT(fx.ready());
	static char out[6000], in[6000];
	// A period of 23 does not divide the page size: 4096 % 23 is 2, so bytes taken from the wrong
	// page show up as a mismatch.
	for (size_t i = 0; i < sizeof out; i++)
		out[i] = char('A' + i % 23);
	// Bytes 1000 to 6999 span pages 0 and 1, leaving a hole of 1000 bytes at the start of page 0.
	KTEST_EXPECT_EQ(fx.write_at(out, sizeof out, 1000), 6000);
	KTEST_EXPECT_EQ(fx.node->size, 7000);
	KTEST_EXPECT_EQ(fx.read_at(in, sizeof in, 1000), 6000);
	KTEST_EXPECT(!memcmp(in, out, sizeof out));
	// The hole before the data reads as zeroes; reads stop at the end of file.
	KTEST_EXPECT_EQ(fx.read_at(in, 1000, 0), 1000);
	KTEST_EXPECT(in[0] == 0 && in[999] == 0);
	KTEST_EXPECT_EQ(fx.read_at(in, 100, 6950), 50);
	KTEST_EXPECT_EQ(fx.read_at(in, 100, 7000), 0);
	KTEST_EXPECT_EQ(fx.read_at(in, 100, 1 << 20), 0);
	KTEST_EXPECT_EQ(fx.mapping->nrpages, 2ul);	// the beyond-end reads cached nothing

	// Vectors go through the iterator, empty segments included.
	const char p1[] = "abc", p3[] = "defg";
	const user_iovec vec[3] = {{u32(uintptr_t(p1)), 3}, {u32(uintptr_t(p1)), 0},
				   {u32(uintptr_t(p3)), 4}};
	// Two bytes before the page boundary, so "ab" ends page 0 and "cdefg" starts page 1; the empty
	// middle segment must not end the write, and 4094 + 7 gives 4101.
	s64 pos = 4094;
	KTEST_EXPECT_EQ(vfs_writev(fx.f, user_ptr<const user_iovec>(uintptr_t(vec)), 3, &pos), 7);
	KTEST_EXPECT_EQ(pos, 4101);
	KTEST_EXPECT_EQ(fx.read_at(in, 7, 4094), 7);
	KTEST_EXPECT(!memcmp(in, "abcdefg", 7));
}

KTEST(ramfs_file, writes_are_bounded_by_the_large_file_flag_and_the_size_limit)
{
	// Without O_LARGEFILE the bound is 0x7fffffff: a write starting there fails, while one from
	// 0x7ffffff0 is cut to the 15 bytes left. A file size limit of 5000 likewise shortens 8192
	// bytes to 5000.
	const struct {
		u32 flags;
		s64 pos;
		size_t count;
		u32 fsize_limit;	// 0: unlimited
		ssize_t result;
	} cases[] = {
		{O_RDWR, 0x7fffffff, 1, 0, -EFBIG},
		{O_RDWR, 0x7ffffff0, 100, 0, 15},
		{O_RDWR | O_LARGEFILE, 0x7ffffff0, 100, 0, 100},
		{O_RDWR | O_LARGEFILE, 0, 8192, 5000, 5000},
		{O_RDWR | O_LARGEFILE, 0, 0, 0, 0},
	};
	task_struct *task = get_current();
	static char buf[8192];
	for (const auto &c : cases) {
		cached_file_fixture fx(c.flags);
		if (!fx.ready())
			return;
		// The limit belongs to the running task and outlives the fixture, so it is put back before
		// the next case.
		const u32 saved = task->rlim[RLIMIT_FSIZE].cur;
		if (c.fsize_limit)
			task->rlim[RLIMIT_FSIZE].cur = c.fsize_limit;
		KTEST_EXPECT_EQ(fx.write_at(buf, c.count, c.pos), c.result);
		task->rlim[RLIMIT_FSIZE].cur = saved;
		if (c.result > 0)
			KTEST_EXPECT_EQ(fx.node->size, c.pos + c.result);
	}
}

KTEST(ramfs_file, symlink_bodies_live_in_page_zero)
{
	ramfs_mount_fixture m;
	if (m.error)
		return;
	// Room for 4096 characters and a terminator. The longest target that fits has 4095, since
	// page_symlink is also given the terminating byte and 4095 + 1 fills one page.
	static char long_target[4097];
	memset(long_target, 't', sizeof long_target - 1);
	const struct {
		const char *name;
		size_t length;	// of the target, 0: "some/where"
		int error;
	} cases[] = {
		{"short", 0, 0},
		{"longest", 4095, 0},
		{"too_long", 4096, -ENAMETOOLONG},
	};
	for (const auto &c : cases) {
		long_target[c.length ? c.length : 0] = '\0';
		const char *target = c.length ? long_target : "some/where";
		dentry *d = ramfs_mount_fixture::lookup(m.root, c.name);
		if (!d)
			return;
		KTEST_EXPECT_EQ(m.root->inode->iops->symlink(m.root->inode, d, target), c.error);
		if (!c.error) {
			KTEST_EXPECT(S_ISLNK(d->inode->i_mode));
			path_walk_state walk = {};
			void *cookie = d->inode->iops->follow_link(d, &walk);
			KTEST_EXPECT(!IS_ERR(cookie));
			if (!IS_ERR(cookie)) {
				KTEST_EXPECT_STREQ(static_cast<const char *>(walk.saved_links[0]), target);
				d->inode->iops->put_link(d, &walk, cookie);
			}
			// A short buffer gets a cut-off target; the zeroed tail shows that no fifth target
			// character was copied.
			char buf[8] = {};
			KTEST_EXPECT_EQ(d->inode->iops->readlink(d, buf, 4), 4);
			KTEST_EXPECT(!memcmp(buf, target, 4) && buf[4] == 0);
		}
		// Removes this case's terminator, or the next, longer target would end at it.
		long_target[c.length] = 't';
		// Drops only the lookup's reference; a created symlink keeps the one ramfs_symlink took.
		dput(d);
	}
}

} // namespace kernel
