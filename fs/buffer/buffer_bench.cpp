// What a metadata block costs a file system: __bread of a block the lookup cache holds, of
// one only the device's page cache holds, and of one read from a RAM disk (through the
// block layer's submission of one bio per buffer).
#include <kernel/block/block_device.h>
#include <kernel/block/buffer_head.h>
#include <kernel/kbench.h>
#include <ktest/block_dev_test_fixture.h>

namespace kernel {

namespace {

constexpr u32 ROUNDS = 64;
constexpr u32 BLOCK = 1024;

struct bench_disk {
	ram_disk_fixture disk{"kbenchbh", 256 * 1024};
	bdev *bd = disk.open();

	bench_disk()
	{
		if (bd && set_blocksize(bd, int(BLOCK)))
			bd = nullptr;
	}
	~bench_disk()
	{
		if (bd)
			blkdev_put(bd, BDEV_MODE_READ | BDEV_MODE_WRITE);
	}
	void read_blocks(u32 first, u32 count)
	{
		for (u32 i = 0; i < count; i++)
			brelse(__bread_gfp(bd, first + i, BLOCK, 0));
	}
};

} // namespace

KBENCH(bread_lookup_cache_hit, "block")
{
	bench_disk b;
	if (!b.bd)
		return 1;
	b.read_blocks(0, 8);
	kbench_setup_done();
	for (u32 round = 0; round < ROUNDS / 8; round++)
		b.read_blocks(0, 8);
	kbench_teardown_begins();
	return ROUNDS;
}

KBENCH(bread_page_cache_hit, "block")
{
	bench_disk b;
	if (!b.bd)
		return 1;
	// Twice the lookup cache's 16 entries, so that every lookup misses it.
	b.read_blocks(0, 32);
	kbench_setup_done();
	for (u32 round = 0; round < ROUNDS / 32; round++)
		b.read_blocks(0, 32);
	kbench_teardown_begins();
	return ROUNDS;
}

KBENCH(bread_from_the_disk, "block")
{
	bench_disk b;
	if (!b.bd)
		return 1;
	kbench_setup_done();
	b.read_blocks(0, ROUNDS);
	kbench_teardown_begins();
	return ROUNDS;
}

} // namespace kernel
