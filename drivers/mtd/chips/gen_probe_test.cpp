// The generic probe on emulated chips behind a fake map (chips counted, mirrors told from
// chips, empty and unknown query tables, the alternate command set, a chip larger than its
// map), the walk over erase regions and chips, and the correction tables.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_chips.h>
#include <lib/string.h>

#include "cfi_internal.h"

namespace kernel {

namespace {

// x16 chips on a 16-bit bus that know query mode (98 at word 0x55), autoselect (90) and
// reset (F0 or FF). Only decoded bytes of address are decoded: above them the chips repeat.
struct fake_chips {
	u32 chip_bytes;
	u32 decoded_bytes;
	u8 query[0x100];
	enum { ARRAY, QUERY, AUTOSELECT, SECURED, LOCK_REGISTER } mode[4];
	u16 manufacturer, device;
	// The secured area (88) and its lock register (40), programmed after A0.
	u16 secured[128];
	u16 lock_register;
	bool program_next;
	unsigned long last_lock_cmd, last_unlock_cmd;	// where 40 and 70 went
};
fake_chips fake;

u32
fake_chip_of(unsigned long ofs)
{
	return (ofs % fake.decoded_bytes) / fake.chip_bytes;
}

u32
fake_read(flash_map *, unsigned long ofs)
{
	const u32 w = (ofs % fake.chip_bytes) / 2 & 0xff;
	switch (fake.mode[fake_chip_of(ofs)]) {
	case fake_chips::QUERY:
		return fake.query[w];
	case fake_chips::AUTOSELECT:
		return w == 0 ? fake.manufacturer : w == 1 ? fake.device : 0;
	case fake_chips::SECURED:
		return fake.secured[w & 0x7f];
	case fake_chips::LOCK_REGISTER:
		return w == 0 ? fake.lock_register : 0;
	case fake_chips::ARRAY:
		break;
	}
	return 0xffff;
}

void
fake_write(flash_map *, u32 value, unsigned long ofs)
{
	const u8 cmd = u8(value);
	const u32 w = (ofs % fake.chip_bytes) / 2 & 0xff;
	auto &mode = fake.mode[fake_chip_of(ofs)];
	if (fake.program_next) {
		fake.program_next = false;
		if (mode == fake_chips::SECURED)
			fake.secured[w & 0x7f] &= u16(value);
		else if (mode == fake_chips::LOCK_REGISTER)
			fake.lock_register &= u16(value);
		return;
	}
	if (cmd == 0xf0 || cmd == 0xff || cmd == 0x00)
		mode = fake_chips::ARRAY;
	else if (cmd == 0x98 && w == 0x55)
		mode = fake_chips::QUERY;
	else if (cmd == 0x90)
		mode = fake_chips::AUTOSELECT;
	else if (cmd == 0x88)
		mode = fake_chips::SECURED;
	else if (cmd == 0x40)
		mode = fake_chips::LOCK_REGISTER, fake.last_lock_cmd = ofs;
	else if (cmd == 0x70)
		fake.last_unlock_cmd = ofs;
	else if (cmd == 0xa0)
		fake.program_next = true;
}

void
fake_copy_from(flash_map *map, void *to, unsigned long from, size_t len)
{
	for (size_t i = 0; i < len; i++) {
		const unsigned long at = from + i;
		static_cast<u8 *>(to)[i] = u8(fake_read(map, at & ~1ul) >> (8 * (at & 1)));
	}
}

flash_map fake_map;

void
set_fake(u32 dev_size, u32 decoded, int regions, u16 p_id, u16 a_id)
{
	memset(&fake, 0, sizeof fake);
	fake.manufacturer = 0x00c2;
	fake.device = 0x2249;
	memset(fake.secured, 0xff, sizeof fake.secured);
	fake.lock_register = 0xffff;
	fake.chip_bytes = 1u << dev_size;
	fake.decoded_bytes = decoded;
	u8 *q = fake.query;
	const u32 blocks = fake.chip_bytes >> 16;	// 64 KiB blocks
	const u8 table[] = {
		'Q', 'R', 'Y', u8(p_id), u8(p_id >> 8), 0x40, 0, u8(a_id), u8(a_id >> 8), 0x40, 0,
		0x27, 0x36, 0, 0, 4, 0, 9, 0, 3, 0, 3, 0, u8(dev_size), 2, 0, 0, 0, u8(regions),
		u8(blocks - 1), u8((blocks - 1) >> 8), 0x00, 0x01,
	};
	memcpy(q + 0x10, table, sizeof table);
	const u8 pri[16] = {'P', 'R', 'I', '1', '3', 0, 2, 1, 0, 8, 0, 0, 0, 0, 0, 4};
	memcpy(q + 0x40, pri, sizeof pri);
}

void
set_fake_map(u32 bytes)
{
	memset(&fake_map, 0, sizeof fake_map);
	fake_map.name = "fake-flash";
	fake_map.size = bytes;
	fake_map.bank_width = 2;
	fake_map.phys_addr = ~uintptr_t(0);
	fake_map.read = fake_read;
	fake_map.write = fake_write;
	fake_map.copy_from = fake_copy_from;
}

struct probe_case {
	const char *name;
	u32 dev_size;	// log2 of one chip
	u32 map_bytes;
	u32 decoded_bytes;
	int regions;
	u16 p_id, a_id;
	int chips;	// 0: no device
	u64 size;
	const char *logged;
	const char *driver;
};

constexpr u32 MiB = 1u << 20;

constexpr probe_case probe_cases[] = {
	{"two chips", 20, 2 * MiB, 2 * MiB, 1, 2, 0, 2, 2 * MiB,
	 "fake-flash: Found 1 x16 devices at 0x100000 in 16-bit bank", "cfi_cmdset_0002"},
	{"a mirror", 20, 2 * MiB, MiB, 1, 2, 0, 1, MiB,
	 "fake-flash: Found an alias at 0x100000 for the chip at 0x0", "cfi_cmdset_0002"},
	{"no erase regions", 20, MiB, MiB, 0, 2, 0, 0, 0, nullptr, nullptr},
	{"only an alternate id", 20, MiB, MiB, 1, 0, 2, 1, MiB, "Amd/Fujitsu Extended Query Table at 0x0040",
	 "cfi_cmdset_0002"},
	{"an unknown id", 20, MiB, MiB, 1, 0x42, 0, 0, 0, "Support for command set 0042 not present",
	 nullptr},
	{"a chip larger than the map", 21, MiB, 2 * MiB, 1, 2, 0, 1, MiB,
	 "Reducing visibility of 2048KiB chip to 1024KiB", "cfi_cmdset_0002"},
};

} // namespace

KTEST(cfi_probe, chips_are_counted_mirrors_skipped_and_the_command_set_chosen)
{
	const u32 start = ktest_log_mark();
	for (const probe_case &c : probe_cases) {
		set_fake(c.dev_size, c.decoded_bytes, c.regions, c.p_id, c.a_id);
		set_fake_map(c.map_bytes);
		const u32 mark = ktest_log_mark();
		mtd_device *mtd = cfi_probe(&fake_map);
		if (bool(mtd) != bool(c.chips)) {
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: device %p", c.name, mtd);
			continue;
		}
		if (c.logged && !ktest_logged_since(mark, c.logged))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no \"%s\"", c.name, c.logged);
		if (!mtd) {
			if (fake_map.chip_private)
				ktest_fail(ktest_self, __FILE__, __LINE__, "%s: chipset kept", c.name);
			continue;
		}
		const cfi_chipset *cfi = cfi_of(&fake_map);
		if (cfi->chip_count != c.chips || mtd->size != c.size ||
		    mtd->numeraseregions != c.chips || strcmp(fake_map.chip_driver->name, c.driver))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d chips, size %llx, driver %s",
				   c.name, cfi->chip_count, (unsigned long long)mtd->size,
				   fake_map.chip_driver->name);
		if (c.chips == 2 && (cfi->chips[1].start != MiB || mtd->erase_regions[1].offset != MiB))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: second chip misplaced", c.name);
		map_destroy(mtd);
	}
	// Without a usable id the probe gives up with its warning.
	KTEST_EXPECT(ktest_logged_since(start, "gen_probe: No supported Vendor Command Set found"));
}

