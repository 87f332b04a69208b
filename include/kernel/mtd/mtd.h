// Flash (MTD) devices: the device record a chip driver fills, the registry that numbers
// devices and tells its users about them, counted references, and the guarded entry points
// through which every user reaches a device's operations.
#pragma once

#include <kernel/device/device.h>
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/notifier.h>
#include <lib/list.h>
#include <kernel/types.h>
#include <uapi/dev/major.h>

namespace kernel {

struct backing_dev_info;
struct module;

// Read results of devices with ECC: EUCLEAN for flips corrected, EBADMSG uncorrectable.
struct mtd_device;

constexpr u8 MTD_ABSENT = 0;
constexpr u8 MTD_RAM = 1;
constexpr u8 MTD_ROM = 2;
constexpr u8 MTD_NORFLASH = 3;
constexpr u8 MTD_NANDFLASH = 4;

constexpr u32 MTD_WRITEABLE = 0x400;
constexpr u32 MTD_BIT_WRITEABLE = 0x800;
constexpr u32 MTD_NO_ERASE = 0x1000;
constexpr u32 MTD_POWERUP_LOCK = 0x2000;

constexpr u8 MTD_ERASE_DONE = 0x08;
constexpr u8 MTD_ERASE_FAILED = 0x10;

// One erase request; owned by its issuer and valid until its callback has run.
struct erase_info {
	mtd_device *mtd;
	u64 addr;
	u64 len;
	u64 fail_address;	// all ones: unknown
	void (*callback)(erase_info *self);
	uintptr_t private_data;
	u8 state;
	erase_info *next;
	u8 *saved_block;	// the partition layer's
	u32 saved_block_offset;
	u8 partial_start;
};

// oob_request modes: OOB bytes where the caller says, in the driver's free areas, or raw
// (data without ECC).
constexpr u32 OOB_MODE_PLACE = 0;
constexpr u32 OOB_MODE_AUTO = 1;
constexpr u32 OOB_MODE_RAW = 2;

struct oob_request {
	u32 mode;
	u32 len;
	u32 retlen;
	u32 ooblen;
	u32 oobretlen;
	u32 ooboffs;
	u8 *datbuf;
	u8 *oobbuf;
};

struct otp_region {
	u32 start;
	u32 length;
	u32 locked;
};

struct mtd_vec {
	const void *base;
	size_t len;
};

struct mtd_erase_region {
	u64 offset;
	u32 erasesize;
	u32 numblocks;
	unsigned long *lockmap;
};

// A device's operation slots; any may be null except erase. Users go through the mtd_*
// entry points below, which turn a null slot into -EOPNOTSUPP or -EROFS.
struct mtd_operations {
	int (*erase)(mtd_device *mtd, erase_info *instr);
	int (*point)(mtd_device *mtd, s64 from, size_t len, size_t *retlen, void **virt, u64 *phys);
	int (*unpoint)(mtd_device *mtd, s64 from, size_t len);
	unsigned long (*get_unmapped_area)(mtd_device *mtd, unsigned long len,
					   unsigned long offset, unsigned long flags);
	int (*read)(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf);
	int (*write)(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf);
	int (*panic_write)(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf);
	int (*read_oob)(mtd_device *mtd, s64 from, oob_request *ops);
	int (*write_oob)(mtd_device *mtd, s64 to, oob_request *ops);
	int (*get_fact_prot_info)(mtd_device *mtd, size_t len, size_t *retlen, otp_region *buf);
	int (*read_fact_prot_reg)(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf);
	int (*get_user_prot_info)(mtd_device *mtd, size_t len, size_t *retlen, otp_region *buf);
	int (*read_user_prot_reg)(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf);
	int (*write_user_prot_reg)(mtd_device *mtd, s64 to, size_t len, size_t *retlen,
				   const u8 *buf);
	int (*lock_user_prot_reg)(mtd_device *mtd, s64 from, size_t len);
	int (*writev)(mtd_device *mtd, const mtd_vec *vecs, unsigned long count, s64 to,
		      size_t *retlen);
	void (*sync)(mtd_device *mtd);
	int (*lock)(mtd_device *mtd, s64 ofs, u64 len);
	int (*unlock)(mtd_device *mtd, s64 ofs, u64 len);
	int (*is_locked)(mtd_device *mtd, s64 ofs, u64 len);
	int (*block_isreserved)(mtd_device *mtd, s64 ofs);
	int (*block_isbad)(mtd_device *mtd, s64 ofs);
	int (*block_markbad)(mtd_device *mtd, s64 ofs);
	int (*suspend)(mtd_device *mtd);
	void (*resume)(mtd_device *mtd);
	int (*driver_get)(mtd_device *mtd);
	void (*driver_put)(mtd_device *mtd);
};

// One flash device or partition. The driver owns the record; the core never frees it.
struct mtd_device {
	u8 type;
	u32 flags;
	u64 size;
	u32 erasesize;
	u32 writesize;	// never 0
	u32 write_buffer_size;
	u32 oobsize;
	u32 oob_usable;
	u32 erase_shift;	// set at registration, 0 when not a power of two
	u32 write_shift;
	u32 erase_mask;
	u32 write_mask;
	u32 bitflip_threshold;
	const char *name;
	int index;	// set at registration
	void *ecc_layout;
	u32 ecc_step_size;
	u32 ecc_strength;	// 0: no ECC
	int numeraseregions;
	mtd_erase_region *erase_regions;
	mtd_operations ops;
	backing_dev_info *backing_device;	// chosen by type at registration when null
	notifier_block reboot_entry;	// the chip driver's reboot callback
	u32 corrected_bits;
	u32 ecc_failures;
	u32 bad_blocks;
	u32 bbt_blocks;
	int subpage_shift;
	void *driver_private;
	module *owner;
	device dev;	// "mtd%d" in class "mtd", number (90, 2 * index)
	// Guarded by the device-table mutex.
	int use_count;
};

// A registered user of the registry; add and remove run with the device-table mutex held.
struct mtd_user {
	void (*add)(mtd_device *mtd);
	void (*remove)(mtd_device *mtd);
	list_link list;
};

// Registration: 0, or 1 when no index could be had.
[[nodiscard]] int mtd_device_add(mtd_device *mtd);
// 0, -ENODEV when mtd is not registered, -EBUSY (still registered) when references remain.
[[nodiscard]] int mtd_device_remove(mtd_device *mtd);
void register_mtd_user(mtd_user *user);
[[nodiscard]] int unregister_mtd_user(mtd_user *user);
// The registered device with the lowest index >= index, or null; device-table mutex held.
[[nodiscard]] mtd_device *__mtd_next_device(int index);
// The device-table mutex, which these take and release.
extern mutex mtd_table_mutex;
void mtd_table_lock() ACQUIRE(mtd_table_mutex);
void mtd_table_unlock() RELEASE(mtd_table_mutex);

// References. The __ forms expect the device-table mutex held.
[[nodiscard]] int __get_mtd_device(mtd_device *mtd);
void __put_mtd_device(mtd_device *mtd);
// mtd or error pointer; index -1 means "mtd itself, when registered".
[[nodiscard]] mtd_device *get_mtd_device(mtd_device *mtd, int index);
[[nodiscard]] mtd_device *get_mtd_device_nm(const char *name);
void put_mtd_device(mtd_device *mtd);

// Guarded entry points: range (-EINVAL), writeable flag (-EROFS), slot present (-EOPNOTSUPP).
[[nodiscard]] int mtd_point(mtd_device *mtd, s64 from, size_t len, size_t *retlen, void **virt,
			    u64 *phys);
[[nodiscard]] int mtd_unpoint(mtd_device *mtd, s64 from, size_t len);
[[nodiscard]] long mtd_get_unmapped_area(mtd_device *mtd, unsigned long len,
					 unsigned long offset, unsigned long flags);
[[nodiscard]] int mtd_read(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf);
[[nodiscard]] int mtd_write(mtd_device *mtd, s64 to, size_t len, size_t *retlen,
			    const u8 *buf);
[[nodiscard]] int mtd_panic_write(mtd_device *mtd, s64 to, size_t len, size_t *retlen,
				  const u8 *buf);
[[nodiscard]] int mtd_read_oob(mtd_device *mtd, s64 from, oob_request *ops);
[[nodiscard]] int mtd_write_oob(mtd_device *mtd, s64 to, oob_request *ops);
[[nodiscard]] int mtd_erase(mtd_device *mtd, erase_info *instr);
[[nodiscard]] int mtd_get_fact_prot_info(mtd_device *mtd, size_t len, size_t *retlen,
					 otp_region *buf);
[[nodiscard]] int mtd_get_user_prot_info(mtd_device *mtd, size_t len, size_t *retlen,
					 otp_region *buf);
[[nodiscard]] int mtd_read_fact_prot_reg(mtd_device *mtd, s64 from, size_t len,
					 size_t *retlen, u8 *buf);
[[nodiscard]] int mtd_read_user_prot_reg(mtd_device *mtd, s64 from, size_t len,
					 size_t *retlen, u8 *buf);
[[nodiscard]] int mtd_write_user_prot_reg(mtd_device *mtd, s64 to, size_t len,
					  size_t *retlen, const u8 *buf);
[[nodiscard]] int mtd_lock_user_prot_reg(mtd_device *mtd, s64 from, size_t len);
[[nodiscard]] int mtd_lock(mtd_device *mtd, s64 ofs, u64 len);
[[nodiscard]] int mtd_unlock(mtd_device *mtd, s64 ofs, u64 len);
[[nodiscard]] int mtd_is_locked(mtd_device *mtd, s64 ofs, u64 len);
[[nodiscard]] int mtd_block_isreserved(mtd_device *mtd, s64 ofs);
[[nodiscard]] int mtd_block_isbad(mtd_device *mtd, s64 ofs);
[[nodiscard]] int mtd_block_markbad(mtd_device *mtd, s64 ofs);
[[nodiscard]] int mtd_writev(mtd_device *mtd, const mtd_vec *vecs, unsigned long count,
			     s64 to, size_t *retlen);
// A temporary buffer of at most *size bytes (size written back), or null; may sleep.
[[nodiscard]] void *mtd_kmalloc_up_to(const mtd_device *mtd, size_t *size);

// Called by a chip driver when an erase has finished.
void mtd_erase_callback(erase_info *instr);

} // namespace kernel
