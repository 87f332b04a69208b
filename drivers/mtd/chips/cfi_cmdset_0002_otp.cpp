// One-time-programmable areas of the AMD/Fujitsu command set. Only some chips of maker
// 0x0089 have them: one 256-byte area per chip behind the secured-area command (88 after the
// unlock cycles), a factory area (locked) when bit 7 of query byte 3 is set, else a user
// area that can be programmed and then locked through its lock register (40). Some chips of
// maker 0x0001 have 8 bytes of secured silicon instead, read the same way.
//
// Every other chip reports none: no records, no bytes.
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <kernel/time/delay.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>

#include "cfi_cmdset_0002.h"
#include "cfi_internal.h"

namespace kernel {

namespace {

constexpr u32 OTP_AREA = 256;
constexpr u32 SECSI_BYTES = 8;

bool
has_otp_areas(const cfi_chipset *cfi)
{
	return cfi->manufacturer_id == 0x0089 &&
	       ((cfi->device_width == 1 && (cfi->device_id & 0xff) == 0x7e) ||
		(cfi->device_width == 2 && cfi->device_id == 0x227e));
}

void
send_cmd_at(flash_map *map, u8 cmd, unsigned long adr)
{
	map->write(map, cfi_build_cmd(cmd, map, cfi_of(map)), adr);
}

// Whether the chip's area is the factory one: query byte 3, bit 7.
int
read_factory_flag(flash_map *map, flash_chip *chip, bool *factory)
{
	cfi_chipset *cfi = cfi_of(map);
	mutex_lock(&chip->mutex);
	int ret = amdstd_get_chip(map, chip, chip->start, chip_state::CFI_QUERY);
	if (!ret) {
		(void)cfi_qry_mode_on(chip->start, map, cfi);
		*factory = cfi_read_query(map, chip->start, 3, cfi) & 0x80;
		cfi_qry_mode_off(chip->start, map, cfi);
		amdstd_put_chip(map, chip, chip->start);
	}
	mutex_unlock(&chip->mutex);
	return ret;
}

// The lock register shows up at address 0 after 40; bit 0 clear means locked. Mutex held.
u8
read_lock_register(flash_map *map, flash_chip *chip)
{
	cfi_chipset *cfi = cfi_of(map);
	amdstd_send_unlocked(0x40, chip, map, cfi);
	return cfi_read_query(map, chip->start, 0, cfi);
}

void
leave_lock_register(flash_map *map, const flash_chip *chip)
{
	send_cmd_at(map, 0x90, chip->start);
	send_cmd_at(map, 0x00, chip->start);
}

int
user_area_locked(flash_map *map, flash_chip *chip, bool *locked)
{
	mutex_lock(&chip->mutex);
	int ret = amdstd_get_chip(map, chip, chip->start, chip_state::LOCKING);
	if (!ret) {
		*locked = !(read_lock_register(map, chip) & 1);
		leave_lock_register(map, chip);
		amdstd_put_chip(map, chip, chip->start);
	}
	mutex_unlock(&chip->mutex);
	return ret;
}

// What is done to the bytes [adr, adr + len) of one chip's area.
using otp_action = int (*)(flash_map *map, flash_chip *chip, unsigned long adr, size_t len,
			   u8 *buf);

int
otp_read(flash_map *map, flash_chip *chip, unsigned long adr, size_t len, u8 *buf)
{
	mutex_lock(&chip->mutex);
	while (chip->state != chip_state::READY)
		cfi_chip_sleep(chip);
	amdstd_otp_enter(map, chip);
	cfi_invalidate(map, chip->start + adr, len);
	map->copy_from(map, buf, chip->start + adr, len);
	amdstd_otp_leave(map, chip);
	wake_up(&chip->wq);
	mutex_unlock(&chip->mutex);
	return 0;
}

// Word by word; the old bytes of a partly written word are read inside the area first.
int
otp_write(flash_map *map, flash_chip *chip, unsigned long adr, size_t len, u8 *buf)
{
	const u32 bw = map->bank_width;
	while (len) {
		const u32 first = u32(adr & (bw - 1));
		const unsigned long bus_ofs = adr - first;
		const u32 n = len < bw - first ? u32(len) : bw - first;
		bus_word w = cfi_all_ones(map);
		if (n != bw) {
			mutex_lock(&chip->mutex);
			amdstd_otp_enter(map, chip);
			w = map->read(map, chip->start + bus_ofs);
			amdstd_otp_leave(map, chip);
			mutex_unlock(&chip->mutex);
		}
		for (u32 k = 0; k < n; k++)
			w = cfi_word_with_byte(w, first + k, buf[k]);
		int ret = amdstd_write_oneword(map, chip, bus_ofs, w, chip_state::OTP_WRITE);
		if (ret)
			return ret;
		adr += n;
		buf += n;
		len -= n;
	}
	return 0;
}

// Clears the lock bit of a whole area; the chip needs up to 2 ms for it.
int
otp_lock(flash_map *map, flash_chip *chip, unsigned long adr, size_t len, u8 *)
{
	if (adr != 0 || len != OTP_AREA)
		return -EINVAL;
	mutex_guard guard(&chip->mutex);
	int ret = amdstd_get_chip(map, chip, chip->start, chip_state::LOCKING);
	if (ret)
		return ret;
	chip->state = chip_state::LOCKING;
	const u8 lockreg = read_lock_register(map, chip) & ~1u;
	send_cmd_at(map, 0xa0, chip->start);
	send_cmd_at(map, lockreg, chip->start);
	const unsigned long deadline = jiffies + usecs_to_jiffies(2000);
	while (!amdstd_chip_ready(map, chip->start)) {
		if (time_after(jiffies, deadline)) {
			printk(KERN_ERR "Waiting for chip to be ready timed out.\n");
			ret = -EIO;
			break;
		}
		__udelay(1);
	}
	leave_lock_register(map, chip);
	chip->state = chip_state::READY;
	amdstd_put_chip(map, chip, chip->start);
	return ret;
}

// Walks the chips' areas of one kind (user or factory) with a running offset. Without an
// action it lists them as otp_region records, each of which needs more than its 12 bytes
// of room left; with one, it applies it to the bytes the range covers.
int
otp_walk(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf, otp_action action,
	 bool user)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	*retlen = 0;
	if (!has_otp_areas(cfi))
		return 0;
	u32 running = 0;
	u64 ofs = u64(from);
	for (int i = 0; i < cfi->chip_count && (len || !action); i++) {
		flash_chip *chip = &cfi->chips[i];
		bool factory = false;
		int ret = read_factory_flag(map, chip, &factory);
		if (ret)
			return ret;
		if (factory == user)
			continue;
		if (!action) {
			bool locked = true;
			if (!factory && (ret = user_area_locked(map, chip, &locked)))
				return ret;
			if (len <= sizeof(otp_region))
				return -ENOSPC;
			len -= sizeof(otp_region);
			auto *region = reinterpret_cast<otp_region *>(buf);
			*region = {running, OTP_AREA, locked ? 1u : 0u};
			buf += sizeof(otp_region);
			*retlen += sizeof(otp_region);
			running += OTP_AREA;
			continue;
		}
		if (ofs >= OTP_AREA) {
			ofs -= OTP_AREA;
			continue;
		}
		const size_t n = len < OTP_AREA - ofs ? len : size_t(OTP_AREA - ofs);
		if ((ret = action(map, chip, (unsigned long)ofs, n, buf)))
			return ret;
		ofs = 0;
		buf += n;
		len -= n;
		*retlen += n;
	}
	return 0;
}

} // namespace

