// tmpfs from the outside: mount options, limits and their accounting, holes, seeking to
// data and holes, preallocation, truncation, symlinks, rename flags and seals.
#include <asm/thread_info.h>
#include <kernel/fs/attr.h>
#include <kernel/cred/cred.h>
#include <kernel/cred/cred_syscalls.h>
#include <kernel/fs/dcache/dcache.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs_stats.h>
#include <kernel/uaccess/iov_iter.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mmzone.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/seq_file.h>
#include <kernel/mm/shmem_fs.h>
#include <kernel/time/timer.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/fs/super.h>
#include <ktest/file_test_fixture.h>
#include <ktest/test_address_space.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

#include "shmem_internal.h"

namespace kernel {

namespace {

// Drives tmpfs through its own operation tables and compares both the return values and the
// counters behind them: blocks, inodes, cached pages, memory charge, seals. The mount cases build
// a tmpfs_fixture, which holds a private mount until the end of its scope, and drop their files
// and dentries before that. The later cases need no mount of their own and take a file from
// shmem_file_setup or sys_memfd_create. Many tables run their rows in order against one shared
// object, so a row may depend on what the rows above it left behind.
constexpr s64 PAGE = 4096;

// Owns one reference to a private mount, dropped by the destructor; root and sb are borrowed from
// it and take no reference of their own. A failed mount leaves all three null with the errno in
// error, so cases look at sb before touching anything else.
struct tmpfs_fixture {
	vfsmount *mnt = nullptr;
	dentry *root = nullptr;
	superblock *sb = nullptr;
	long error = 0;

	explicit tmpfs_fixture(const char *options = nullptr)
	{
		fs_type *type = get_fs_type("tmpfs");
		if (!type) {
			error = -ENODEV;
			return;
		}
		// The callers pass string literals, so the mount gets a writable copy. strlcpy keeps at
		// most 127 characters and the terminator.
		char text[128] = {};
		if (options)
			strlcpy(text, options, sizeof(text));
		mnt = vfs_kern_mount(type, 0, "tmpfs", options ? text : nullptr);
		// The type's reference is dropped before the result is looked at, so the failing path
		// gives it back too.
		put_filesystem(type);
		if (IS_ERR(mnt)) {
			error = PTR_ERR(mnt);
			// The destructor passes mnt to mntput, so an error pointer must not stay in it.
			mnt = nullptr;
			return;
		}
		root = mnt->root;
		sb = mnt->sb;
	}
	~tmpfs_fixture() { mntput(mnt); }

	shmem_mount_record *rec() const { return shmem_sb(sb); }

	// A new regular file opened read-write, or null.
	file *
	open_new(const char *name)
	{
		dentry *d = ramfs_mount_fixture::create(root, name);
		if (!d)
			return nullptr;
		path p = {mnt, d};
		file *f = dentry_open(&p, O_RDWR, current_cred());
		// The creation reference goes whether or not the open worked. Afterwards the dentry is
		// reached through the file's f_path, and the caller owes the file an fput.
		dput(d);
		return IS_ERR(f) ? nullptr : f;
	}

