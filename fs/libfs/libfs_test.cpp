// The simple library on ramfs trees: cursor-based directory listings (split, seeking,
// entries removed in between), the name operations' link counts and emptiness rules, the
// buffer copies, attribute and transaction files, simple_fill_super and anonymous inodes.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/super.h>
#include <kernel/ktest.h>
#include <ktest/fs_test_fixture.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Presents a kernel pointer as a user pointer, so the copy routines can work on the test's own
// buffers.
template <typename T>
user_ptr<T>
user_buffer(T *p)
{
	return user_ptr<T>(reinterpret_cast<uintptr_t>(p));
}

// The names a listing emitted, space-separated, until its budget runs out.
struct listing {
	dir_context ctx;
	int budget;
	char text[128];
};

// Stops the listing by returning 1, either when the budget is used up or when the text is full. A
// budget of 3 takes three names and refuses the fourth, which dcache_readdir then offers again on
// the next call.
int
collect(dir_context *ctx, const char *name, int len, s64, u64, unsigned)
{
	listing *self = container_of(ctx, listing, ctx);
	if (self->budget-- == 0)
		return 1;
	size_t used = strlen(self->text);
	// The 2 covers the separating space and the terminator.
	if (used + size_t(len) + 2 > sizeof(self->text))
		return 1;
	if (used)
		self->text[used++] = ' ';
	memcpy(self->text + used, name, size_t(len));
	self->text[used + size_t(len)] = 0;
	return 0;
}

// An open directory: a file on the directory's entry with its cursor.
struct open_dir {
	// Built by hand with just the fields the dcache_dir functions read: the entry, the inode and,
	// after the open, the cursor in private_data.
	file f{};
	int err;
	listing l{};

	explicit open_dir(dentry *dir)
	{
		f.f_path.dentry = dir;
		f.inode = dir->inode;
		err = dcache_dir_open(dir->inode, &f);
	}
	~open_dir()
	{
		// A failed open left no cursor to give back.
		if (!err)
			(void)dcache_dir_close(f.inode, &f);
	}

	// The next `budget` entries; the position moves on as the directory-reading call
	// moves it.
	const char *
	list(int budget = 100)
	{
		// Text and budget start afresh on each call, while the position comes from the file, so
		// consecutive calls continue one listing.
		l = listing{{collect, f.pos}, budget, {}};
		(void)dcache_readdir(&f, &l.ctx);
		f.pos = l.ctx.pos;
		return l.text;
	}
};

void
remove_file(dentry *dir, const char *name)
{
	// The lookup takes a reference of its own, which keeps d valid while unlink drops the pin; the
	// dput afterwards lets the entry go.
	dentry *d = ramfs_mount_fixture::lookup(dir, name);
	(void)dir->inode->iops->unlink(dir->inode, d);
	dput(d);
}

} // namespace

KTEST(libfs, directory_listing_continues_after_the_cursor)
{
	ramfs_mount_fixture m;
	if (!m.sb)
		return;
	dentry *empty = ramfs_mount_fixture::create(m.root, "empty", S_IFDIR | 0755);
	static const char *const names[] = {"a", "b", "c"};
	for (const char *name : names)
		dput(ramfs_mount_fixture::create(m.root, name));
	// Held until the end of the test, so a negative entry sits among the children through all the
	// listings and seeks below.
	dentry *negative = ramfs_mount_fixture::lookup(m.root, "negative");	// never listed

	{
		open_dir e(empty);
		KTEST_EXPECT_STREQ(e.list(), ". ..");
	}
	open_dir d(m.root);
	KTEST_EXPECT_EQ(d.err, 0);
	// New children go to the front of the list, so the newest name comes first.
	KTEST_EXPECT_STREQ(d.list(), ". .. c b a empty");

	// Split over calls, with an entry before the cursor removed in between.
	KTEST_EXPECT_EQ(dcache_dir_lseek(&d.f, 0, 0), 0);
	KTEST_EXPECT_STREQ(d.list(3), ". .. c");
	// The cursor stands behind "c" at this point. Because the listing goes on from the cursor and
	// not by counting to position 3, removing "c" does not make it skip "b".
	remove_file(m.root, "c");
	KTEST_EXPECT_STREQ(d.list(1), "b");
	KTEST_EXPECT_STREQ(d.list(), "a empty");

	// Seeking to 2 + n places the cursor after the n-th positive child.
	const struct {
		s64 offset;
		int whence;
		s64 result;
		const char *rest;
	} seeks[] = {
		{3, 0, 3, "a empty"},
		{-1, 1, 4, "empty"},
		{0, 0, 0, ". .. b a empty"},
		{-1, 0, -EINVAL, nullptr},
		{0, 2, -EINVAL, nullptr},
	};
	// The rows depend on each other. The first listing ends at position 5, so the second row's
	// step of -1 from there gives 4, which is behind b and a. The refused seeks list nothing and
	// just reset the position.
	for (const auto &s : seeks) {
		KTEST_EXPECT_EQ(dcache_dir_lseek(&d.f, s.offset, s.whence), s.result);
		if (s.rest)
			KTEST_EXPECT_STREQ(d.list(), s.rest);
		else
			d.f.pos = 0;
	}
	dput(negative);
	dput(empty);
}

