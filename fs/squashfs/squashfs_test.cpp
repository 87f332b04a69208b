// Squashfs on the real road: images made by the host's mksquashfs are put on a read-only
// flash device, reached through its mtdblock disk and a device node, and mounted as
// "squashfs".
// Every entry must match the host's manifest; damaged copies must fail the mount with their
// message, or fail the reads they touch, and never bring the kernel down.
#include <kernel/file/readdir.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs_stats.h>
#include <kernel/fs/statfs.h>
#include <kernel/ktest.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/page.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/kthread.h>
#include <lib/digest/crc32.h>
#include <lib/text/sscanf.h>
#include <lib/text/vsprintf.h>

#include "squashfs_test_fixture.h"

namespace kernel {

namespace {

// The names of /many, each followed by four digits.
constexpr const char *MANY_PREFIX =
	"/many/entry-with-a-name-long-enough-that-two-hundred-of-them-fill-more-than-two-metadata-blocks-";

struct manifest_entry {
	char kind;
	u32 mode, uid, gid, nlink;
	u64 size;
	u32 crc;
	char extra[320];
	char path[128];
};

// Calls f on every line of the manifest; false when a line does not parse.
template <typename F>
bool
manifest_walk(const fixture_image &list, F f)
{
	const char *p = reinterpret_cast<const char *>(list.start);
	const char *end = reinterpret_cast<const char *>(list.end);
	static char line[512];
	static manifest_entry e;
	while (p < end) {
		size_t n = 0;
		while (p + n < end && p[n] != '\n')
			n++;
		if (n >= sizeof line)
			return false;
		memcpy(line, p, n);
		line[n] = '\0';
		p += n + 1;
		if (!n)
			continue;
		unsigned long long size;
		if (sscanf(line, "%c %o %u %u %u %llu %x %319s %127s", &e.kind, &e.mode, &e.uid, &e.gid,
			   &e.nlink, &size, &e.crc, e.extra, e.path) != 9)
			return false;
		e.size = size;
		f(e);
	}
	return true;
}

u16
type_bits(char kind)
{
	switch (kind) {
	case 'd': return S_IFDIR;
	case 'f': return S_IFREG;
	case 'l': return S_IFLNK;
	case 'c': return S_IFCHR;
	case 'b': return S_IFBLK;
	case 'p': return S_IFIFO;
	case 's': return S_IFSOCK;
	}
	return 0;
}

// The zlib CRC of a whole regular file read through the page cache, or an error.
s64
file_crc(image_mount &im, const char *name, u64 size)
{
	constexpr size_t CHUNK = 8192;
	auto *buf = static_cast<u8 *>(kmalloc(CHUNK, GFP_KERNEL));	// readers run at once
	if (!buf)
		return -ENOMEM;
	u32 crc = 0xffffffff;
	u64 done = 0;
	s64 result = 0;
	while (done < size) {
		ssize_t n = im.read(name, s64(done), buf, CHUNK);
		if (n <= 0) {
			result = n < 0 ? n : -EFBIG;
			break;
		}
		crc = crc32_le(crc, buf, size_t(n));
		done += u64(n);
	}
	kfree(buf);
	if (result)
		return result;
	return done == size ? s64(crc ^ 0xffffffff) : -EFBIG;
}

struct listing {
	dir_context ctx;
	int emitted;
	int budget;		// entries to take before refusing one
	u64 last_pos;
	int dots;
	int max_index;
	u8 seen[200];
};

int
listing_actor(dir_context *ctx, const char *name, int len, s64, u64, unsigned)
{
	listing *l = container_of(ctx, listing, ctx);
	if (l->budget-- <= 0)
		return 1;
	l->emitted++;
	if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.')) {
		l->dots++;
		return 0;
	}
	// "entry-with-a-name-...-NNNN"
	if (len > 4) {
		int index = 0;
		for (int i = len - 4; i < len; i++)
			index = index * 10 + (name[i] - '0');
		if (index >= 0 && index < 200)
			l->seen[index]++;
	}
	return 0;
}

// Lists the directory in calls of `batch` entries from the positions the previous call
// left: the entries emitted.
int
directory_list(image_mount &im, const char *name, int batch, listing *l)
{
	*l = {};
	l->ctx.actor = listing_actor;
	file *f = file_open_root(im.m->root, im.m, name[0] == '/' ? name + 1 : name,
				 O_RDONLY | O_DIRECTORY, 0);
	if (IS_ERR(f))
		return int(PTR_ERR(f));
	for (int rounds = 0; rounds < 1000; rounds++) {
		int before = l->emitted;
		l->budget = batch;
		l->ctx.pos = f->pos;
		if (iterate_dir(f, &l->ctx))
			break;
		f->pos = l->ctx.pos;
		if (l->emitted == before)
			break;
	}
	fput(f);
	fput_deferred_flush();
	return l->emitted;
}

// The first bytes of a symbolic link's target, read through its page cache.
bool
link_target_is(inode *node, const char *target)
{
	page *pg = read_cache_page_gfp(node->mapping, 0, GFP_KERNEL);
	if (IS_ERR(pg))
		return false;
	bool same = page_flag_test(pg, PG_uptodate) &&
		    !memcmp(page_address(pg), target, strlen(target)) &&
		    static_cast<const char *>(page_address(pg))[strlen(target)] == '\0';
	put_page(pg);
	return same;
}

struct manifest_result {
	int entries, mismatches, lookup_einval;
};

// Checks every manifest entry against the mount: type, permissions, owner, links, size,
// contents, link targets and device numbers.
manifest_result
manifest_check(ktest_result *ktest_self, image_mount &im, const fixture_image &list,
	       bool report)
{
	manifest_result r = {};
	bool parsed = manifest_walk(list, [&](const manifest_entry &e) {
		r.entries++;
		path p;
		int err = im.lookup(e.path, &p);
		if (err) {
			if (err == -EINVAL)
				r.lookup_einval++;
			else
				r.mismatches++;
			if (report)
				ktest_fail(ktest_self, __FILE__, __LINE__, "%s: lookup %d", e.path, err);
			return;
		}
		inode *node = p.dentry->inode;
		bool ok = (node->i_mode & S_IFMT) == type_bits(e.kind) &&
			  (node->i_mode & 07777) == e.mode && node->uid == e.uid && node->gid == e.gid;
		if (e.kind == 'f') {
			ok = ok && node->nlink == e.nlink && u64(node->size) == e.size;
			s64 crc = file_crc(im, e.path, e.size);
			// Keep the memory the walk holds small.
			(void)invalidate_mapping_pages(node->mapping, 0, ~0ul);
			ok = ok && crc == s64(e.crc);
		} else if (e.kind == 'l') {
			ok = ok && u64(node->size) == e.size && link_target_is(node, e.extra);
		} else if (e.kind == 'c' || e.kind == 'b') {
			unsigned major = 0, minor = 0;
			(void)sscanf(e.extra, "%u:%u", &major, &minor);
			ok = ok && node->rdev == MKDEV(major, minor);
		} else if (e.kind == 'd') {
			listing l;
			ok = ok && directory_list(im, e.path, 1000, &l) == int(e.size) + 2 && l.dots == 2;
		}
		if (!ok) {
			r.mismatches++;
			if (report)
				ktest_fail(ktest_self, __FILE__, __LINE__, "%s differs from the host's view",
					   e.path);
		}
		path_put(&p);
	});
	KTEST_EXPECT(parsed);
	return r;
}

} // namespace