// An Intel/Sharp chip of 1 MiB whose version 1.4 table announces four hardware partitions:
// the table is read again as its length comes to light, and the chip becomes four
// flash_chips of 256 KiB sharing one program/erase engine.
KTEST(cfi_probe, hardware_partitions_become_one_chip_each_sharing_the_engine)
{
	set_fake(20, MiB, 1, P_ID_INTEL_EXT, 0);
	const u8 pri[] = {
		'P', 'R', 'I', '1', '4', 0x02, 0x02, 0, 0,	// erase suspend, partitions
		0, 0, 0, 0x33, 0, 1, 0x80, 0, 3, 3,		// one protection field
		0, 0,		// no burst read information
		1, 0, 0,	// one partition region (and its size)
		4, 0, 1, 1, 1, 1, 16, 0, 0, 1, 0, 0, 1, 0,	// 4 partitions, 16 x 64 KiB blocks
		6, 0, 8, 0, 16, 0,	// 64-byte program regions
	};
	memcpy(fake.query + 0x40, pri, sizeof pri);
	set_fake_map(MiB);
	const u32 mark = ktest_log_mark();
	mtd_device *mtd = cfi_probe(&fake_map);
	KTEST_ASSERT(mtd);
	const cfi_chipset *cfi = cfi_of(&fake_map);
	KTEST_EXPECT_EQ(cfi->chip_count, 4);
	KTEST_EXPECT_EQ(cfi->chip_shift, 18u);
	KTEST_EXPECT_EQ(cfi->chips[3].start, 3u << 18);
	KTEST_EXPECT(cfi->chips[0].partition_share &&
		     cfi->chips[3].partition_share == cfi->chips[0].partition_share);
	KTEST_EXPECT_EQ(mtd->writesize, 64u);
	KTEST_EXPECT(!(mtd->flags & MTD_BIT_WRITEABLE));
	KTEST_EXPECT(ktest_logged_since(mark,
		"fake-flash: 1 set(s) of 1 interleaved chips --> 4 partitions of 256 KiB"));
	map_destroy(mtd);
}

