// A NAND flash in RAM for the write-buffer tests: 512-byte pages with 16 out-of-band bytes
// each, of which 8 (from byte 2) are free for users, bad-block marks, and faults on demand.
// It counts the pages it programs and notices what real NAND would not take: writes that
// are not whole aligned pages, and pages programmed twice between erases.
#pragma once

#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/mtd/mtd.h>
#include <lib/string.h>

#include "../jffs2_internal.h"
#include "../jffs2_test_fixture.h"
#include "wbuf.h"

namespace kernel {

constexpr u32 NAND_TEST_PAGE = 512;
constexpr u32 NAND_TEST_OOB = 16;
constexpr u32 NAND_TEST_OOB_FREE_START = 2;
constexpr u32 NAND_TEST_OOB_FREE = 8;
constexpr u32 NAND_TEST_BLOCK = 32 * NAND_TEST_PAGE;
constexpr u32 NAND_TEST_BLOCKS = 8;
constexpr u32 NAND_TEST_SIZE = NAND_TEST_BLOCKS * NAND_TEST_BLOCK;
constexpr u32 NAND_TEST_PAGES = NAND_TEST_SIZE / NAND_TEST_PAGE;

struct ram_nand {
	mtd_device mtd = {};
	u8 *data = nullptr;
	u8 *oob = nullptr;
	bool programmed[NAND_TEST_PAGES] = {};
	bool bad[NAND_TEST_BLOCKS] = {};
	int page_writes = 0;
	int misaligned_writes = 0;
	int rewritten_pages = 0;
	// The page write at this offset fails (once); all ones: none.
	u32 fail_write_at = ~0u;
	// Erases of this block fail at its first page, this many times more.
	u32 fail_erase_block = ~0u;
	int fail_erases = 0;
	int layout = 0;	// stands for the ECC layout the driver would describe

	ram_nand() = default;
	ram_nand(const ram_nand &) = delete;
	ram_nand &operator=(const ram_nand &) = delete;
	~ram_nand()
	{
		vfree(data);
		vfree(oob);
	}

	static ram_nand *
	of(mtd_device *mtd)
	{
		return container_of(mtd, ram_nand, mtd);
	}

	// Reads that take only part of a block's last page, and reads from a block's start.
	int tail_part_reads = 0;
	int block_start_reads = 0;

	void
	note_read(u32 from, u32 len)
	{
		u32 end = from + len;
		u32 block_end = (end - 1) / NAND_TEST_BLOCK * NAND_TEST_BLOCK + NAND_TEST_BLOCK;
		u32 last_page = block_end - NAND_TEST_PAGE;
		if (end > last_page && (from > last_page || end < block_end))
			tail_part_reads++;
		if (from % NAND_TEST_BLOCK == 0)
			block_start_reads++;
	}