KTEST(squashfs, every_entry_matches_the_hosts_view_of_the_image)
{
	image_mount im(full_image);
	KTEST_EXPECT_EQ(im.mount(), 0);
	if (!im.m)
		return;
	manifest_result r = manifest_check(ktest_self, im, full_list, true);
	KTEST_EXPECT(r.entries > 200);
	KTEST_EXPECT_EQ(r.mismatches + r.lookup_einval, 0);

	// Hard links are one inode.
	path a, b;
	KTEST_EXPECT_EQ(im.lookup("/hard_a", &a), 0);
	KTEST_EXPECT_EQ(im.lookup("/links/hard_b", &b), 0);
	KTEST_EXPECT(a.dentry->inode == b.dentry->inode);
	path_put(&a);
	path_put(&b);
}

KTEST(squashfs, extended_attributes_are_ignored_but_their_files_read)
{
	image_mount im(small_image);
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(im.mount(), 0);
	if (!im.m)
		return;
	KTEST_EXPECT(ktest_logged_since(mark, "Xattrs in filesystem, these will be ignored"));
	KTEST_EXPECT(ktest_logged_since(mark, "unable to read xattr id index table"));
	manifest_result r = manifest_check(ktest_self, im, small_list, true);
	KTEST_EXPECT_EQ(r.mismatches + r.lookup_einval, 0);
}