// One-time-programmable areas behind the secured-area command, on the chips that have
// them: a user area is listed, written word by word (old bytes kept), read back and locked
// through its register; a factory area is listed locked. Other chips list nothing.
KTEST(cfi_probe, otp_areas_are_listed_written_and_locked_where_chips_have_them)
{
	for (int factory = 0; factory < 2; factory++) {
		set_fake(20, MiB, 1, P_ID_AMD_STD, 0);
		fake.manufacturer = 0x0089;
		fake.device = 0x227e;
		fake.query[3] = factory ? 0x80 : 0;
		fake.secured[0] = 0x3412;
		set_fake_map(MiB);
		mtd_device *mtd = cfi_probe(&fake_map);
		KTEST_ASSERT(mtd);
		otp_region regions[2];
		size_t n = 0;
		KTEST_EXPECT_EQ(mtd_get_user_prot_info(mtd, sizeof regions, &n, regions), 0);
		KTEST_EXPECT_EQ(n, factory ? 0u : sizeof(otp_region));
		KTEST_EXPECT_EQ(mtd_get_fact_prot_info(mtd, sizeof regions, &n, regions), 0);
		KTEST_EXPECT_EQ(n, factory ? sizeof(otp_region) : 0u);
		u8 back[4];
		if (factory) {
			KTEST_EXPECT(regions[0].length == 256 && regions[0].locked == 1);
			KTEST_EXPECT_EQ(mtd_read_fact_prot_reg(mtd, 0, 2, &n, back), 0);
			KTEST_EXPECT(n == 2 && back[0] == 0x12 && back[1] == 0x34);
			map_destroy(mtd);
			continue;
		}
		KTEST_EXPECT(regions[0].start == 0 && regions[0].length == 256 && !regions[0].locked);
		// A record needs more room than its own 12 bytes.
		KTEST_EXPECT_EQ(mtd_get_user_prot_info(mtd, sizeof(otp_region), &n, regions),
				-ENOSPC);
		static const u8 data[3] = {0x01, 0x02, 0x03};
		KTEST_EXPECT_EQ(mtd_write_user_prot_reg(mtd, 3, 3, &n, data), 0);
		KTEST_EXPECT_EQ(n, 3u);
		KTEST_EXPECT_EQ(fake.secured[1], 0x01ff);
		KTEST_EXPECT_EQ(fake.secured[2], 0x0302);
		KTEST_EXPECT_EQ(mtd_read_user_prot_reg(mtd, 2, 4, &n, back), 0);
		KTEST_EXPECT(n == 4 && back[0] == 0xff && back[1] == 1 && back[2] == 2 && back[3] == 3);
		KTEST_EXPECT_EQ(mtd_lock_user_prot_reg(mtd, 0, 10), -EINVAL);
		KTEST_EXPECT_EQ(mtd_lock_user_prot_reg(mtd, 0, 256), 0);
		KTEST_EXPECT_EQ(fake.lock_register & 1, 0);
		KTEST_EXPECT_EQ(mtd_get_user_prot_info(mtd, sizeof regions, &n, regions), 0);
		KTEST_EXPECT_EQ(regions[0].locked, 1u);
		map_destroy(mtd);
	}
	// Chips without the areas report none.
	set_fake(20, MiB, 1, P_ID_AMD_STD, 0);
	set_fake_map(MiB);
	mtd_device *mtd = cfi_probe(&fake_map);
	KTEST_ASSERT(mtd);
	otp_region region;
	size_t n = 1;
	KTEST_EXPECT_EQ(mtd_get_user_prot_info(mtd, sizeof region, &n, &region), 0);
	KTEST_EXPECT_EQ(n, 0u);
	map_destroy(mtd);
}

