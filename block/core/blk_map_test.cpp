// Kernel buffers attached to pass-through requests and executed on a RAM test disk: a
// buffer on the caller's stack or at an odd address is copied, an aligned one from the
// allocator is mapped in place, and in every case READ(10) data reaches the buffer and
// WRITE(10) data the disk.
#include <kernel/block/blkdev.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <ktest/tdisk.h>
#include <lib/err.h>
#include <lib/string.h>

#define CASE_FAIL(...) ::kernel::ktest_fail(ktest_self, __FILE__, __LINE__, __VA_ARGS__)

namespace kernel {

namespace {

// READ(10) or WRITE(10) of one sector at lba with buf: the execution's result, the
// request's copy flag in *copied.
int
one_sector(tdisk *t, bool write, u32 lba, void *buf, bool *copied)
{
	gendisk *disk = tdisk_gendisk(t);
	request *rq = blk_get_request(disk->queue, write ? 1 : 0, GFP_KERNEL);
	if (IS_ERR(rq))
		return int(PTR_ERR(rq));
	blk_rq_set_block_pc(rq);
	const u8 cdb[10] = {u8(write ? 0x2a : 0x28), 0, 0, 0, 0, u8(lba), 0, 0, 1, 0};
	memcpy(rq->cdb, cdb, sizeof cdb);
	rq->cdb_len = sizeof cdb;
	int err = blk_rq_map_kern(disk->queue, rq, buf, 512, GFP_KERNEL);
	*copied = rq->command_flags & RQ_COPY_USER;
	if (!err)
		err = blk_execute_rq(disk->queue, disk, rq, false);
	blk_put_request(rq);
	return err;
}

} // namespace

KTEST(blk_map, kernel_buffers_are_mapped_or_copied_and_data_arrives)
{
	tdisk_config c;
	tdisk *t = tdisk_create(c);
	KTEST_ASSERT(t);
	u8 *ram = tdisk_ram(t);
	for (unsigned i = 0; i < 512; i++)
		ram[512 * 3 + i] = u8(i * 7);
	u8 *heap = static_cast<u8 *>(kmalloc(1024, GFP_KERNEL));
	u8 stack[1024];		// holds a 512-aligned sector: copied for being on the stack alone
	static const struct {
		const char *name;
		int where;	// 0 the allocator, 1 an odd address there, 2 the stack
		bool copied;
	} cases[] = {
		{"an aligned allocation", 0, false},
		{"an odd address", 1, true},
		{"the caller's stack", 2, true},
	};
	for (const auto &k : cases) {
		const uintptr_t on_stack = (reinterpret_cast<uintptr_t>(stack) + 511) & ~uintptr_t(511);
		u8 *buf = k.where == 2 ? reinterpret_cast<u8 *>(on_stack) : heap + (k.where == 1 ? 1 : 0);
		memset(buf, 0, 512);
		bool copied = false;
		if (const int err = one_sector(t, false, 3, buf, &copied))
			CASE_FAIL("%s: read gives %d", k.name, err);
		if (copied != k.copied)
			CASE_FAIL("%s: copied %d", k.name, copied);
		if (memcmp(buf, ram + 512 * 3, 512))
			CASE_FAIL("%s: the read data did not arrive", k.name);
		memset(buf, 0x5c, 512);
		if (one_sector(t, true, 9, buf, &copied) || ram[512 * 9] != 0x5c ||
		    ram[512 * 10 - 1] != 0x5c)
			CASE_FAIL("%s: the written data did not arrive", k.name);
		memset(ram + 512 * 9, 0, 512);
	}
	bool copied;
	KTEST_EXPECT_EQ(one_sector(t, false, 3, nullptr, &copied), -EINVAL);
	kfree(heap);
	tdisk_destroy(t);
}

} // namespace kernel