namespace {

// One reader thread: the CRC of its file, compared with the manifest's.
struct concurrent_reader {
	image_mount *im;
	char path[128];
	u64 size;
	u32 crc;
	bool right;
	completion done;
};

int
concurrent_reader_run(void *data)
{
	auto *r = static_cast<concurrent_reader *>(data);
	r->right = file_crc(*r->im, r->path, r->size) == s64(r->crc);
	complete(&r->done);
	return 0;
}

} // namespace

KTEST(squashfs, concurrent_readers_share_the_caches_and_each_reads_its_own_bytes)
{
	image_mount im(full_image);
	KTEST_EXPECT_EQ(im.mount(), 0);
	if (!im.m)
		return;
	// Every regular file outside /many, and a spread of names inside it: they start on the
	// same metadata blocks, so readers find slots being filled and wait for them.
	static concurrent_reader readers[12];
	int count = 0, seen_many = 0;
	(void)manifest_walk(full_list, [&](const manifest_entry &e) {
		if (e.kind != 'f' || count == 12)
			return;
		bool in_many = !strncmp(e.path, "/many/", 6);
		if (in_many && seen_many++ % 40)
			return;
		concurrent_reader *r = &readers[count++];
		*r = {};
		r->im = &im;
		strlcpy(r->path, e.path, sizeof r->path);
		r->size = e.size;
		r->crc = e.crc;
		init_completion(&r->done);
	});
	KTEST_EXPECT(count >= 8);
	// Reads that go to the flash sleep, so that the others run meanwhile.
	im.device_cache_drop();
	for (int i = 0; i < count; i++)
		KTEST_EXPECT(!IS_ERR(kthread_run(concurrent_reader_run, &readers[i], "ktest-sqfs-read")));
	for (int i = 0; i < count; i++) {
		wait_for_completion(&readers[i].done);
		if (!readers[i].right)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s read wrong", readers[i].path);
	}
}

KTEST(squashfs, the_options_block_admits_only_dictionary_sizes_an_encoder_writes)
{
	// The small image records a 65536-byte dictionary in the metadata block after the super
	// block: a length word of 0x8008 (8 bytes stored raw), the size, the flags.
	static const struct {
		u16 length_word;
		u32 dictionary;
		int error;
	} cases[] = {
		{0x8008, 65536, 0},
		{0x8008, 196608, 0},	// 2^16 + 2^17
		{0x8008, 100000, -EIO},
		{0x8008, 0, -EIO},
		{0x8004, 65536, -EIO},	// too short for a dictionary size and flags
	};
	for (const auto &c : cases) {
		image_mount im(small_image);
		KTEST_ASSERT(im.ram != nullptr);
		u8 *opts = im.ram + sizeof(squashfs_super_block);
		KTEST_EXPECT_EQ(opts[0] | opts[1] << 8, 0x8008);
		memcpy(opts, &c.length_word, 2);
		memcpy(opts + 2, &c.dictionary, 4);
		int err = im.mount();
		if (err != c.error)
			ktest_fail(ktest_self, __FILE__, __LINE__, "dictionary %u, length word %#x: %d",
				   c.dictionary, c.length_word, err);
	}
}