	fs_stats
	stats() const
	{
		// Zeroed first, so a field that statfs leaves alone reads as 0 and not as stack garbage.
		fs_stats s = {};
		(void)sb->sops->statfs(root, &s);
		return s;
	}
};

// The offset arrives by value, so only this local copy advances and each call states its own
// position.
ssize_t
write_at(file *f, s64 pos, const char *text, size_t len)
{
	return __kernel_write(f, text, len, &pos);
}

// Reads through the file's read_iter into a page, as a user reader would (no kernel
// address limit on the iterator).
ssize_t
read_at(file *f, s64 pos, page *into, size_t len)
{
	// The vector covers a single page from its start, so len must not exceed PAGE. The result can
	// be shorter than len, or 0 at the end of the file.
	bio_vec vec = {into, unsigned(len), 0};
	iov_iter iter;
	iov_iter_bvec(&iter, 0, &vec, 1, len);
	iter.type &= ~ITER_KERNEL;
	kiocb iocb = {};
	iocb.filp = f;
	iocb.pos = pos;
	return f->ops->read_iter(&iocb, &iter);
}

// Calls the attribute operation directly instead of going through the VFS, so i_mutex has to be
// taken here. Only ATTR_SIZE is marked valid, which leaves the other zeroed fields of the change
// without effect.
int
set_size(file *f, s64 size)
{
	attr_change change = {};
	change.valid = ATTR_SIZE;
	change.size = size;
	inode *node = f->inode;
	mutex_lock(&node->i_mutex);
	int err = shmem_set_attributes(f->f_path.dentry, &change);
	mutex_unlock(&node->i_mutex);
	return err;
}

} // namespace

KTEST(tmpfs, mount_options_set_the_limits_and_the_listing_shows_what_differs)
{
	// The default for both limits, derived from the machine's memory so that the table holds for
	// any amount of it. "size=50%" comes to the same number, which is why that row's listing is
	// empty.
	const unsigned long half = totalram_pages / 2;
	// Block limits are counted in 4096-byte pages: 1m is 256, 5000 bytes need 2, and 8t is 2^43 /
	// 2^12 = 0x80000000. Mode digits above 07777 are dropped, so 17755 becomes 07755. Rows with an
	// error use only the message, because no superblock exists to compare the rest with.
	const struct {
		const char *options;
		long error;
		unsigned long blocks;
		unsigned long inodes;
		u16 mode;
		const char *shown;
		const char *message;
	} cases[] = {
		{nullptr, 0, half, half, 01777, "", nullptr},
		{"size=1m,nr_inodes=10,mode=700", 0, 256, 10, 0700,
		 ",size=1024k,nr_inodes=10,mode=700", nullptr},
		{"size=5000", 0, 2, half, 01777, ",size=8k", nullptr},	// rounded up to pages
		{"size=50%", 0, half, half, 01777, "", nullptr},
		// The listing's kilobytes do not fit 32 bits here.
		{"size=8t", 0, 0x80000000ul, half, 01777, ",size=8589934592k", nullptr},
		{"nr_inodes=4g", -EINVAL, 0, 0, 0, nullptr,
		 "tmpfs: Bad value '4g' for mount option 'nr_inodes'"},
		{"nr_blocks=0,nr_inodes=0", 0, 0, 0, 01777, ",size=0k,nr_inodes=0", nullptr},
		{"uid=1000,gid=100,mode=17755", 0, half, half, 07755,
		 ",mode=7755,uid=1000,gid=100", nullptr},
		{"mpol=bind:0,1", -EINVAL, 0, 0, 0, nullptr,
		 "tmpfs: Bad value 'bind:0,1' for mount option 'mpol'"},
		{"size", -EINVAL, 0, 0, 0, nullptr, "tmpfs: No value for mount option 'size'"},
		{"size=12q", -EINVAL, 0, 0, 0, nullptr,
		 "tmpfs: Bad value '12q' for mount option 'size'"},
		{"uid=-1", -EINVAL, 0, 0, 0, nullptr, "tmpfs: Bad value '-1' for mount option 'uid'"},
		{"huge=always", -EINVAL, 0, 0, 0, nullptr, "tmpfs: Bad mount option huge"},
	};
	for (const auto &c : cases) {
		// Taken before the mount, so that a message logged by an earlier row cannot satisfy this
		// one.
		u32 mark = ktest_log_mark();
		// Built inside the loop, so each row mounts afresh and is unmounted at the end of its
		// turn, also when it leaves by continue.
		tmpfs_fixture m(c.options);
		KTEST_EXPECT_EQ(m.error, c.error);
		if (c.message)
			KTEST_EXPECT(ktest_logged_since(mark, c.message));
		if (!m.sb)
			continue;
		KTEST_EXPECT_EQ(m.rec()->block_limit, c.blocks);
		KTEST_EXPECT_EQ(m.rec()->inode_limit, c.inodes);
		KTEST_EXPECT_EQ(m.root->inode->i_mode, u16(S_IFDIR | c.mode));
		KTEST_EXPECT_EQ(m.sb->magic, TMPFS_MAGIC);
		char shown[128];
		// The text is terminated here from the returned length, which must therefore stay below
		// the 128 bytes of the buffer.
		size_t len = shmem_options_text(m.rec(), shown, sizeof(shown));
		shown[len] = '\0';
		KTEST_EXPECT_STREQ(shown, c.shown);
	}
}

KTEST(tmpfs, remount_refuses_limits_below_use_or_where_there_were_none)
{
	tmpfs_fixture m("nr_inodes=10,size=40k");
	KTEST_EXPECT_EQ(m.error, 0L);
	if (!m.sb)
		return;
	file *f = m.open_new("a");
	KTEST_ASSERT(f);
	// One byte in each of three pages takes three blocks of the ten that 40k allows.
	for (s64 i = 0; i < 3; i++)
		KTEST_EXPECT_EQ(write_at(f, i * PAGE, "x", 1), 1);
	// The rows share one mount and run in order, each starting from the limits the last one left.
	// A refused row must change nothing: after "size=8k" fails, both limits still read 10.
	const struct {
		const char *options;
		int error;
		unsigned long blocks;
		unsigned long inodes;
	} cases[] = {
		{"size=8k", -EINVAL, 10, 10},		// 3 blocks in use
		{"nr_inodes=1", -EINVAL, 10, 10},	// the root and "a"
		{"size=12k,nr_inodes=2,mode=700", 0, 3, 2},	// mode is ignored on remount
		{"nr_blocks=0,nr_inodes=0", 0, 0, 0},	// limits can go
		{"size=1m", -EINVAL, 0, 0},		// but not come back
		{"bogus=1", -EINVAL, 0, 0},
	};
	for (const auto &c : cases) {
		// remount_fs takes a writable string, so each literal is copied first.
		char text[64];
		strlcpy(text, c.options, sizeof(text));
		int flags = 0;
		KTEST_EXPECT_EQ(m.sb->sops->remount_fs(m.sb, &flags, text), c.error);
		KTEST_EXPECT_EQ(m.rec()->block_limit, c.blocks);
		KTEST_EXPECT_EQ(m.rec()->inode_limit, c.inodes);
	}
	KTEST_EXPECT_EQ(m.root->inode->i_mode, u16(S_IFDIR | 01777));
	fput(f);
}

KTEST(tmpfs, inodes_and_extra_links_take_free_inodes_and_directories_count_entries)
{
	tmpfs_fixture m("nr_inodes=4");
	if (!m.sb)
		return;
	inode *dir = m.root->inode;
	// Each entry counts 20 bytes. "." and ".." make 40, and the two names created next bring it to
	// 80.
	KTEST_EXPECT_EQ(dir->size, 40);
	dentry *a = ramfs_mount_fixture::create(m.root, "a");
	dentry *sub = ramfs_mount_fixture::create(m.root, "sub", S_IFDIR | 0755);
	KTEST_ASSERT(a && sub);
	KTEST_EXPECT_EQ(dir->size, 80);
	// Two links for the directory itself and one for the ".." of "sub"; the plain file adds none.
	KTEST_EXPECT_EQ(dir->nlink, 3u);
	// Of the four inodes, the root, "a" and "sub" hold three.
	KTEST_EXPECT_EQ(m.stats().ffree, 1u);
	// The last free inode goes to a hard link; then nothing more can be made.
	dentry *b = ramfs_mount_fixture::lookup(m.root, "b");
	KTEST_EXPECT_EQ(dir->iops->link(a, dir, b), 0);
	KTEST_EXPECT_EQ(m.stats().ffree, 0u);
	// One dentry without an inode serves all three refused calls, so each of them must leave it
	// that way for the next.
	dentry *c = ramfs_mount_fixture::lookup(m.root, "c");
	KTEST_EXPECT_EQ(dir->iops->create(dir, c, 0644, false), -ENOSPC);
	KTEST_EXPECT_EQ(dir->iops->link(a, dir, c), -ENOSPC);
	KTEST_EXPECT_EQ(dir->iops->symlink(dir, c, "a"), -ENOSPC);
	// Unlinking an extra name gives its inode back.
	KTEST_EXPECT_EQ(dir->iops->unlink(dir, b), 0);
	KTEST_EXPECT_EQ(m.stats().ffree, 1u);
	KTEST_EXPECT_EQ(dir->size, 80);
	// Takes the inode that the unlink has just released, and makes "sub" non-empty for the rmdir
	// below.
	dentry *inner = ramfs_mount_fixture::create(sub, "inner");
	KTEST_EXPECT(inner);
	KTEST_EXPECT_EQ(dir->iops->rmdir(dir, sub), -ENOTEMPTY);
	dput(inner);
	dput(c);
	dput(b);
	dput(sub);
	dput(a);
}

KTEST(tmpfs, holes_read_as_zeros_without_pages_and_blocks_follow_the_pages)
{
	tmpfs_fixture m("size=16k");
	// A failed mount and a failed open both end as a null f, so the one assertion covers them.
	file *f = m.sb ? m.open_new("data") : nullptr;
	KTEST_ASSERT(f);
	inode *node = f->inode;
	page *buffer = kernel_pages_alloc(GFP_KERNEL, 0);
	KTEST_EXPECT(buffer);
	// Handled by hand, because the file is already open and has to be put before leaving.
	if (!buffer) {
		fput(f);
		return;
	}
	KTEST_EXPECT_EQ(write_at(f, 2 * PAGE + 10, "tail", 4), 4);
	KTEST_EXPECT_EQ(node->size, 2 * PAGE + 14);
	// Blocks are counted in 512-byte units, so the one page behind the 4 written bytes shows as 8.
	// The two pages skipped before it cost nothing.
	KTEST_EXPECT_EQ(node->blocks, 8u);
	KTEST_EXPECT_EQ(node->mapping->nrpages, 1ul);

	// Filled with a non-zero pattern, so the zeros found afterwards can only come from the read.
	memset(page_address(buffer), 0x5a, PAGE);
	KTEST_EXPECT_EQ(read_at(f, 0, buffer, PAGE), ssize_t(PAGE));
	const char *bytes = static_cast<const char *>(page_address(buffer));
	bool zeros = true;
	for (s64 i = 0; i < PAGE; i++)
		zeros = zeros && bytes[i] == 0;
	KTEST_EXPECT(zeros);
	KTEST_EXPECT_EQ(node->mapping->nrpages, 1ul);	// the hole stayed a hole
	// The read starts at 8200 and the size is 8206, so only 6 of the 64 bytes asked for exist: two
	// zeros from before the write, then "tail".
	KTEST_EXPECT_EQ(read_at(f, 2 * PAGE + 8, buffer, 64), ssize_t(6));
	KTEST_EXPECT(!memcmp(bytes, "\0\0tail", 6));
	KTEST_EXPECT_EQ(read_at(f, 2 * PAGE + 14, buffer, 64), ssize_t(0));

	// Four blocks on the mount: the fifth page has no room.
	for (s64 i = 0; i < 4; i++)
		KTEST_EXPECT_EQ(write_at(f, i * PAGE, "y", 1), 1);
	KTEST_EXPECT_EQ(m.stats().bfree, 0u);
	KTEST_EXPECT_EQ(write_at(f, 4 * PAGE, "z", 1), ssize_t(-ENOSPC));
	// Shrinking gives the blocks back.
	KTEST_EXPECT_EQ(set_size(f, PAGE + 1), 0);
	// A size of 4097 still needs pages 0 and 1, so two of the four blocks come back and the inode
	// keeps 2 * 8 = 16 units.
	KTEST_EXPECT_EQ(m.stats().bfree, 2u);
	KTEST_EXPECT_EQ(node->blocks, 16u);
	KTEST_EXPECT_EQ(SHMEM_I(node)->allocated_pages, 2ul);
	__free_page(buffer);
	fput(f);
}

KTEST(tmpfs, seek_data_and_seek_hole_find_written_pages)
{
	tmpfs_fixture m;
	file *f = m.sb ? m.open_new("sparse") : nullptr;
	KTEST_ASSERT(f);
	// Data in pages 1 and 3; page 4 preallocated (a hole until written); size 6 pages.
	KTEST_EXPECT_EQ(write_at(f, PAGE, "a", 1), 1);
	KTEST_EXPECT_EQ(write_at(f, 3 * PAGE, "b", 1), 1);
	KTEST_EXPECT_EQ(f->ops->fallocate(f, 0, 4 * PAGE, PAGE), 0L);
	// The preallocation had already grown the file to 5 pages; this adds a sixth that has no page
	// behind it.
	KTEST_EXPECT_EQ(set_size(f, 6 * PAGE), 0);
	// An offset already inside what is sought comes back unchanged, not rounded to its page: PAGE
	// + 5 stays PAGE + 5 for data. Otherwise the answer is the start of the next matching page, as
	// 0 gives PAGE. With no data left before the size, SEEK_DATA fails with -ENXIO.
	const struct {
		s64 offset;
		int whence;
		s64 result;
	} cases[] = {
		{0, SEEK_DATA, PAGE},
		{PAGE + 5, SEEK_DATA, PAGE + 5},
		{2 * PAGE, SEEK_DATA, 3 * PAGE},
		{3 * PAGE + 1, SEEK_DATA, 3 * PAGE + 1},
		{4 * PAGE, SEEK_DATA, -ENXIO},		// preallocated pages are holes
		{0, SEEK_HOLE, 0},
		{PAGE, SEEK_HOLE, 2 * PAGE},
		{3 * PAGE, SEEK_HOLE, 4 * PAGE},
		{5 * PAGE, SEEK_HOLE, 5 * PAGE},
		{6 * PAGE, SEEK_HOLE, -ENXIO},		// at the size
		{-1, SEEK_DATA, -EINVAL},
	};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(f->ops->llseek(f, c.offset, c.whence), c.result);
	// Data up to the end: the hole is the size.
	KTEST_EXPECT_EQ(set_size(f, 3 * PAGE + 2), 0);
	// The cut at 12290 removed the preallocated page and left no hole below the size, so the
	// answer is the size itself and not the page boundary at 16384.
	KTEST_EXPECT_EQ(f->ops->llseek(f, 3 * PAGE, SEEK_HOLE), 3 * PAGE + 2);
	// A successful seek also moves the file's own position.
	KTEST_EXPECT_EQ(f->pos, 3 * PAGE + 2);
	fput(f);
}

KTEST(tmpfs, preallocation_checks_the_block_limit_first_and_leaves_nothing_on_failure)
{
	tmpfs_fixture m("size=16k");
	file *f = m.sb ? m.open_new("big") : nullptr;
	KTEST_ASSERT(f);
	inode *node = f->inode;
	// Five pages can never fit a limit of four, so the call is refused before a single page is
	// added.
	KTEST_EXPECT_EQ(f->ops->fallocate(f, 0, 0, 5 * PAGE), long(-ENOSPC));
	KTEST_EXPECT_EQ(node->mapping->nrpages, 0ul);
	KTEST_EXPECT_EQ(node->size, 0);
	// Two written pages, then a range of four that runs out of blocks after two.
	KTEST_EXPECT_EQ(write_at(f, 0, "ab", 2), 2);
	KTEST_EXPECT_EQ(write_at(f, PAGE, "cd", 2), 2);
	// Four pages pass the check against the limit, so this one fails midway. Page 1 exists
	// already, pages 2 and 3 take the last two blocks and page 4 finds none. The two new pages
	// must then be undone while the written ones and the size stay.
	KTEST_EXPECT_EQ(f->ops->fallocate(f, 0, PAGE, 4 * PAGE), long(-ENOSPC));
	KTEST_EXPECT_EQ(node->mapping->nrpages, 2ul);
	KTEST_EXPECT_EQ(m.rec()->used_blocks, 2u);
	KTEST_EXPECT_EQ(node->size, PAGE + 2);
	// One that fits grows the file unless asked to keep the size.
	KTEST_EXPECT_EQ(f->ops->fallocate(f, 1, 0, 3 * PAGE), 0L);
	// Page 2 is now allocated beyond the size, which still ends inside page 1.
	KTEST_EXPECT_EQ(node->size, PAGE + 2);
	KTEST_EXPECT_EQ(f->ops->fallocate(f, 0, 0, 3 * PAGE), 0L);
	KTEST_EXPECT_EQ(node->size, 3 * PAGE);
	// A punched hole gives its pages back and reads as zeros.
	KTEST_EXPECT_EQ(f->ops->fallocate(f, 3, 0, 2 * PAGE), 0L);
	// Pages 0 and 1 are gone; the one left is the preallocated page 2.
	KTEST_EXPECT_EQ(node->mapping->nrpages, 1ul);
	KTEST_EXPECT_EQ(m.rec()->used_blocks, 1u);
	KTEST_EXPECT_EQ(f->ops->fallocate(f, 8, 0, PAGE), long(-EOPNOTSUPP));
	fput(f);
}

KTEST(tmpfs, symlinks_keep_short_and_long_bodies)
{
	tmpfs_fixture m;
	if (!m.sb)
		return;
	char long_target[300];
	memset(long_target, 'x', sizeof(long_target) - 1);
	long_target[sizeof(long_target) - 1] = '\0';
	// 4096 characters and a terminator need 4097 bytes, one more than the single page that holds a
	// long body.
	char too_long[4097];
	memset(too_long, 'y', sizeof(too_long) - 1);
	too_long[sizeof(too_long) - 1] = '\0';
	const struct {
		const char *name;
		const char *target;
		int error;
	} cases[] = {
		{"short", "some/where", 0},
		{"long", long_target, 0},
		{"huge", too_long, -ENAMETOOLONG},
	};
	inode *dir = m.root->inode;
	for (const auto &c : cases) {
		dentry *d = ramfs_mount_fixture::lookup(m.root, c.name);
		KTEST_EXPECT_EQ(dir->iops->symlink(dir, d, c.target), c.error);
		if (!c.error) {
			// Zeroed, so depth is 0 and follow_link leaves the body in saved_links[0].
			path_walk_state walk = {};
			void *cookie = d->inode->iops->follow_link(d, &walk);
			KTEST_EXPECT_STREQ(static_cast<const char *>(walk.saved_links[0]), c.target);
			// For the long body the cookie is the pinned page that holds the text, so the
			// comparison has to come before this. A link type may have no put_link, hence the
			// test.
			if (d->inode->iops->put_link)
				d->inode->iops->put_link(d, &walk, cookie);
			// The size leaves out the terminator: 10 for "some/where" and 299 for the long target.
			KTEST_EXPECT_EQ(d->inode->size, s64(strlen(c.target)));
		}
		dput(d);
	}
}

KTEST(tmpfs, rename_exchanges_leaves_whiteouts_and_refuses_unknown_flags)
{
	tmpfs_fixture m;
	if (!m.sb)
		return;
	inode *dir = m.root->inode;
	dentry *a = ramfs_mount_fixture::create(m.root, "a");
	dentry *sub = ramfs_mount_fixture::create(m.root, "sub", S_IFDIR | 0755);
	dentry *b = ramfs_mount_fixture::lookup(m.root, "b");
	if (!a || !sub || !b)
		return;
	// Kept to show that the inode stays with its dentry through both renames, whatever name the
	// dentry carries.
	inode *file_node = a->inode;
	KTEST_EXPECT_EQ(vfs_rename(dir, a, dir, b, nullptr, 8), -EINVAL);
	// The two names swap: the entry that was "a" is now "sub" and still the file.
	KTEST_EXPECT_EQ(vfs_rename(dir, a, dir, sub, nullptr, RENAME_EXCHANGE), 0);
	dentry *now_a = ramfs_mount_fixture::lookup(m.root, "a");
	KTEST_EXPECT(now_a->inode && S_ISDIR(now_a->inode->i_mode));
	dput(now_a);
	KTEST_EXPECT_STREQ(a->d_name.name, "sub");
	// The directory only changed its name within the same parent, so the parent's link count
	// stays.
	KTEST_EXPECT_EQ(dir->nlink, 3u);
	KTEST_EXPECT_EQ(vfs_rename(dir, a, dir, b, nullptr, RENAME_WHITEOUT), 0);
	KTEST_EXPECT(a->inode == file_node);
	// After the exchange the moved dentry was called "sub", so that is the name where the whiteout
	// appears: a character device with number 0.
	dentry *left = ramfs_mount_fixture::lookup(m.root, "sub");
	KTEST_EXPECT(left->inode && S_ISCHR(left->inode->i_mode) && left->inode->rdev == 0);
	KTEST_EXPECT_EQ(dir->size, 100);	// ".", "..", "a", "b" and the whiteout
	dput(left);
	dput(b);
	dput(sub);
	dput(a);
}

KTEST(tmpfs, extended_attributes_keep_security_and_trusted_names)
{
	tmpfs_fixture m;
	dentry *d = m.sb ? ramfs_mount_fixture::create(m.root, "x") : nullptr;
	KTEST_ASSERT(d);
	const inode_operations *ops = d->inode->iops;
	// The rows build on each other: the create-only row fails and the replace-only row succeeds
	// because "one" is already stored. "trusted.key" cannot be replaced until the row after that
	// attempt has created it.
	const struct {
		const char *name;
		const char *value;
		int flags;
		int result;
	} sets[] = {
		{"user.comment", "v", 0, -EOPNOTSUPP},
		{"security.", "v", 0, -EINVAL},
		{"security.label", "one", 0, 0},
		{"security.label", "two", 1, -EEXIST},		// create only
		{"security.label", "three", 2, 0},		// replace only
		{"trusted.key", "k", 2, -ENODATA},
		{"trusted.key", "secret", 0, 0},
		{"trusted.empty", "", 0, 0},
	};
	for (const auto &c : sets)
		KTEST_EXPECT_EQ(ops->setxattr(d, c.name, c.value, strlen(c.value), c.flags), c.result);
	char buf[64] = {};
	// A null buffer of size 0 asks only for the length, 5 for "three". A buffer that is too small
	// gives -ERANGE and not a shortened value.
	KTEST_EXPECT_EQ(ops->getxattr(d, "security.label", nullptr, 0), 5L);
	KTEST_EXPECT_EQ(ops->getxattr(d, "security.label", buf, 2), long(-ERANGE));
	KTEST_EXPECT_EQ(ops->getxattr(d, "security.label", buf, sizeof(buf)), 5L);
	KTEST_EXPECT(!memcmp(buf, "three", 5));
	// An empty value is still present and has length 0, while a missing name gives -ENODATA.
	KTEST_EXPECT_EQ(ops->getxattr(d, "trusted.empty", buf, sizeof(buf)), 0L);
	KTEST_EXPECT_EQ(ops->getxattr(d, "security.none", buf, sizeof(buf)), long(-ENODATA));
	// Newest first; a replaced value keeps its name's place.
	const char all[] = "trusted.empty\0trusted.key\0security.label";
	// sizeof counts the final terminator as well, as the listing does: 14 + 12 + 15 = 41 bytes.
	KTEST_EXPECT_EQ(ops->listxattr(d, nullptr, 0), long(sizeof(all)));
	KTEST_EXPECT_EQ(ops->listxattr(d, buf, 8), long(-ERANGE));
	KTEST_EXPECT_EQ(ops->listxattr(d, buf, sizeof(buf)), long(sizeof(all)));
	KTEST_EXPECT(!memcmp(buf, all, sizeof(all)));
	// Without the administrator capability "trusted." names stay hidden.
	const cred *saved = get_cred(current_cred());
	// Giving up all three user ids also gives up the capability, so one name of 15 bytes remains
	// listed. The reference taken on the old credentials is what commit_creds hands back to the
	// task below.
	KTEST_EXPECT_EQ(sys_setresuid(1000, 1000, 1000), 0L);
	KTEST_EXPECT_EQ(ops->listxattr(d, buf, sizeof(buf)), long(sizeof("security.label")));
	(void)commit_creds(const_cast<cred *>(saved));
	KTEST_EXPECT_EQ(ops->removexattr(d, "trusted.key"), 0);
	KTEST_EXPECT_EQ(ops->removexattr(d, "trusted.key"), -ENODATA);
	dput(d);
}

KTEST(tmpfs, reclaim_cannot_move_a_page_out_without_swap)
{
	file *f = shmem_file_setup("swapless", 0, SHMEM_NORESERVE);
	KTEST_ASSERT(!IS_ERR(f));
	KTEST_EXPECT_EQ(write_at(f, 0, "keep", 4), 4);
	// Returns the page locked and with a reference, so both have to be released at the end.
	page *pg = find_lock_page(f->mapping, 0);
	KTEST_EXPECT(pg);
	if (pg) {
		// Reclaim clears the dirty flag before it calls writepage. Doing the same here means that
		// a dirty page afterwards was marked again by writepage.
		page_flag_clear(pg, PG_dirty);
		writeback_control wbc = {};
		wbc.mode = WBC_FOR_RECLAIM;
		KTEST_EXPECT_EQ(f->mapping->a_ops->writepage(pg, &wbc), AOP_WRITEPAGE_ACTIVATE);
		// Still locked for reclaim to put back, dirty again, and still the file's.
		KTEST_EXPECT(page_flag_test(pg, PG_locked) && page_flag_test(pg, PG_dirty));
		KTEST_EXPECT(pg->mapping == f->mapping);
		unlock_page(pg);
		put_page(pg);
	}
	KTEST_EXPECT_EQ(f->mapping->nrpages, 1ul);
	fput(f);
}

KTEST(tmpfs, a_released_file_gives_back_its_pages_and_its_charge)
{
	// Files and mounts of earlier cases may still be on their way out: the files' last
	// references go now, the mounts' in a work item a tick later.
	fput_deferred_flush();
	msleep(50);
	// Both counters cover the whole system, so only differences from this point are compared, and
	// the leftovers of earlier cases must be gone before it.
	const long shmem_pages = long(global_page_state(NR_SHMEM));
	const u32 committed = vm_memory_committed();
	// Charged for its whole size up front (no SHMEM_NORESERVE), pages as they are written.
	file *f = shmem_file_setup("charged", 5 * PAGE, 0);
	KTEST_ASSERT(!IS_ERR(f));
	KTEST_EXPECT_EQ(vm_memory_committed(), committed + 5);
	for (s64 i = 0; i < 3; i++)
		KTEST_EXPECT_EQ(write_at(f, i * PAGE, "p", 1), 1);
	KTEST_EXPECT_EQ(long(global_page_state(NR_SHMEM)), shmem_pages + 3);
	KTEST_EXPECT_EQ(set_size(f, 2 * PAGE), 0);
	// The charge follows the size, from 5 pages down to 2, while the page count follows what was
	// written and drops from 3 to 2.
	KTEST_EXPECT_EQ(vm_memory_committed(), committed + 2);
	KTEST_EXPECT_EQ(long(global_page_state(NR_SHMEM)), shmem_pages + 2);
	fput(f);
	// The last reference may be released later than fput returns, so the flush has to come before
	// the counters are read.
	fput_deferred_flush();
	KTEST_EXPECT_EQ(vm_memory_committed(), committed);
	KTEST_EXPECT_EQ(long(global_page_state(NR_SHMEM)), shmem_pages);
}

KTEST(memfd, seals_forbid_what_they_name)
{
	file *f = shmem_file_setup("memfd:test", 0, SHMEM_NORESERVE);
	KTEST_ASSERT(!IS_ERR(f));
	inode *node = f->inode;
	// New files refuse sealing until memfd_create allows it.
	KTEST_EXPECT_EQ(shmem_get_seals(f), long(F_SEAL_SEAL));
	KTEST_EXPECT_EQ(shmem_add_seals(f, F_SEAL_GROW), long(-EPERM));
	// Set by hand to stand for a file that allows sealing and has no seals yet.
	SHMEM_I(node)->seals = 0;
	KTEST_EXPECT_EQ(write_at(f, 0, "12345678", 8), 8);
	KTEST_EXPECT_EQ(shmem_seal_command(f, F_ADD_SEALS, 0x10), long(-EINVAL));
	KTEST_EXPECT_EQ(shmem_seal_command(f, F_ADD_SEALS, F_SEAL_GROW), 0L);
	KTEST_EXPECT_EQ(write_at(f, 4, "abcd", 4), 4);		// inside: fine
	// The size is 8. Bytes 4 to 7 lie inside it, but this write would end at 10 and grow the file.
	KTEST_EXPECT_EQ(write_at(f, 6, "abcd", 4), ssize_t(-EPERM));
	KTEST_EXPECT_EQ(set_size(f, 16), -EPERM);
	// The grow seal alone does not stop the file from getting smaller.
	KTEST_EXPECT_EQ(set_size(f, 6), 0);
	KTEST_EXPECT_EQ(shmem_add_seals(f, F_SEAL_SHRINK), 0L);
	KTEST_EXPECT_EQ(set_size(f, 2), -EPERM);
	// A shared writable mapping keeps the write seal out.
	node->mapping->i_mmap_writable = 1;
	KTEST_EXPECT_EQ(shmem_add_seals(f, F_SEAL_WRITE), long(-EBUSY));
	// The refused write seal must not have been recorded.
	KTEST_EXPECT_EQ(shmem_get_seals(f), long(F_SEAL_GROW | F_SEAL_SHRINK));
	// The pretended mapping has to go, since the write seal is granted only when no writable
	// mapping is counted.
	node->mapping->i_mmap_writable = 0;
	KTEST_EXPECT_EQ(shmem_add_seals(f, F_SEAL_WRITE | F_SEAL_SEAL), 0L);
	// A negative count means that writable shared mappings are denied, so the seal also covers
	// mappings attempted later.
	KTEST_EXPECT_EQ(node->mapping->i_mmap_writable, -1);
	KTEST_EXPECT_EQ(write_at(f, 0, "x", 1), ssize_t(-EPERM));
	// Punching a hole changes the contents, so the write seal refuses it as well.
	KTEST_EXPECT_EQ(f->ops->fallocate(f, 3, 0, 4096), long(-EPERM));
	// Even a seal the file already has is refused once F_SEAL_SEAL is set.
	KTEST_EXPECT_EQ(shmem_add_seals(f, F_SEAL_GROW), long(-EPERM));
	KTEST_EXPECT_EQ(shmem_seal_command(f, 1000, 0), long(-EINVAL));
	fput(f);
}

namespace {

// -2 means that the hook has not run; the counts this case expects are -1, 0 and 1.
int writable_seen_by_mmap = -2;

// Notes the writer count at the moment the file's mmap is called, then lets the real operation do
// the mapping.
int
recording_map(file *f, vm_area_struct *area)
{
	writable_seen_by_mmap = f->mapping->i_mmap_writable;
	return shmem_file_operations.mmap(f, area);
}

} // namespace

// A shared mapping counts as a writer from before the file's mmap until its area is linked,
// so a seal added while the area is being linked cannot miss it; a sealed file refuses it.
KTEST(memfd, a_shared_mapping_counts_as_a_writer_while_it_is_made)
{
	file *f = shmem_file_setup("memfd:mapped", PAGE, SHMEM_NORESERVE);
	KTEST_ASSERT(!IS_ERR(f));
	SHMEM_I(f->inode)->seals = 0;
	static file_operations recording;
	recording = shmem_file_operations;
	recording.mmap = recording_map;
	// The file's mmap is watched through a copy of its operations, put in for each map only:
	// the seal calls know a tmpfs file by its own.
	auto map_shared = [&](u32 at) {
		const file_operations *own = f->ops;
		f->ops = &recording;
		u32 populate = 0;
		const long result = mm_map_range(f, at, PAGE, PROT_READ | PROT_WRITE,
						 MAP_SHARED | MAP_FIXED, 0, &populate);
		// Put back whether the mapping worked or not, since the result is only returned
		// afterwards.
		f->ops = own;
		return result;
	};
	{
		// This scope closes before the final fput, so the address space and its mappings go before
		// the case's file reference.
		test_address_space s;
		constexpr u32 at = 0x10000000;
		KTEST_EXPECT_EQ(map_shared(at), long(at));
		// The area is not linked yet, so this 1 is the temporary count held while the mapping is
		// made. Had it been added to the area's own and kept, the next check would read 2.
		KTEST_EXPECT_EQ(writable_seen_by_mmap, 1);
		KTEST_EXPECT_EQ(f->mapping->i_mmap_writable, 1);	// the area's own count
		KTEST_EXPECT_EQ(shmem_add_seals(f, F_SEAL_WRITE), long(-EBUSY));
		KTEST_EXPECT_EQ(vm_munmap(at, PAGE), 0);
		KTEST_EXPECT_EQ(f->mapping->i_mmap_writable, 0);
		KTEST_EXPECT_EQ(shmem_add_seals(f, F_SEAL_WRITE), 0L);
		// The first mapping left 1 here; without the reset the check for a skipped mmap would
		// prove nothing.
		writable_seen_by_mmap = -2;
		KTEST_EXPECT_EQ(map_shared(at), long(-EPERM));
		KTEST_EXPECT_EQ(writable_seen_by_mmap, -2);	// refused before the file's mmap
		// The refused mapping leaves the denial as it was, with no count taken or given back.
		KTEST_EXPECT_EQ(f->mapping->i_mmap_writable, -1);
	}
	fput(f);
}

KTEST(memfd, create_checks_flags_and_name_length_and_names_the_file)
{
	private_table_fixture table;
	thread_info *ti = current_thread_info();
	// The loop below leaves a row by continue and not by return, so the line that restores the
	// limit is still reached.
	const u32 saved_limit = ti->addr_limit;
	ti->addr_limit = 0;	// the names below are kernel memory
	// The file's name is "memfd:" plus the given one: 6 + 249 = 255 characters is the longest
	// accepted, and 250 is one too many.
	char name249[250], name250[251];
	memset(name249, 'n', 249);
	name249[249] = '\0';
	memset(name250, 'n', 250);
	name250[250] = '\0';
	// The seals column shows that only the row with flag 2 starts without seals; the other
	// accepted rows start with F_SEAL_SEAL and so refuse any seal.
	const struct {
		const char *name;
		u32 flags;
		long error;
		u32 seals;
	} cases[] = {
		{"", 0, 0, F_SEAL_SEAL},
		{"sealable", 2, 0, 0},
		{"cloexec", 1, 0, F_SEAL_SEAL},
		{name249, 0, 0, F_SEAL_SEAL},
		{name250, 0, -EINVAL, 0},
		{"x", 4, -EINVAL, 0},
	};
	for (const auto &c : cases) {
		long fd = sys_memfd_create(kernel_as_user(c.name), c.flags);
		if (c.error) {
			KTEST_EXPECT_EQ(fd, c.error);
			continue;
		}
		KTEST_EXPECT(fd >= 0);
		// Takes a reference besides the one the descriptor holds, so both the fput and the
		// sys_close are needed.
		file *f = fd >= 0 ? fget(unsigned(fd)) : nullptr;
		KTEST_EXPECT(f);
		if (!f)
			continue;
		KTEST_EXPECT(!strncmp(f->f_path.dentry->d_name.name, "memfd:", 6));
		KTEST_EXPECT_STREQ(f->f_path.dentry->d_name.name + 6, c.name);
		KTEST_EXPECT_EQ(shmem_get_seals(f), long(c.seals));
		KTEST_EXPECT_EQ(f->inode->size, 0);
		KTEST_EXPECT(f->mode & mode_pwrite);
		fput(f);
		KTEST_EXPECT_EQ(sys_close(unsigned(fd)), 0L);
	}
	KTEST_EXPECT_EQ(sys_memfd_create(user_ptr<const char>(0), 0), long(-EFAULT));
	ti->addr_limit = saved_limit;
}

} // namespace kernel
