// Multi-page reads of files on a small fixture file system mounted with mount_bdev on a RAM
// disk: each file block lives where a table says, so the cases can make runs contiguous,
// split them between pages, or leave holes; the disk counts the bios that reach it.
#include <kernel/block/bio.h>
#include <kernel/block/block_device.h>
#include <kernel/block/buffer_head.h>
#include <kernel/block/mpage.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/super.h>
#include <kernel/ktest.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/readahead.h>
#include <ktest/block_dev_test_fixture.h>
#include <lib/err.h>

namespace kernel {

namespace {

constexpr u32 BLOCKFS_MAGIC = 0x6b746266;
constexpr int MAP_BLOCKS = 16;
constexpr s64 HOLE = -1;

// The device block of each file block of the case's file.
s64 block_map[MAP_BLOCKS];

// Maps the longest run of device-contiguous blocks that fits the request.
int
blockfs_get_block(inode *node, u64 block, buffer_head *bh, int)
{
	if (block >= MAP_BLOCKS || block_map[block] == HOLE)
		return 0;
	const unsigned bits = node->blkbits;
	u64 run = 1;
	while (run < (bh->size >> bits) && block + run < MAP_BLOCKS &&
	       block_map[block + run] == block_map[block] + s64(run))
		run++;
	map_bh(bh, static_cast<bdev *>(node->sb->bdev), u64(block_map[block]));
	bh->size = u32(run << bits);
	return 0;
}

int
blockfs_readpage(file *, page *pg)
{
	return mpage_readpage(pg, blockfs_get_block);
}

int
blockfs_readpages(file *, address_space *mapping, list_link *pages, unsigned count)
{
	return mpage_readpages(mapping, pages, count, blockfs_get_block);
}

const mapping_operations blockfs_aops = {
	.readpage = blockfs_readpage,
	.readpages = blockfs_readpages,
};

int
blockfs_fill_super(superblock *sb, void *, int)
{
	if (sb_min_blocksize(sb, 1024) != 1024)
		return -EINVAL;
	sb->magic = BLOCKFS_MAGIC;
	inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_mode = S_IFDIR | 0755;
	root->iops = &simple_dir_inode_operations;
	root->fops = &simple_dir_operations;
	sb->root = d_make_root(root);
	return sb->root ? 0 : -ENOMEM;
}

dentry *
blockfs_mount(fs_type *type, int flags, const char *dev_name, void *data)
{
	return mount_bdev(type, flags, dev_name, data, blockfs_fill_super);
}

fs_type blockfs_type = {
	.name = "ktest-blockfs",
	.fs_flags = FS_REQUIRES_DEV,
	.mount = blockfs_mount,
	.kill_sb = kill_block_super,
	.owner = nullptr,
	.next = nullptr,
	.supers = {},
};

inode *
blockfs_file(superblock *sb, s64 size)
{
	inode *node = new_inode(sb);
	if (!node)
		return nullptr;
	node->i_mode = S_IFREG | 0644;
	node->size = size;
	node->mapping->a_ops = &blockfs_aops;
	return node;
}

struct blockfs_fixture {
	ram_disk_fixture disk{"ktestmp0", 128 * 1024};
	bdev_node_fixture node{"/ktest-mpage", disk.devt()};
	vfsmount *m = nullptr;