KTEST(squashfs, a_listing_resumed_in_small_batches_emits_every_entry_once)
{
	image_mount im(full_image);
	KTEST_EXPECT_EQ(im.mount(), 0);
	if (!im.m)
		return;
	static const int batches[] = {1, 7, 64};
	for (int batch : batches) {
		listing l;
		KTEST_EXPECT_EQ(directory_list(im, "/many", batch, &l), 202);
		KTEST_EXPECT_EQ(l.dots, 2);
		int once = 0;
		for (u8 seen : l.seen)
			once += seen == 1;
		KTEST_EXPECT_EQ(once, 200);
	}
	// Names that sort before, between and after the entries are absent, not errors.
	static char name[160];
	static const char *const absent[] = {"a", "0099x", "zz"};
	for (const char *suffix : absent) {
		path p;
		snprintf(name, sizeof name, "%s%s", suffix[0] == '0' ? MANY_PREFIX : "/many/", suffix);
		KTEST_EXPECT_EQ(im.lookup(name, &p), -ENOENT);
	}
	path p;
	snprintf(name, sizeof name, "%s0199", MANY_PREFIX);
	KTEST_EXPECT_EQ(im.lookup(name, &p), 0);
	path_put(&p);
}

KTEST(squashfs, far_blocks_of_a_long_file_read_through_the_block_list_index)
{
	image_mount im(long_image);
	KTEST_EXPECT_EQ(im.mount(), 0);
	if (!im.m)
		return;
	static u8 buf[4096];
	// Blocks past the first index step, one before it, the last one again, and the tail.
	static const u32 blocks[] = {2099, 2050, 1, 2048, 2099, 2100};
	for (u32 block : blocks) {
		size_t want = block == 2100 ? 100 : 4096;
		ssize_t n = im.read("long", s64(block) * 4096, buf, sizeof buf);
		KTEST_EXPECT_EQ(n, ssize_t(want));
		int wrong = 0;
		for (size_t i = 0; i < want; i++)
			wrong += buf[i] != u8((block * 31 + (i & 0xff)) & 0xff);
		KTEST_EXPECT_EQ(wrong, 0);
	}
	KTEST_EXPECT_EQ(im.read("long", s64(2101) * 4096, buf, sizeof buf), 0);
}