KTEST(libfs, name_operations_keep_link_counts_and_refuse_full_directories)
{
	ramfs_mount_fixture m;
	if (!m.sb)
		return;
	// Taken after the mount, so the root inode is already in the baseline and only the objects
	// made below add to it.
	long inodes = inodes_existing();
	inode *root = m.root->inode;
	KTEST_EXPECT_EQ(root->nlink, 2u);
	dentry *dir = ramfs_mount_fixture::create(m.root, "dir", S_IFDIR | 0755);
	KTEST_EXPECT_EQ(root->nlink, 3u);
	KTEST_EXPECT_EQ(dir->inode->nlink, 2u);

	// A second name for a file: one more link, both names pinned until unlinked.
	dentry *file = ramfs_mount_fixture::create(dir, "file");
	dentry *other = ramfs_mount_fixture::lookup(m.root, "other");
	KTEST_EXPECT_EQ(root->iops->link(file, root, other), 0);
	KTEST_EXPECT_EQ(other->inode, file->inode);
	KTEST_EXPECT_EQ(file->inode->nlink, 2u);
	// One reference is from the lookup, the other is the pin that simple_link took.
	KTEST_EXPECT_EQ(other->count.count, 2);
	dput(other);
	dput(file);

	KTEST_EXPECT_EQ(root->iops->rmdir(root, dir), -ENOTEMPTY);
	remove_file(dir, "file");
	KTEST_EXPECT_EQ(inodes_existing(), inodes + 2);	// "other" still names it
	dentry *negative = ramfs_mount_fixture::lookup(dir, "negative");
	KTEST_EXPECT_EQ(simple_empty(dir), 1);	// a negative child does not count
	dput(negative);

	// Moving a directory moves its ".." link; replacing a name unlinks the old object.
	dentry *moved = ramfs_mount_fixture::lookup(dir, "moved");
	dentry *sub = ramfs_mount_fixture::create(m.root, "sub", S_IFDIR | 0755);
	// Two of the root's own, plus one for the ".." of each of "dir" and "sub".
	KTEST_EXPECT_EQ(root->nlink, 4u);
	// simple_rename only adjusts links and times and does not move the entries: "sub" stays in the
	// root's list and "moved" stays negative.
	KTEST_EXPECT_EQ(simple_rename(root, sub, dir->inode, moved), 0);
	KTEST_EXPECT_EQ(root->nlink, 3u);
	KTEST_EXPECT_EQ(dir->inode->nlink, 3u);
	dput(moved);
	dentry *target = ramfs_mount_fixture::lookup(m.root, "other");
	dentry *source = ramfs_mount_fixture::create(m.root, "source");
	// Remembered before the rename. The reference held through target keeps this inode alive for
	// the link check that follows.
	inode *replaced = target->inode;
	KTEST_EXPECT_EQ(simple_rename(root, source, root, target), 0);
	KTEST_EXPECT_EQ(replaced->nlink, 0u);
	dput(target);	// the replaced file goes with its last name
	// What is left beyond the baseline is "dir", "sub" and "source".
	KTEST_EXPECT_EQ(inodes_existing(), inodes + 3);
	dput(source);
	dput(sub);

	// Still found under its old name, since calling simple_rename directly left the entry where it
	// was.
	remove_file(m.root, "source");
	KTEST_EXPECT_EQ(inodes_existing(), inodes + 2);
	dput(dir);
}

