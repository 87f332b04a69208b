// The extent map of a block-based file from its get_block: mapped runs become merged
// extents, holes split them, the extent that reaches the end of the file is the last, a
// range inside the file reports only what it covers, and a counting request counts.
#include <asm/thread_info.h>
#include <kernel/block/buffer_head.h>
#include <kernel/ioctl.h>
#include <kernel/ktest.h>
#include <ktest/file_test_fixture.h>
#include <uapi/fs/fs_ioctl.h>

namespace kernel {

namespace {

constexpr u32 block_bits = 12;
constexpr u64 block_size = 1u << block_bits;

// Blocks 0-2 on the device at 100-102, block 3 a hole, blocks 4-5 at 50-51; six blocks.
// Each answer maps as many following blocks as are contiguous and asked for.
int
table_get_block(inode *, u64 block, buffer_head *bh, int)
{
	static const s64 device[] = {100, 101, 102, -1, 50, 51};
	if (block >= 6 || device[block] < 0)
		return 0;
	u64 run = 1;
	while (block + run < 6 && device[block + run] == device[block] + s64(run) &&
	       (run + 1) * block_size <= bh->size)
		run++;
	bh->blocknr = u64(device[block]);
	bh->size = u32(run * block_size);
	bh_set(bh, BH_mapped);
	return 0;
}

struct kernel_limit {
	u32 saved = current_thread_info()->addr_limit;
	kernel_limit() { current_thread_info()->addr_limit = 0; }
	~kernel_limit() { current_thread_info()->addr_limit = saved; }
};

} // namespace

KTEST(block_fiemap, runs_merge_holes_split_and_the_end_is_last)
{
	device_fixture dev;
	if (!dev.d)
		return;
	inode *node = dev.d->inode;
	const u32 saved_bits = node->blkbits;
	const s64 saved_size = node->size;
	node->blkbits = block_bits;
	node->size = s64(6 * block_size);
	kernel_limit limit;
	fiemap_extent out[4] = {};
	fiemap_request req = {0, 0, 4, reinterpret_cast<uintptr_t>(out)};
	KTEST_EXPECT_EQ(generic_block_fiemap(node, &req, 0, ~0ull, table_get_block), 0);
	KTEST_EXPECT_EQ(req.mapped, 2u);
	KTEST_EXPECT(out[0].fe_logical == 0 && out[0].fe_physical == 100 * block_size &&
		     out[0].fe_length == 3 * block_size && out[0].fe_flags == FIEMAP_EXTENT_MERGED);
	KTEST_EXPECT(out[1].fe_logical == 4 * block_size && out[1].fe_physical == 50 * block_size &&
		     out[1].fe_length == 2 * block_size &&
		     out[1].fe_flags == (FIEMAP_EXTENT_MERGED | FIEMAP_EXTENT_LAST));

	// Blocks 1-2 only: one extent, not the last of the file.
	req = {0, 0, 4, reinterpret_cast<uintptr_t>(out)};
	KTEST_EXPECT_EQ(generic_block_fiemap(node, &req, block_size, 2 * block_size,
					     table_get_block), 0);
	KTEST_EXPECT_EQ(req.mapped, 1u);
	KTEST_EXPECT(out[0].fe_logical == block_size && out[0].fe_length == 2 * block_size &&
		     !(out[0].fe_flags & FIEMAP_EXTENT_LAST));

	// Counting only, and a request flag the generic map does not take.
	req = {0, 0, 0, 0};
	KTEST_EXPECT_EQ(generic_block_fiemap(node, &req, 0, ~0ull, table_get_block), 0);
	KTEST_EXPECT_EQ(req.mapped, 2u);
	req = {FIEMAP_FLAG_XATTR, 0, 4, reinterpret_cast<uintptr_t>(out)};
	KTEST_EXPECT_EQ(generic_block_fiemap(node, &req, 0, ~0ull, table_get_block), -EBADR);
	node->blkbits = saved_bits;
	node->size = saved_size;
}

} // namespace kernel