namespace {

enum class patch_at { super, root_block };

struct damage {
	const char *what;
	patch_at where;
	u32 offset;		// into the super block, or the metadata block of the root inode
	u32 width;		// bytes of value written (little-endian)
	u64 value;
	int error;		// of the mount
	const char *needle;	// the line naming the reason, which every refusal prints
};

constexpr u64 DEVICE_SIZE = ~u64(0) - 1;	// stands for the device's size
constexpr u64 DEVICE_SIZE_PLUS_1 = ~u64(0) - 2;
constexpr u64 DIRECTORY_TABLE_BLOCK = ~u64(0) - 3;	// a root reference to the directories

const damage damages[] = {
	{"bad magic", patch_at::super, 0, 4, 0x12345678, -EINVAL,
	 "Can't find a SQUASHFS superblock on mtdblock"},
	{"version 3.1", patch_at::super, 28, 4, 0x00010003, -EINVAL,
	 "Major/Minor mismatch, older Squashfs 3.1 filesystems are unsupported"},
	{"version 4.1", patch_at::super, 28, 4, 0x00010004, -EINVAL,
	 "Major/Minor mismatch, trying to mount newer 4.1 filesystem"},
	{"version 5.0", patch_at::super, 28, 4, 0x00000005, -EINVAL, "Please update your kernel"},
	{"zlib", patch_at::super, 20, 2, 1, -EINVAL,
	 "Filesystem uses \"zlib\" compression. This is not supported"},
	{"compressor 7", patch_at::super, 20, 2, 7, -EINVAL, "uses \"unknown\" compression"},
	{"block size 2048", patch_at::super, 12, 4, 2048, -EINVAL,
	 "Page size > filesystem block size (2048).  This is currently not supported!"},
	{"block size 4096", patch_at::super, 12, 4, 4096, -EINVAL,
	 "block size 4096 does not match block log 17"},
	{"block size 2 MiB", patch_at::super, 12, 4, 2u << 20, -EINVAL,
	 "block size 2097152 is above the largest, 1048576"},
	{"block log 16", patch_at::super, 22, 2, 16, -EINVAL,
	 "block size 131072 does not match block log 16"},
	{"bytes used beyond the device", patch_at::super, 40, 8, DEVICE_SIZE_PLUS_1, -EINVAL,
	 "bytes used 1048577 do not fit the device's 1048576 bytes"},
	{"bytes used negative", patch_at::super, 40, 8, u64(-5), -EINVAL,
	 "bytes used -5 do not fit the device's"},
	{"root offset 8193", patch_at::super, 32, 2, 8193, -EINVAL,
	 "points past its metadata block"},
	{"root block in the directory table", patch_at::super, 32, 8, DIRECTORY_TABLE_BLOCK, -EINVAL,
	 "lies outside the inode table"},
	{"id index at 0", patch_at::super, 48, 8, 0, -EINVAL, "unable to read id index table"},
	{"id index past the end", patch_at::super, 48, 8, DEVICE_SIZE, -EINVAL,
	 "unable to read id index table"},
	{"id count 0", patch_at::super, 26, 2, 0, -EINVAL, "unable to read id index table"},
	{"export index wrapping", patch_at::super, 88, 8, ~u64(0) - 4, -EINVAL,
	 "unable to read inode lookup table"},
	{"fragment index at 0", patch_at::super, 80, 8, 0, -EINVAL,
	 "unable to read fragment index table"},
	{"directory table past the tables", patch_at::super, 72, 8, DEVICE_SIZE, -EINVAL,
	 "passes the table after it"},
	{"directory table before the inodes", patch_at::super, 72, 8, 96, -EINVAL,
	 "does not come before the directory table at 96"},
	{"inode table after the directories", patch_at::super, 64, 8, DEVICE_SIZE - 100, -EINVAL,
	 "does not come before the directory table"},
	{"inode table past the end", patch_at::super, 64, 8, DEVICE_SIZE_PLUS_1, -EINVAL,
	 "inode table at 1048577 does not come before"},
	{"metadata length 32768", patch_at::root_block, 0, 2, 0, -EIO,
	 "squashfs_read_data failed to read block"},
	{"metadata beyond the image", patch_at::root_block, 0, 2, 0x8000 | 0x1fff, -EIO,
	 "squashfs_read_data failed to read block"},
	{"corrupt xz stream", patch_at::root_block, 20, 1, 0x5a, -EIO,
	 "xz decompression failed, data probably corrupt"},
	{"compressor options unreadable", patch_at::super, 24, 2, 0x400, -EIO,
	 "squashfs_read_data failed to read block 0x60"},
};

void
damage_apply(image_mount &im, const damage &d)
{
	squashfs_super_block *sblk = im.super();
	u64 value = d.value == DEVICE_SIZE ? im.device_size
		  : d.value == DEVICE_SIZE_PLUS_1 ? im.device_size + 1
		  : d.value == DIRECTORY_TABLE_BLOCK
			  ? (sblk->directory_table_start - sblk->inode_table_start) << 16
			  : d.value;
	u8 *at = d.where == patch_at::super
			 ? im.ram + d.offset
			 : im.ram + sblk->inode_table_start + squashfs_ref_block(sblk->root_inode) + d.offset;
	if (d.where == patch_at::super && d.offset == 24)
		value |= sblk->flags;
	for (u32 i = 0; i < d.width; i++)
		at[i] = u8(value >> (8 * i));
}

} // namespace