KTEST(libfs, buffer_copies_honour_position_and_size)
{
	static const char source[] = "0123456789";
	const struct {
		s64 pos;
		size_t count;
		ssize_t result;
		s64 new_pos;
	} cases[] = {
		{0, 4, 4, 4}, {8, 10, 2, 10}, {10, 4, 0, 10}, {3, 0, 0, 3}, {-1, 4, -EINVAL, -1},
	};
	// Both readers run from the same start position. The rows cover a plain copy, one cut short at
	// the end, a start exactly at the end, a count of zero and a negative position, which must
	// stay unchanged.
	for (const auto &c : cases) {
		char out[16] = {};
		s64 pos = c.pos;
		KTEST_EXPECT_EQ(simple_read_from_buffer(user_buffer(out), c.count, &pos, source, 10),
				c.result);
		KTEST_EXPECT_EQ(pos, c.new_pos);
		if (c.result > 0)
			KTEST_EXPECT(!memcmp(out, source + c.pos, size_t(c.result)));
		pos = c.pos;
		KTEST_EXPECT_EQ(memory_read_from_buffer(out, c.count, &pos, source, 10),
				c.count || c.result < 0 ? c.result : 0);
	}
	char dest[6] = "-----";
	s64 pos = 3;
	// Five bytes are available and the position is 3, so two of the four requested bytes fit. The
	// terminator in the sixth byte lies outside the stated size and survives.
	KTEST_EXPECT_EQ(simple_write_to_buffer(dest, 5, &pos, user_buffer(source), 4), 2);
	KTEST_EXPECT_STREQ(dest, "---01");
}

namespace {

u64 attr_value = 41;
// Counts the calls, so the test can tell a formatted value being reused from one being fetched
// again.
int attr_gets;

int
attr_get(void *, u64 *value)
{
	attr_gets++;
	*value = attr_value;
	return 0;
}

int
attr_set(void *, u64 value)
{
	attr_value = value;
	return 0;
}

} // namespace

KTEST(libfs, attribute_files_format_on_first_read_and_parse_23_bytes)
{
	inode node{};
	file f{};
	KTEST_EXPECT_EQ(simple_attr_open(&node, &f, attr_get, attr_set, "%llu\n"), 0);
	char out[32] = {};
	s64 pos = 0;
	KTEST_EXPECT_EQ(simple_attr_read(&f, user_buffer(out), sizeof(out), &pos), 3);
	KTEST_EXPECT_STREQ(out, "41\n");
	// The position is now 3, the length of the text already formatted, so the read returns 0
	// without calling attr_get.
	KTEST_EXPECT_EQ(simple_attr_read(&f, user_buffer(out), sizeof(out), &pos), 0);
	KTEST_EXPECT_EQ(attr_gets, 1);	// the end of the value needs no second get

	static const char input[] = "0x10 and then 23 bytes are ignored";
	// All 30 bytes are reported as written although 23 are kept, and parsing ends at the space
	// after "0x10". The position left at 3 by the reads plays no part.
	KTEST_EXPECT_EQ(simple_attr_write(&f, user_buffer(input), 30, &pos), 30);
	KTEST_EXPECT_EQ(attr_value, 16u);
	(void)simple_attr_release(&node, &f);

	file read_only{};
	KTEST_EXPECT_EQ(simple_attr_open(&node, &read_only, attr_get, nullptr, "%llu"), 0);
	KTEST_EXPECT_EQ(simple_attr_write(&read_only, user_buffer(input), 2, &pos), -EACCES);
	(void)simple_attr_release(&node, &read_only);
}

