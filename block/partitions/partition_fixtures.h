// Partition tables for the tests and benchmarks of the table parsers, written straight
// into a RAM test disk's memory: MBR boot records, the seven-partition MBR disk, and GPT
// disks with both headers, in the shape a case asks for (damaged on purpose or not).
#pragma once

#include <kernel/block/genhd.h>
#include <ktest/tdisk.h>
#include <lib/digest/crc32.h>
#include <lib/string.h>

namespace kernel {

inline void
put_le16(u8 *p, u16 v)
{
	p[0] = u8(v);
	p[1] = u8(v >> 8);
}

inline void
put_le32(u8 *p, u32 v)
{
	for (int i = 0; i < 4; i++)
		p[i] = u8(v >> (8 * i));
}

inline void
put_le64(u8 *p, u64 v)
{
	for (int i = 0; i < 8; i++)
		p[i] = u8(v >> (8 * i));
}

struct mbr_row {
	u8 boot;
	u8 type;
	u32 start;
	u32 count;
};

struct mbr_rows {
	mbr_row r[4];
};

// A boot record with four rows and the 55 AA signature at the given sector.
inline void
write_boot_record(u8 *ram, u64 sector, u32 signature, const mbr_rows &rows)
{
	u8 *s = ram + sector * 512;
	put_le32(s + 440, signature);
	for (int i = 0; i < 4; i++) {
		u8 *e = s + 446 + 16 * i;
		e[0] = rows.r[i].boot;
		e[4] = rows.r[i].type;
		put_le32(e + 8, rows.r[i].start);
		put_le32(e + 12, rows.r[i].count);
	}
	s[510] = 0x55;
	s[511] = 0xaa;
}

// Two primaries and an extended one holding three logicals, in logical blocks of scale
// sectors: the extended partition at block 256, its boot records 100 blocks apart, each
// with a data row one block after it.
inline void
write_seven_partitions(u8 *ram, unsigned scale)
{
	write_boot_record(ram, 0, 0x2a,
			  {{{0x80, 0x83, 64, 64}, {0, 0x83, 128, 64}, {0, 0x05, 256, 1000}, {}}});
	for (u32 i = 0; i < 3; i++) {
		const u64 ebr = 256 + 100 * i;
		const mbr_row link = i < 2 ? mbr_row{0, 0x05, 100 * (i + 1), 100} : mbr_row{};
		write_boot_record(ram, ebr * scale, 0, {{{0, 0x83, 1, 50}, link, {}, {}}});
	}
}

struct gpt_row {
	u8 type[16];
	u8 unique[16];
	u64 first;
	u64 last;
	u16 name[36];
};

// What a GPT fixture may get wrong on purpose.
struct gpt_shape {
	u32 entries = 128;
	u32 header_size = 92;
	u32 entry_size = 128;
	bool entry_crc_off = false;
	bool primary_corrupt = false;
	bool alternate_guid_differs = false;
	u64 alternate_back = 0;		// blocks before the last one
	u8 pmbr_start = 1;
};

inline constexpr u8 LINUX_TYPE[16] = {0xaf, 0x3d, 0xc6, 0x0f, 0x83, 0x84, 0x72, 0x47,
			       0x8e, 0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4};

inline u32
crc(const void *p, size_t n)
{
	return ~crc32_le(~0u, p, n);
}

inline void
write_gpt_header(u8 *h, const gpt_shape &s, u64 my, u64 other, u64 first, u64 last,
		 u64 entries_at, u32 entries_crc, u8 guid_last)
{
	memcpy(h, "EFI PART", 8);
	put_le32(h + 8, 0x10000);
	put_le32(h + 12, s.header_size);
	put_le64(h + 24, my);
	put_le64(h + 32, other);
	put_le64(h + 40, first);
	put_le64(h + 48, last);
	for (int i = 0; i < 16; i++)
		h[56 + i] = u8(0x10 + i);
	h[71] = guid_last;
	put_le64(h + 72, entries_at);
	put_le32(h + 80, s.entries);
	put_le32(h + 84, s.entry_size);
	put_le32(h + 88, entries_crc);
	put_le32(h + 16, 0);
	put_le32(h + 16, crc(h, s.header_size < 512 ? s.header_size : 92));
}

// A protective MBR, both headers and both entry arrays on a disk of blocks of lbs bytes.
inline void
write_gpt(tdisk *t, unsigned lbs, const gpt_row *rows, int nrows, const gpt_shape &s)
{
	u8 *ram = tdisk_ram(t);
	const u32 last = u32(get_capacity(tdisk_gendisk(t))) / (lbs / 512) - 1;
	const u32 array_blocks = (128 * 128 + lbs - 1) / lbs;
	write_boot_record(ram, 0, 0, {{{0, 0xee, s.pmbr_start, u32(last)}, {}, {}, {}}});
	static u8 array[128 * 128];
	memset(array, 0, sizeof array);
	for (int i = 0; i < nrows; i++) {
		u8 *e = array + 128 * i;
		memcpy(e, rows[i].type, 16);
		memcpy(e + 16, rows[i].unique, 16);
		put_le64(e + 32, rows[i].first);
		put_le64(e + 40, rows[i].last);
		for (int j = 0; j < 36; j++)
			put_le16(e + 56 + 2 * j, rows[i].name[j]);
	}
	const size_t array_bytes = s.entries <= 128 ? size_t(s.entries) * 128 : 128 * 128;
	u32 array_crc = crc(array, array_bytes);
	if (s.entry_crc_off)
		array_crc ^= 1;
	const u32 alt = last - u32(s.alternate_back);
	const u32 first_usable = 2 + array_blocks;
	const u32 last_usable = last - 1 - array_blocks;
	memcpy(ram + 2 * lbs, array, sizeof array);
	memcpy(ram + (alt - array_blocks) * lbs, array, sizeof array);
	write_gpt_header(ram + 1 * lbs, s, 1, alt, first_usable, last_usable, 2, array_crc, 0);
	write_gpt_header(ram + alt * lbs, s, alt, 1, first_usable, last_usable,
			 alt - array_blocks, array_crc, s.alternate_guid_differs ? 0x99 : 0);
	if (s.primary_corrupt)
		ram[1 * lbs + 40] ^= 0xff;
}

inline gpt_row
row(u64 first, u64 last, const char *name, u8 tag)
{
	gpt_row r = {};
	memcpy(r.type, LINUX_TYPE, 16);
	for (int i = 0; i < 16; i++)
		r.unique[i] = u8(tag + i);
	r.first = first;
	r.last = last;
	for (int i = 0; name[i] && i < 36; i++)
		r.name[i] = u8(name[i]);
	return r;
}

} // namespace kernel