KTEST(squashfs, damaged_super_blocks_and_tables_fail_the_mount_with_their_message)
{
	for (const damage &d : damages) {
		image_mount im(full_image);
		damage_apply(im, d);
		u32 mark = ktest_log_mark();
		int err = im.mount();
		if (err != d.error)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: mount %d, not %d", d.what, err,
				   d.error);
		if (!ktest_logged_since(mark, d.needle))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no \"%s\"", d.what, d.needle);
	}
}

KTEST(squashfs, a_root_inode_of_unknown_type_or_owner_fails_the_mount)
{
	// The small image keeps its inodes uncompressed, so the root inode can be patched in
	// place: past its metadata block's 2-byte length word, at the reference's offset.
	static const struct {
		u32 field;	// offset in the inode header
		u16 value;
		const char *needle;
	} cases[] = {
		{0, 15, "Unknown inode type 15 in squashfs_iget!"},
		{0, 0, "Unknown inode type 0 in squashfs_iget!"},
		{4, 200, "Unable to read inode 0x"},	// uid index beyond the id count
		{6, 0xffff, "Unable to read inode 0x"},	// gid index
	};
	for (const auto &c : cases) {
		image_mount im(small_image);
		KTEST_ASSERT(im.ram != nullptr);
		const squashfs_super_block *sblk = im.super();
		u8 *block = im.ram + sblk->inode_table_start + squashfs_ref_block(sblk->root_inode);
		KTEST_EXPECT(block[1] & 0x80);	// stored uncompressed
		memcpy(block + 2 + squashfs_ref_offset(sblk->root_inode) + c.field, &c.value, 2);
		u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(im.mount(), -EINVAL);
		if (!ktest_logged_since(mark, c.needle))
			ktest_fail(ktest_self, __FILE__, __LINE__, "no \"%s\"", c.needle);
	}
}

namespace {

// The small image's root inode, in place: its inode table and directories are stored
// uncompressed, past each metadata block's 2-byte length word.
squashfs_dir_inode *
small_root_inode(image_mount &im)
{
	const squashfs_super_block *sblk = im.super();
	u8 *block = im.ram + sblk->inode_table_start + squashfs_ref_block(sblk->root_inode);
	return reinterpret_cast<squashfs_dir_inode *>(block + 2 + squashfs_ref_offset(sblk->root_inode));
}

int
listing_take(listing *l, file *f)
{
	l->budget = 1000;
	l->ctx.pos = f->pos;
	return iterate_dir(f, &l->ctx);
}

} // namespace

KTEST(squashfs, a_symlink_root_of_impossible_size_fails_the_mount_with_eio)
{
	// Once a target passed its page, the link read the next inodes as its last bytes.
	static const u32 sizes[] = {65536, 0xfffffff0, 4096};
	for (u32 size : sizes) {
		image_mount im(small_image);
		KTEST_ASSERT(im.ram != nullptr);
		auto *root = reinterpret_cast<squashfs_symlink_inode *>(small_root_inode(im));
		root->base.inode_type = SQUASHFS_SYMLINK_TYPE;
		root->symlink_size = size;
		u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(im.mount(), -EIO);
		char needle[64];
		(void)snprintf(needle, sizeof needle, "has an impossible target size %u", size);
		if (!ktest_logged_since(mark, needle))
			ktest_fail(ktest_self, __FILE__, __LINE__, "no \"%s\"", needle);
	}
}