KTEST(libfs, transaction_files_take_one_request_per_open)
{
	file f{};
	static char request[SIMPLE_TRANSACTION_LIMIT] = "ping";
	// One byte over the largest request. The size is checked before anything is attached to the
	// file, so the same open can still take the request that follows.
	KTEST_EXPECT_EQ(simple_transaction_get(&f, user_buffer(static_cast<const char *>(request)),
					       SIMPLE_TRANSACTION_LIMIT),
			ERR_PTR<char>(-EFBIG));
	char *data = simple_transaction_get(&f, user_buffer(static_cast<const char *>(request)), 4);
	KTEST_EXPECT(!IS_ERR(data));
	KTEST_EXPECT(!memcmp(data, "ping", 4));
	KTEST_EXPECT_EQ(simple_transaction_get(&f, user_buffer(static_cast<const char *>(request)), 4),
			ERR_PTR<char>(-EBUSY));
	// The answer overwrites the request in the same page, and it becomes readable only when
	// simple_transaction_set records its length.
	memcpy(data, "pong!", 5);
	simple_transaction_set(&f, 5);
	char out[8] = {};
	s64 pos = 0;
	KTEST_EXPECT_EQ(simple_transaction_read(&f, user_buffer(out), sizeof(out), &pos), 5);
	KTEST_EXPECT_STREQ(out, "pong!");
	(void)simple_transaction_release(nullptr, &f);
}

namespace {

const file_operations table_fops = {};
// Indexes 0, 1 and 3 have null names and make no file, so "two" and "four" get inode numbers equal
// to their index. Leaving index 1 unused avoids the root's number.
const simple_file_entry table_files[] = {
	{nullptr, nullptr, 0}, {nullptr, nullptr, 0}, {"two", &table_fops, 0444},
	{nullptr, nullptr, 0}, {"four", &table_fops, 0600}, {"", nullptr, 0},
};

int
table_fill(superblock *sb, void *, int)
{
	return simple_fill_super(sb, 0x7ab1e, table_files);
}

dentry *
table_mount(fs_type *type, int flags, const char *, void *data)
{
	return mount_nodev(type, flags, data, table_fill);
}

// kill_litter_super fits here because simple_fill_super leaves one pinning reference on each
// file's entry.
fs_type table_type = {.name = "libfs_table", .fs_flags = 0, .mount = table_mount,
		      .kill_sb = kill_litter_super, .owner = nullptr, .next = nullptr,
		      .supers = {}};

} // namespace

KTEST(libfs, fill_super_makes_the_table_files_with_their_index_as_number)
{
	// Compared again after the superblock is gone, which shows that no entry of the tree was left
	// behind.
	long dentries = dentries_existing();
	dentry *root = fs_type_mount_root(&table_type, 0, "libfs_table", nullptr);
	KTEST_ASSERT(!IS_ERR(root));
	KTEST_EXPECT_EQ(root->sb->magic, 0x7ab1eu);
	KTEST_EXPECT_EQ(root->inode->ino, 1u);
	const struct {
		const char *name;
		u32 ino;
		u16 mode;
	} files[] = {{"two", 2, S_IFREG | 0444}, {"four", 4, S_IFREG | 0600}};
	for (const auto &f : files) {
		// d_lookup finds entries by hash and name together, so the hash has to be computed the
		// same way as for the cached name.
		hashed_name q = {full_name_hash(f.name, u32(strlen(f.name))), u32(strlen(f.name)),
				 f.name};
		dentry *d = d_lookup(root, &q);
		KTEST_EXPECT(d && d->inode);
		if (!d || !d->inode)
			continue;
		KTEST_EXPECT_EQ(d->inode->ino, f.ino);
		KTEST_EXPECT_EQ(d->inode->i_mode, f.mode);
		KTEST_EXPECT_EQ(d->inode->fops, &table_fops);
		dput(d);
	}
	// Read out first, because root must not be used once its reference has been dropped.
	superblock *sb = root->sb;
	dput(root);
	deactivate_super(sb);
	KTEST_EXPECT_EQ(dentries_existing(), dentries);
}