	static int
	read(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
	{
		if (len)
			of(mtd)->note_read(u32(from), u32(len));
		memcpy(buf, of(mtd)->data + from, len);
		*retlen = len;
		return 0;
	}

	static int
	write(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
	{
		ram_nand *f = of(mtd);
		*retlen = 0;
		if (to % NAND_TEST_PAGE || len % NAND_TEST_PAGE) {
			f->misaligned_writes++;
			return -EINVAL;
		}
		for (size_t done = 0; done < len; done += NAND_TEST_PAGE) {
			u32 at = u32(to + done);
			if (at == f->fail_write_at) {
				f->fail_write_at = ~0u;
				return -EIO;
			}
			if (f->programmed[at / NAND_TEST_PAGE])
				f->rewritten_pages++;
			f->programmed[at / NAND_TEST_PAGE] = true;
			for (u32 i = 0; i < NAND_TEST_PAGE; i++)
				f->data[at + i] &= buf[done + i];
			f->page_writes++;
			*retlen += NAND_TEST_PAGE;
		}
		return 0;
	}

	// The free out-of-band bytes of consecutive pages, from the page holding at.
	static int
	oob_transfer(mtd_device *mtd, s64 at, oob_request *ops, bool write)
	{
		ram_nand *f = of(mtd);
		if (ops->mode != OOB_MODE_AUTO || ops->len || ops->datbuf)
			return -EINVAL;
		u32 page = u32(at / NAND_TEST_PAGE);
		for (u32 i = 0; i < ops->ooblen; i++) {
			u32 p = page + i / NAND_TEST_OOB_FREE;
			if (p >= NAND_TEST_PAGES)
				return -EINVAL;
			u8 *cell = f->oob + p * NAND_TEST_OOB + NAND_TEST_OOB_FREE_START +
				   i % NAND_TEST_OOB_FREE;
			if (write)
				*cell &= ops->oobbuf[i];
			else
				ops->oobbuf[i] = *cell;
			ops->oobretlen++;
		}
		return 0;
	}

	static int
	read_oob(mtd_device *mtd, s64 from, oob_request *ops)
	{
		return oob_transfer(mtd, from, ops, false);
	}

	static int
	write_oob(mtd_device *mtd, s64 to, oob_request *ops)
	{
		return oob_transfer(mtd, to, ops, true);
	}

	static int
	erase(mtd_device *mtd, erase_info *instr)
	{
		ram_nand *f = of(mtd);
		u32 block = u32(instr->addr / NAND_TEST_BLOCK);
		if (block == f->fail_erase_block && f->fail_erases > 0) {
			f->fail_erases--;
			instr->state = MTD_ERASE_FAILED;
			instr->fail_address = instr->addr;
		} else {
			memset(f->data + instr->addr, 0xff, NAND_TEST_BLOCK);
			memset(f->oob + block * 32 * NAND_TEST_OOB, 0xff, 32 * NAND_TEST_OOB);
			memset(f->programmed + block * 32, 0, 32);
			instr->state = MTD_ERASE_DONE;
		}
		mtd_erase_callback(instr);
		return 0;
	}

	static int
	block_isbad(mtd_device *mtd, s64 ofs)
	{
		return of(mtd)->bad[ofs / NAND_TEST_BLOCK];
	}

	static int
	block_markbad(mtd_device *mtd, s64 ofs)
	{
		ram_nand *f = of(mtd);
		f->bad[ofs / NAND_TEST_BLOCK] = true;
		f->mtd.bad_blocks++;
		return 0;
	}

	// Erased (data and OOB all ones, no cleanmarkers); false without memory.
	bool
	init(const char *name)
	{
		data = static_cast<u8 *>(vmalloc(NAND_TEST_SIZE));
		oob = static_cast<u8 *>(vmalloc(NAND_TEST_PAGES * NAND_TEST_OOB));
		if (!data || !oob)
			return false;
		memset(data, 0xff, NAND_TEST_SIZE);
		memset(oob, 0xff, NAND_TEST_PAGES * NAND_TEST_OOB);
		mtd.type = MTD_NANDFLASH;
		mtd.flags = MTD_WRITEABLE;
		mtd.size = NAND_TEST_SIZE;
		mtd.erasesize = NAND_TEST_BLOCK;
		mtd.writesize = NAND_TEST_PAGE;
		mtd.oobsize = NAND_TEST_OOB;
		mtd.oob_usable = NAND_TEST_OOB_FREE;
		mtd.ecc_layout = &layout;
		mtd.name = name;
		mtd.index = -1;
		mtd.ops.read = read;
		mtd.ops.write = write;
		mtd.ops.read_oob = read_oob;
		mtd.ops.write_oob = write_oob;
		mtd.ops.erase = erase;
		mtd.ops.block_isbad = block_isbad;
		mtd.ops.block_markbad = block_markbad;
		return true;
	}

	const u8 *
	oob_free(u32 block) const
	{
		return oob + block * 32 * NAND_TEST_OOB + NAND_TEST_OOB_FREE_START;
	}
};

// A jffs2 mount state on the NAND, without the VFS: the flash set-up, the scan and build.
struct jffs2_nand_mount {
	ram_nand nand;
	jffs2_mount_state c = {};
	jffs2_inode_cache *hash[32] = {};
	bool mounted = false;

	jffs2_nand_mount() = default;
	jffs2_nand_mount(const jffs2_nand_mount &) = delete;
	jffs2_nand_mount &operator=(const jffs2_nand_mount &) = delete;
	~jffs2_nand_mount() { unmount(); }

	int
	mount()
	{
		unmount();
		jffs2_test_state_init(&c, &nand.mtd, NAND_TEST_BLOCK, hash, 32);
		int ret = jffs2_flash_setup(&c);
		if (ret)
			return ret;
		ret = jffs2_mount_scan_build(&c);
		if (ret) {
			jffs2_flash_cleanup(&c);
			return ret;
		}
		mounted = true;
		return 0;
	}

	// Erases every block the scan queued, as the collector would.
	int
	mount_and_erase()
	{
		int ret = mount();
		if (!ret)
			(void)jffs2_erase_pending_run(&c, -1);
		return ret;
	}

	void
	unmount()
	{
		if (!mounted)
			return;
		jffs2_flash_cleanup(&c);
		jffs2_mount_state_release(&c);
		mounted = false;
	}
};

} // namespace kernel