// Chips with their own extras: 8 bytes of secured silicon read through the OTP slots, and
// block locks whose commands go to the block's own chip.
KTEST(cfi_probe, secured_silicon_and_vendor_block_locks_reach_the_right_chip)
{
	set_fake(20, MiB, 1, P_ID_AMD_STD, 0);
	fake.manufacturer = 0x0001;
	fake.device = 0x0050;
	fake.secured[1] = 0x2211;
	set_fake_map(MiB);
	mtd_device *mtd = cfi_probe(&fake_map);
	KTEST_ASSERT(mtd);
	u8 back[10];
	size_t n = 0;
	KTEST_EXPECT_EQ(mtd_read_user_prot_reg(mtd, 2, sizeof back, &n, back), 0);
	KTEST_EXPECT(n == 6 && back[0] == 0x11 && back[1] == 0x22);
	map_destroy(mtd);

	set_fake(20, 2 * MiB, 1, P_ID_AMD_STD, 0);
	fake.manufacturer = 0x001f;
	fake.device = 0x00d6;
	set_fake_map(2 * MiB);
	mtd = cfi_probe(&fake_map);
	KTEST_ASSERT(mtd);
	KTEST_EXPECT(mtd->flags & MTD_POWERUP_LOCK);
	KTEST_EXPECT_EQ(mtd_lock(mtd, MiB + 0x10000, 0x10000), 0);
	KTEST_EXPECT_EQ(fake.last_lock_cmd, MiB + 0x10000ul);
	KTEST_EXPECT_EQ(mtd_unlock(mtd, MiB + 0x10000, 0x10000), 0);
	KTEST_EXPECT_EQ(fake.last_unlock_cmd, MiB + 0x10000ul);
	map_destroy(mtd);
}

namespace {

struct frob_call {
	int chip;
	unsigned long adr;
	int len;
};
frob_call frob_calls[32];
int frob_count;
flash_map frob_map;
cfi_chipset *frob_cfi;
unsigned long fail_at = ~0ul;

int
record_frob(flash_map *, flash_chip *chip, unsigned long adr, int len, void *)
{
	if (frob_count < 32)
		frob_calls[frob_count] = {int(chip - frob_cfi->chips), adr, len};
	frob_count++;
	return adr == fail_at ? -EIO : 0;
}

struct frob_case {
	const char *name;
	u32 ofs, len;
	int result;
	int calls;
	frob_call last;
};

constexpr u32 KiB = 1024;

// Two chips of 128 KiB, each eight 8 KiB boot blocks and one 64 KiB block.
constexpr frob_case frob_cases[] = {
	{"the boot blocks", 0, 64 * KiB, 0, 8, {0, 56 * KiB, 8 * KiB}},
	{"small into large", 8 * KiB, 120 * KiB, 0, 8, {0, 64 * KiB, 64 * KiB}},
	{"across the chips", 64 * KiB, 80 * KiB, 0, 3, {1, 8 * KiB, 8 * KiB}},
	{"misaligned start", 4 * KiB, 4 * KiB, -EINVAL, 0, {}},
	{"end inside a large block", 0, 72 * KiB, -EINVAL, 0, {}},
	{"nothing", 16 * KiB, 0, 0, 0, {}},
	{"an error stops the walk", 0, 64 * KiB, -EIO, 3, {0, 16 * KiB, 8 * KiB}},
};

} // namespace