KTEST(libfs, anonymous_inodes_are_private_typeless_and_numbered_apart)
{
	KTEST_ASSERT(anon_inode_inode);
	KTEST_EXPECT(anon_inode_root);
	superblock *sb = anon_inode_root->sb;
	KTEST_EXPECT_EQ(sb->magic, 0x09041934u);
	KTEST_EXPECT(sb->flags & SB_NOUSER);
	KTEST_EXPECT_STREQ(anon_inode_root->d_name.name, "anon_inode:");
	KTEST_EXPECT_EQ(anon_inode_inode->i_mode, 0600);
	KTEST_EXPECT(anon_inode_inode->flags & inode_flag::private_);

	inode *node = alloc_anon_inode(sb);
	KTEST_EXPECT(!IS_ERR(node));
	KTEST_EXPECT(node->ino != anon_inode_inode->ino);
	KTEST_EXPECT_EQ(node->state, inode_state::dirty_all);
	// A null page will do, as the operation ignores its argument and returns 0.
	KTEST_EXPECT_EQ(node->mapping->a_ops->set_page_dirty(nullptr), 0);
	iput(node);

	hashed_name name = {0, 9, "[eventfd]"};
	dentry *d = d_alloc_pseudo(sb, &name);
	char buffer[32];
	// The entry was given no operations here; it has them from the superblock's default, which
	// mount_pseudo set.
	char *text = d->ops->dname(d, buffer, sizeof(buffer));
	KTEST_EXPECT_STREQ(text, "anon_inode:[eventfd]");
	// The full text needs 21 bytes with its terminator, so a length of 8 has to fail and not
	// return a shortened name.
	KTEST_EXPECT_EQ(d->ops->dname(d, buffer, 8), ERR_PTR<char>(-ENAMETOOLONG));
	dput(d);
}

namespace {

inode *handle_target;

// Hands back an inode with a reference of its own, which d_obtain_alias takes over, or null when
// number or generation does not match.
inode *
handle_getter(superblock *, u64 ino, u32 generation)
{
	if (!handle_target || ino != handle_target->ino || generation != 7)
		return nullptr;
	ihold(handle_target);
	return handle_target;
}

} // namespace

KTEST(libfs, file_handles_decode_to_the_alias_or_stale)
{
	ramfs_mount_fixture m;
	if (!m.sb)
		return;
	dentry *file = ramfs_mount_fixture::create(m.root, "f");
	handle_target = file->inode;
	// Laid out as the decoders read it: the object's number and generation, then the parent's.
	const u32 handle[] = {file->inode->ino, 7, m.root->inode->ino, 7};
	const struct {
		int words;
		int type;
		bool parent;
		dentry *result;
	} cases[] = {
		{1, 1, false, nullptr},
		{2, 1, false, file},
		{2, 3, false, ERR_PTR<dentry>(-ESTALE)},	// a type this decoder does not know
		{2, 2, true, nullptr},				// too short for a parent
		{3, 1, true, ERR_PTR<dentry>(-ESTALE)},		// a type 1 handle has no parent
	};
	for (const auto &c : cases) {
		// Null means the handle is too short to decode, while -ESTALE means it was long enough but
		// led to no inode. Only a real entry carries a reference that must be dropped.
		dentry *d = c.parent ? generic_fh_to_parent(m.sb, handle, c.words, c.type, handle_getter)
				     : generic_fh_to_dentry(m.sb, handle, c.words, c.type, handle_getter);
		KTEST_EXPECT_EQ(d, c.result);
		if (!IS_ERR_OR_NULL(d))
			dput(d);
	}
	// Cleared before the file's reference goes, so the getter is not left with a pointer to an
	// inode that may be freed.
	handle_target = nullptr;
	dput(file);

	const struct {
		unsigned bits;
		u64 blocks;
		// Zero blocks pass, and sizes of 8 and 13 bits lie just outside the accepted range. 2^32
		// blocks of 512 bytes end on page 2^29 - 1 and fit; the last two rows both put the final
		// block on page 2^32, the first one out of reach.
		int result;
	} sizes[] = {{12, 0, 0}, {8, 1, -EINVAL}, {13, 1, -EINVAL}, {9, 1ull << 32, 0},
		     {12, (1ull << 32) + 1, -EFBIG}, {9, (1ull << 35) + 1, -EFBIG}};
	for (const auto &c : sizes)
		KTEST_EXPECT_EQ(generic_check_addressable(c.bits, c.blocks), c.result);
}

} // namespace kernel