KTEST(squashfs, a_directory_entry_of_unknown_type_fails_the_listing_with_eio)
{
	image_mount im(small_image);
	KTEST_ASSERT(im.ram != nullptr);
	const squashfs_super_block *sblk = im.super();
	const squashfs_dir_inode *root = small_root_inode(im);
	u8 *dir_block = im.ram + sblk->directory_table_start + root->start_block;
	KTEST_EXPECT(dir_block[1] & 0x80);	// stored uncompressed
	// The listing's first run header, then its first entry: "big.bin".
	auto *first = reinterpret_cast<squashfs_dir_entry *>(dir_block + 2 + root->offset +
							      sizeof(squashfs_dir_run_header));
	first->type = 9;
	KTEST_EXPECT_EQ(im.mount(), 0);
	if (!im.m)
		return;
	file *f = file_open_root(im.m->root, im.m, "", O_RDONLY | O_DIRECTORY, 0);
	KTEST_ASSERT(!IS_ERR(f));
	listing l = {};
	l.ctx.actor = listing_actor;
	u32 mark = ktest_log_mark();
	// The dots come first; the damaged entry ends the listing with the error.
	KTEST_EXPECT_EQ(listing_take(&l, f), -EIO);
	KTEST_EXPECT_EQ(l.emitted, 2);
	KTEST_EXPECT(ktest_logged_since(mark, "directory entry \"big.bin\" has unknown type 9"));
	KTEST_EXPECT_EQ(listing_take(&l, f), -EIO);
	KTEST_EXPECT_EQ(l.emitted, 2);
	fput(f);
	fput_deferred_flush();
	// The other directories list in full.
	listing links;
	KTEST_EXPECT_EQ(directory_list(im, "/links", 1000, &links), 5);
}

KTEST(squashfs, a_silent_mount_of_a_foreign_image_prints_nothing)
{
	image_mount im(full_image);
	im.ram[0] = 'x';
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(im.mount(SB_SILENT), -EINVAL);
	KTEST_EXPECT(!ktest_logged_since(mark, "SQUASHFS"));
}

KTEST(squashfs, bytes_used_equal_to_the_device_size_mounts)
{
	image_mount im(full_image);
	im.super()->bytes_used = s64(im.device_size);
	KTEST_EXPECT_EQ(im.mount(), 0);
}

KTEST(squashfs, indexes_beyond_their_tables_counts_fail_the_reads_not_the_kernel)
{
	{
		// Without fragments, every file with a tail names a fragment that does not exist.
		image_mount im(full_image);
		im.super()->fragment_count = 0;
		KTEST_EXPECT_EQ(im.mount(), 0);
		if (im.m) {
			path p;
			KTEST_EXPECT_EQ(im.lookup("/hello.txt", &p), -EINVAL);
			KTEST_EXPECT_EQ(im.lookup("/links/absolute", &p), 0);
			path_put(&p);
		}
	}
	{
		// With one id, entries owned through the others cannot be read; the rest keep
		// their owners.
		image_mount im(full_image);
		im.super()->id_count = 1;
		int err = im.mount();
		KTEST_EXPECT(err == 0 || err == -EINVAL);
		if (im.m) {
			manifest_result r = manifest_check(ktest_self, im, full_list, false);
			KTEST_EXPECT(r.lookup_einval > 0);
			KTEST_EXPECT_EQ(r.mismatches, 0);
		}
	}
	{
		// File handles: inode numbers run from 1 to the inode count.
		image_mount im(full_image);
		im.super()->inode_count = 10;
		KTEST_EXPECT_EQ(im.mount(), 0);
		if (im.m) {
			const u32 beyond[2] = {11, 0}, first[2] = {1, 0}, none[2] = {0, 0};
			KTEST_EXPECT_EQ(PTR_ERR(squashfs_export_fh_dentry(im.sb(), beyond, 2, 1)), -ENOENT);
			KTEST_EXPECT_EQ(PTR_ERR(squashfs_export_fh_dentry(im.sb(), none, 2, 1)), -ENOENT);
			KTEST_EXPECT(squashfs_export_fh_dentry(im.sb(), first, 1, 1) == nullptr);
			dentry *d = squashfs_export_fh_dentry(im.sb(), first, 2, 1);
			KTEST_EXPECT(!IS_ERR_OR_NULL(d) && d->inode && d->inode->ino == 1);
			if (!IS_ERR_OR_NULL(d))
				dput(d);
		}
	}
}