KTEST(cfi_probe, the_erase_block_walk_follows_regions_and_chips)
{
	static u8 chipset[sizeof(cfi_chipset) + 2 * sizeof(flash_chip)];
	frob_cfi = reinterpret_cast<cfi_chipset *>(chipset);
	frob_cfi->chip_count = 2;
	frob_cfi->chip_shift = 17;
	frob_cfi->chips[0].start = 0;
	frob_cfi->chips[1].start = 128 * KiB;
	frob_map.chip_private = frob_cfi;
	mtd_erase_region regions[4] = {
		{0, 8 * KiB, 8, nullptr},
		{64 * KiB, 64 * KiB, 1, nullptr},
		{128 * KiB, 8 * KiB, 8, nullptr},
		{192 * KiB, 64 * KiB, 1, nullptr},
	};
	static mtd_device mtd;
	mtd.driver_private = &frob_map;
	mtd.erase_regions = regions;
	mtd.numeraseregions = 4;
	for (const frob_case &c : frob_cases) {
		frob_count = 0;
		fail_at = c.result == -EIO ? c.last.adr : ~0ul;
		const int ret = cfi_varsize_frob(&mtd, record_frob, c.ofs, c.len, nullptr);
		const frob_call *last = frob_count ? &frob_calls[frob_count - 1] : nullptr;
		if (ret != c.result || frob_count != c.calls ||
		    (last && (last->chip != c.last.chip || last->adr != c.last.adr ||
			      last->len != c.last.len)))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: result %d after %d calls",
				   c.name, ret, frob_count);
	}
}

namespace {

struct command_case {
	u32 bank_width, swap;
	int interleave, device_width;
	u32 k;
	bus_word word;	// command 0x30
	u32 addr;
};

constexpr command_case command_cases[] = {
	{2, 0, 1, 2, 0x555, 0x0030, 0xaaa},	// the board: one x16 chip
	{2, 3, 1, 2, 0x555, 0x3000, 0xaaa},	// big-endian bus
	{2, 0, 2, 1, 0x555, 0x3030, 0xaaa},	// two x8 chips side by side
	{4, 0, 2, 2, 0x555, 0x00300030, 0x1554},
	{4, 3, 2, 2, 0x2aa, 0x30003000, 0xaa8},
	{4, 3, 1, 4, 0x555, 0x30000000, 0x1554},
	{1, 0, 1, 2, 0x2aa, 0x30, 0x555},	// an x16 chip in byte mode: A-1 set for 0x..AA
	{1, 0, 1, 2, 0x555, 0x30, 0xaaa},
};

} // namespace

KTEST(cfi_probe, commands_reach_every_interleaved_chip_in_the_bus_byte_order)
{
	for (const command_case &c : command_cases) {
		flash_map map{};
		map.bank_width = c.bank_width;
		map.swap = c.swap;
		cfi_chipset cfi{};
		cfi.interleave = c.interleave;
		cfi.device_width = c.device_width;
		const bus_word word = cfi_build_cmd(0x30, &map, &cfi);
		const u32 addr = cfi_build_cmd_addr(c.k, &map, &cfi);
		if (word != c.word || addr != c.addr)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "bank %u, %d x%d, swap %u: word %#x at %#x", c.bank_width,
				   c.interleave, 8 * c.device_width, c.swap, word, addr);
	}
}

namespace {

int fixups_applied[4];
int fixup_order;

void
first_fixup(mtd_device *)
{
	fixups_applied[0] = ++fixup_order;
}

void
second_fixup(mtd_device *)
{
	fixups_applied[1] = ++fixup_order;
}

void
other_chip_fixup(mtd_device *)
{
	fixups_applied[2] = ++fixup_order;
}

const cfi_fixup_entry fixup_rows[] = {
	{CFI_ID_ANY, CFI_ID_ANY, first_fixup},
	{0x0089, 0x0018, other_chip_fixup},
	{0x0089, 0x0017, second_fixup},
	{0x0001, CFI_ID_ANY, other_chip_fixup},
	{0, 0, nullptr},
};

} // namespace

KTEST(cfi_probe, every_matching_correction_row_applies_in_table_order)
{
	static u8 chipset[sizeof(cfi_chipset)];
	auto *cfi = reinterpret_cast<cfi_chipset *>(chipset);
	cfi->manufacturer_id = 0x0089;
	cfi->device_id = 0x0017;
	static flash_map map;
	map.chip_private = cfi;
	static mtd_device mtd;
	mtd.driver_private = &map;
	cfi_fixup(&mtd, fixup_rows);
	KTEST_EXPECT_EQ(fixups_applied[0], 1);
	KTEST_EXPECT_EQ(fixups_applied[1], 2);
	KTEST_EXPECT_EQ(fixups_applied[2], 0);
}

} // namespace kernel