	blockfs_fixture()
	{
		if (!node.ready())
			return;
		vfsmount *mnt = vfs_kern_mount(&blockfs_type, int(SB_KERNMOUNT), node.name, nullptr);
		if (!IS_ERR(mnt))
			m = mnt;
	}
	~blockfs_fixture()
	{
		if (m)
			kern_unmount(m);
	}
	superblock *sb() { return m->root->sb; }
};

// Whether page index of the file holds device bytes from dev_pos on, then zeros from
// zero_from (page offsets).
bool
page_holds(blockfs_fixture &fx, inode *node, unsigned long index, u32 dev_pos, u32 zero_from)
{
	page *pg = find_get_page(node->mapping, index);
	if (!pg)
		return false;
	wait_on_page_locked(pg);
	bool ok = page_flag_test(pg, PG_uptodate);
	const u8 *data = static_cast<const u8 *>(page_address(pg));
	for (u32 i = 0; ok && i < PAGE_SIZE; i++)
		ok = data[i] == (i < zero_from ? fx.disk.expected(dev_pos + i) : 0);
	put_page(pg);
	return ok;
}

void
map_run(int first, int count, s64 device_block)
{
	for (int i = 0; i < count; i++)
		block_map[first + i] = device_block + i;
}

} // namespace

KTEST(mpage, mount_bdev_shares_one_superblock_per_device)
{
	blockfs_fixture fx;
	KTEST_ASSERT(fx.m);
	superblock *sb = fx.sb();
	bdev *bd = static_cast<bdev *>(sb->bdev);
	KTEST_EXPECT(sb->blocksize == 1024 && sb->dev == fx.disk.devt() && bd->super == sb);
	KTEST_EXPECT(bd->holder == &blockfs_type);
	vfsmount *second = vfs_kern_mount(&blockfs_type, int(SB_KERNMOUNT), fx.node.name, nullptr);
	KTEST_EXPECT(!IS_ERR(second) && second->root->sb == sb);
	// A read-only mount of a device mounted read-write is refused.
	vfsmount *ro = vfs_kern_mount(&blockfs_type, int(SB_KERNMOUNT | SB_RDONLY), fx.node.name, nullptr);
	KTEST_EXPECT_EQ(PTR_ERR(ro), -EBUSY);
	if (!IS_ERR(second))
		kern_unmount(second);
	KTEST_EXPECT_EQ(bd->openers, 1);
	kern_unmount(fx.m);
	fx.m = nullptr;
	KTEST_EXPECT(!bd->openers && !bd->holder);
}

KTEST(mpage, readahead_builds_one_bio_per_contiguous_run)
{
	blockfs_fixture fx;
	KTEST_ASSERT(fx.m);
	const struct {
		const char *what;
		int second_run_at;	// file block from which the second run starts
		int bios;
	} cases[] = {
		{"four contiguous pages", MAP_BLOCKS, 1},
		{"page 3 elsewhere", 12, 2},
		{"page 1 elsewhere", 4, 2},
	};
	for (auto c : cases) {
		map_run(0, MAP_BLOCKS, 20);
		if (c.second_run_at < MAP_BLOCKS)
			map_run(c.second_run_at, MAP_BLOCKS - c.second_run_at, 80);
		inode *node = blockfs_file(fx.sb(), MAP_BLOCKS * 1024);
		fx.disk.reset_counts();
		KTEST_EXPECT_EQ(readahead_force(node->mapping, nullptr, 0, 4), 0);
		for (unsigned long i = 0; i < 4; i++) {
			const u32 dev = u32(block_map[i * 4]) * 1024;
			if (!page_holds(fx, node, i, dev, PAGE_SIZE))
				ktest_fail(ktest_self, __FILE__, __LINE__, "%s: page %lu", c.what, i);
		}
		if (fx.disk.reads != c.bios)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d bios", c.what, fx.disk.reads);
		iput(node);
	}
}

KTEST(mpage, holes_and_the_file_end_zero_what_is_not_on_disk)
{
	blockfs_fixture fx;
	KTEST_ASSERT(fx.m);
	// A hole followed by a mapped block: the page goes through its buffers, one read each.
	map_run(0, 4, 20);
	block_map[1] = HOLE;
	inode *node = blockfs_file(fx.sb(), 4096);
	fx.disk.reset_counts();
	page *pg = read_cache_page_gfp(node->mapping, 0, GFP_KERNEL);
	KTEST_EXPECT(!IS_ERR(pg));
	if (!IS_ERR(pg)) {
		const u8 *data = static_cast<const u8 *>(page_address(pg));
		KTEST_EXPECT(data[0] == fx.disk.expected(20 * 1024) && data[1024] == 0 &&
			     data[2047] == 0 && data[2048] == fx.disk.expected(22 * 1024));
		KTEST_EXPECT(page_has_buffers(pg));
		put_page(pg);
	}
	KTEST_EXPECT_EQ(fx.disk.reads, 3);
	iput(node);

	// A 5000-byte file: page 1 holds block 4 only, read in one bio of that block, and the
	// rest of the page is zero.
	map_run(0, 5, 40);
	node = blockfs_file(fx.sb(), 5000);
	fx.disk.reset_counts();
	pg = read_cache_page_gfp(node->mapping, 1, GFP_KERNEL);
	KTEST_EXPECT(!IS_ERR(pg));
	if (!IS_ERR(pg))
		put_page(pg);
	KTEST_EXPECT(page_holds(fx, node, 1, 44 * 1024, 1024));
	KTEST_EXPECT_EQ(fx.disk.reads, 1);
	KTEST_EXPECT_EQ(fx.disk.last_size, 1024u);
	iput(node);
}

KTEST(mpage, a_write_without_buffers_reads_the_blocks_it_does_not_cover)
{
	blockfs_fixture fx;
	KTEST_ASSERT(fx.m);
	// Block 0 exists on disk, block 1 is a hole, blocks 2 and 3 exist.
	map_run(0, 4, 30);
	block_map[1] = HOLE;
	inode *node = blockfs_file(fx.sb(), 4096);
	fx.disk.reset_counts();
	page *pg = nullptr;
	void *fsdata = nullptr;
	KTEST_EXPECT_EQ(nobh_write_begin(node->mapping, 100, 100, 0, &pg, &fsdata, blockfs_get_block), 0);
	KTEST_ASSERT(pg);
	KTEST_EXPECT(fsdata && !page_has_buffers(pg));
	KTEST_EXPECT_EQ(fx.disk.reads, 3);
	auto *data = static_cast<u8 *>(page_address(pg));
	memset(data + 100, 0x77, 100);
	KTEST_EXPECT_EQ(nobh_write_end(nullptr, node->mapping, 100, 100, 100, pg, fsdata), 100);
	KTEST_EXPECT(!page_has_buffers(pg) && page_flag_test(pg, PG_dirty));
	// The rest of block 0 keeps the disk's bytes; only the hole reads as zeros.
	KTEST_EXPECT(data[99] == fx.disk.expected(30 * 1024 + 99) && data[100] == 0x77 &&
		     data[199] == 0x77 && data[200] == fx.disk.expected(30 * 1024 + 200) &&
		     data[1023] == fx.disk.expected(30 * 1024 + 1023));
	KTEST_EXPECT(data[1024] == 0 && data[2047] == 0);
	KTEST_EXPECT(data[2048] == fx.disk.expected(32 * 1024));
	iput(node);
}

} // namespace kernel