void
amdstd_otp_enter(flash_map *map, const flash_chip *chip)
{
	amdstd_send_unlocked(0x88, chip, map, cfi_of(map));
}

void
amdstd_otp_leave(flash_map *map, const flash_chip *chip)
{
	const cfi_chipset *cfi = cfi_of(map);
	amdstd_send_unlocked(0x90, chip, map, cfi);
	cfi_send_gen_cmd(0x00, u32(cfi->unlock_addr1), chip->start, map, cfi);
}

int
cfi_amdstd_get_fact_prot_info(mtd_device *mtd, size_t len, size_t *retlen, otp_region *buf)
{
	return otp_walk(mtd, 0, len, retlen, reinterpret_cast<u8 *>(buf), nullptr, false);
}

int
cfi_amdstd_get_user_prot_info(mtd_device *mtd, size_t len, size_t *retlen, otp_region *buf)
{
	return otp_walk(mtd, 0, len, retlen, reinterpret_cast<u8 *>(buf), nullptr, true);
}

int
cfi_amdstd_read_fact_prot_reg(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
{
	return otp_walk(mtd, from, len, retlen, buf, otp_read, false);
}

int
cfi_amdstd_read_user_prot_reg(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
{
	return otp_walk(mtd, from, len, retlen, buf, otp_read, true);
}

int
cfi_amdstd_write_user_prot_reg(mtd_device *mtd, s64 to, size_t len, size_t *retlen,
			       const u8 *buf)
{
	// The walk hands the buffer on untouched to the write action.
	return otp_walk(mtd, to, len, retlen, const_cast<u8 *>(buf), otp_write, true);
}

int
cfi_amdstd_lock_user_prot_reg(mtd_device *mtd, s64 from, size_t len)
{
	size_t retlen;
	return otp_walk(mtd, from, len, &retlen, nullptr, otp_lock, true);
}

int
cfi_amdstd_secsi_read(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	int chipnum = int(u64(from) >> 3);
	u32 ofs = u32(from) & (SECSI_BYTES - 1);
	*retlen = 0;
	while (len && chipnum < cfi->chip_count) {
		const size_t n = len < SECSI_BYTES - ofs ? len : SECSI_BYTES - ofs;
		(void)otp_read(map, &cfi->chips[chipnum], ofs, n, buf);
		*retlen += n;
		buf += n;
		len -= n;
		ofs = 0;
		chipnum++;
	}
	return 0;
}

} // namespace kernel