KTEST(squashfs, a_corrupt_data_block_fails_its_read_with_eio)
{
	image_mount im(full_image);
	// The first data block follows the super block; flip bytes inside its xz stream.
	for (u32 i = 0; i < 16; i++)
		im.ram[sizeof(squashfs_super_block) + 40 + i] ^= 0x55;
	KTEST_EXPECT_EQ(im.mount(), 0);
	if (!im.m)
		return;
	u32 mark = ktest_log_mark();
	static const char *const files[] = {"/big.bin", "/sparse.bin", "/hard_a", "/hello.txt"};
	int eio = 0;
	for (const char *name : files) {
		path p;
		if (im.lookup(name, &p))
			continue;
		eio += file_crc(im, name, u64(p.dentry->inode->size)) == -EIO;
		path_put(&p);
	}
	KTEST_EXPECT(eio > 0);
	KTEST_EXPECT(ktest_logged_since(mark, "xz decompression failed, data probably corrupt"));
	KTEST_EXPECT(ktest_logged_since(mark, "squashfs_read_data failed to read block"));
}

KTEST(squashfs, a_damaged_byte_anywhere_gives_errors_never_an_oops)
{
	// Bytes spread over the data, the inode and directory tables and the index tables;
	// whatever each damage breaks, mounting and walking the tree must come back.
	constexpr int POSITIONS = 16;
	// Each damage prints a few errors; at the serial line's cost per byte, the console only
	// gets what is more urgent than those (an oops still shows).
	const int saved_loglevel = console_loglevel;
	console_loglevel = 3;
	for (int k = 0; k < POSITIONS; k++) {
		image_mount im(full_image);
		const u32 used = u32(im.super()->bytes_used);
		const u32 at = u32(sizeof(squashfs_super_block)) +
			       (used - u32(sizeof(squashfs_super_block))) * u32(k) / POSITIONS;
		im.ram[at] ^= 0xa5;
		int err = im.mount();
		if (err) {
			if (err != -EINVAL && err != -EIO && err != -ENOMEM)
				ktest_fail(ktest_self, __FILE__, __LINE__, "byte %u: mount %d", at, err);
			continue;
		}
		(void)manifest_walk(full_list, [&](const manifest_entry &e) {
			if (!strncmp(e.path, "/many/", 6) && strcmp(e.path + strlen(e.path) - 2, "99"))
				return;
			path p;
			if (im.lookup(e.path, &p))
				return;
			// The large files cost decoding time and damage their own blocks only.
			if (e.kind == 'f' && p.dentry->inode->size <= 32768)
				(void)file_crc(im, e.path, u64(p.dentry->inode->size));
			else if (e.kind == 'l')
				(void)link_target_is(p.dentry->inode, e.extra);
			else if (e.kind == 'd') {
				listing l;
				(void)directory_list(im, e.path, 1000, &l);
			}
			path_put(&p);
		});
	}
	console_loglevel = saved_loglevel;
}

KTEST(squashfs, statfs_and_a_read_write_remount_keep_the_image_read_only)
{
	image_mount im(full_image);
	KTEST_EXPECT_EQ(im.mount(), 0);
	if (!im.m)
		return;
	fs_stats st = {};
	KTEST_EXPECT_EQ(dentry_statfs(im.m->root, &st), 0);
	KTEST_EXPECT_EQ(st.type, SQUASHFS_MAGIC);
	KTEST_EXPECT_EQ(st.bsize, 131072u);
	KTEST_EXPECT_EQ(st.blocks, (u64(im.super()->bytes_used - 1) >> 17) + 1);
	KTEST_EXPECT_EQ(st.bfree + st.bavail + st.ffree, 0u);
	KTEST_EXPECT_EQ(st.files, u64(im.super()->inode_count));
	KTEST_EXPECT_EQ(st.namelen, 256u);

	superblock *sb = im.sb();
	down_write(&sb->s_umount);
	KTEST_EXPECT_EQ(super_remount(sb, 0, nullptr, false), 0);
	up_write(&sb->s_umount);
	KTEST_EXPECT(sb->flags & SB_RDONLY);
}

} // namespace kernel
