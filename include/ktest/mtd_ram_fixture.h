// A flash device in RAM for the tests of the MTD users: it counts its reads, writes and
// erases, programs as NOR does (clearing bits only, so writing over unerased cells shows in
// the data, and single bits can be programmed: MTD_BIT_WRITEABLE), and can be told to refuse
// its erases or to report them failed.
#pragma once

#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/mtd/mtd.h>
#include <lib/string.h>

namespace kernel {

enum class ram_flash_fault { none, erase_refused, erase_reported_failed };

// The memory comes from vmalloc at init and goes with the record, or is the caller's.
struct ram_flash {
	mtd_device mtd = {};
	u8 *data = nullptr;
	bool owns_data = false;
	int reads = 0;
	int writes = 0;
	int erases = 0;
	ram_flash_fault fault = ram_flash_fault::none;

	ram_flash() = default;
	ram_flash(const ram_flash &) = delete;
	ram_flash &operator=(const ram_flash &) = delete;
	~ram_flash() { drop_data(); }

	void
	drop_data()
	{
		if (owns_data)
			vfree(data);
		data = nullptr;
		owns_data = false;
	}

	static ram_flash *
	of(mtd_device *mtd)
	{
		return container_of(mtd, ram_flash, mtd);
	}

	static int
	read(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
	{
		ram_flash *f = of(mtd);
		f->reads++;
		memcpy(buf, f->data + from, len);
		*retlen = len;
		return 0;
	}

	static int
	write(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
	{
		ram_flash *f = of(mtd);
		f->writes++;
		for (size_t i = 0; i < len; i++)
			f->data[to + i] &= buf[i];
		*retlen = len;
		return 0;
	}

	static int
	erase(mtd_device *mtd, erase_info *instr)
	{
		ram_flash *f = of(mtd);
		f->erases++;
		if (f->fault == ram_flash_fault::erase_refused)
			return -EIO;
		if (f->fault == ram_flash_fault::erase_reported_failed) {
			instr->state = MTD_ERASE_FAILED;
		} else {
			memset(f->data + instr->addr, 0xff, size_t(instr->len));
			instr->state = MTD_ERASE_DONE;
		}
		mtd_erase_callback(instr);
		return 0;
	}

	// Byte i of the device holds i / 512: every sector is filled with its own number.
	// False without memory.
	bool
	init(const char *name, u32 size, u32 erasesize, u32 flags = MTD_WRITEABLE | MTD_BIT_WRITEABLE)
	{
		drop_data();
		auto *ram = static_cast<u8 *>(vmalloc(size));
		if (!ram)
			return false;
		init(name, ram, size, erasesize, flags);
		owns_data = true;
		return true;
	}

	// The same on the caller's memory, which outlives the record.
	void
	init(const char *name, u8 *ram, u32 size, u32 erasesize, u32 flags = MTD_WRITEABLE | MTD_BIT_WRITEABLE)
	{
		drop_data();
		data = ram;
		for (u32 i = 0; i < size; i++)
			data[i] = u8(i / 512);
		reads = writes = erases = 0;
		fault = ram_flash_fault::none;
		mtd = {};
		mtd.type = MTD_NORFLASH;
		mtd.flags = flags;
		mtd.size = size;
		mtd.erasesize = erasesize;
		mtd.writesize = 1;
		mtd.name = name;
		mtd.index = -1;
		mtd.ops.read = read;
		mtd.ops.write = write;
		mtd.ops.erase = erase;
	}

	// Whether every byte of the sector holds fill.
	bool
	holds(unsigned long sector, u8 fill) const
	{
		for (u32 i = 0; i < 512; i++)
			if (data[sector * 512 + i] != fill)
				return false;
		return true;
	}
};

} // namespace kernel
