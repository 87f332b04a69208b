// Common Flash Interface chips (JEDEC JESD68): the query table a chip answers in query mode,
// the description of all chips behind one flash_map that the probe builds, the per-chip state
// the command sets keep, and the helpers the probe and the command sets share.
//
// Locks: each flash_chip's mutex serialises every command sequence to that chip; its state
// tells other tasks an operation runs, and they sleep on its wq until put_chip wakes them.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/mtd/mtd_map.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>

namespace kernel {

struct mtd_device;

// One access of the map's bank width (1, 2 or 4 bytes) in the low bytes.
using bus_word = u32;

// What a chip is doing; the numbers appear in messages.
enum class chip_state : int {
	READY,
	STATUS,
	CFI_QUERY,
	JEDEC_QUERY,
	ERASING,
	ERASE_SUSPENDING,
	ERASE_SUSPENDED,
	WRITING,
	WRITING_TO_BUFFER,
	OTP_WRITE,
	WRITE_SUSPENDING,
	WRITE_SUSPENDED,
	PM_SUSPENDED,
	SYNCING,
	UNLOADING,
	LOCKING,
	UNLOCKING,
	POINT,
	XIP_WHILE_ERASING,
	XIP_WHILE_WRITING,
	SHUTDOWN,
};
static_assert(int(chip_state::SHUTDOWN) == 20);

// The CFI query as the chip stores it from query offset 0x10 on: byte-packed, multi-byte
// fields little-endian; erase_region_info holds num_erase_regions descriptors (bits 0-15
// blocks - 1, bits 16-31 block size / 256).
struct [[gnu::packed]] cfi_query {
	u8 qry[3];
	u16 p_id;
	u16 p_adr;
	u16 a_id;
	u16 a_adr;
	u8 vcc_min;
	u8 vcc_max;
	u8 vpp_min;
	u8 vpp_max;
	u8 word_write_timeout_typ;	// 2^N us
	u8 buf_write_timeout_typ;	// 2^N us, 0: no buffer programming
	u8 block_erase_timeout_typ;	// 2^N ms
	u8 chip_erase_timeout_typ;	// 2^N ms
	u8 word_write_timeout_max;	// 2^N times typical
	u8 buf_write_timeout_max;
	u8 block_erase_timeout_max;
	u8 chip_erase_timeout_max;
	u8 dev_size;	// 2^N bytes
	u16 interface_desc;
	u16 max_buf_write_size;	// 2^N bytes
	u8 num_erase_regions;
	u32 erase_region_info[];
};
static_assert(__builtin_offsetof(cfi_query, p_id) == 3);
static_assert(__builtin_offsetof(cfi_query, a_adr) == 9);
static_assert(__builtin_offsetof(cfi_query, word_write_timeout_typ) == 15);
static_assert(__builtin_offsetof(cfi_query, dev_size) == 23);
static_assert(__builtin_offsetof(cfi_query, max_buf_write_size) == 26);
static_assert(__builtin_offsetof(cfi_query, num_erase_regions) == 28);
static_assert(sizeof(cfi_query) == 29);

// The AMD/Fujitsu primary extended query table (16 bytes).
struct [[gnu::packed]] amd_ext_query {
	u8 pri[3];
	u8 major_version;
	u8 minor_version;
	u8 silicon_revision;	// bits 0-1: address-sensitive unlock
	u8 erase_suspend;	// 0 none, 1 read, 2 read and program during suspend
	u8 block_protect;
	u8 temp_block_unprotect;
	u8 block_protect_scheme;
	u8 simultaneous_ops;
	u8 burst_mode;
	u8 page_mode;
	u8 vpp_min;
	u8 vpp_max;
	u8 top_bottom;	// 2 bottom boot, 3 top boot, 4 and 5 uniform
};
static_assert(sizeof(amd_ext_query) == 16);

// The Intel/Sharp primary extended query table: 19 fixed bytes, then extra data whose length
// depends on the minor version.
struct [[gnu::packed]] cfi_pri_intelext {
	u8 pri[3];
	u8 major_version;
	u8 minor_version;
	u32 feature_support;	// bit 1 erase suspend, 5 instant locking, 9 partitions
	u8 suspend_cmd_support;	// bit 0: programming while an erase is suspended
	u16 blk_status_reg_mask;
	u8 vcc_optimum;
	u8 vpp_optimum;
	u8 num_protection_fields;
	u16 prot_reg_addr;
	u8 fact_prot_reg_size;
	u8 user_prot_reg_size;
	u8 extra[];
};
static_assert(__builtin_offsetof(cfi_pri_intelext, feature_support) == 5);
static_assert(__builtin_offsetof(cfi_pri_intelext, suspend_cmd_support) == 9);
static_assert(__builtin_offsetof(cfi_pri_intelext, num_protection_fields) == 14);
static_assert(sizeof(cfi_pri_intelext) == 19);

struct flash_chip;

// One physical chip split into hardware partitions: who owns its single program/erase engine.
struct flash_chip_share {
	struct mutex lock;
	flash_chip *program_owner;
	flash_chip *erase_owner;
};

// One chip, or one set of interleaved chips, or one hardware partition of one.
struct flash_chip {
	u32 start;	// offset in the map
	int point_count;
	chip_state state;
	chip_state old_state;
	u32 erase_was_suspended : 1;
	struct mutex mutex;
	wait_queue_head wq;
	int word_write_us;
	int buffer_write_us;
	int erase_us;
	int word_write_max_us;
	int buffer_write_max_us;
	int erase_max_us;
	flash_chip_share *partition_share;
};

// All chips behind one map, kept in its chip_private.
struct cfi_chipset {
	u16 command_set;
	void *ext_query;	// amd_ext_query or cfi_pri_intelext, owned
	int interleave;	// 1 or 2
	int device_width;	// bytes: 1, 2 or 4
	int mode;	// 1: found by the CFI query
	int unlock_addr1;
	int unlock_addr2;
	cfi_query *query;	// owned
	int manufacturer_id;
	int device_id;
	int chip_count;
	bus_word sector_erase_command;
	u32 chip_shift;
	flash_chip chips[];
};

// One row of a correction table; 0xffff matches any; a null fixup ends the table.
struct cfi_fixup_entry {
	u16 match_manufacturer;
	u16 match_device;
	void (*fixup)(mtd_device *mtd);
};
constexpr u16 CFI_ID_ANY = 0xffff;

// How the generic probe asks whether a chip answers at a base.
struct probe_method {
	const char *name;
	int (*probe_chip)(flash_map *map, u32 base, unsigned long *chip_map, cfi_chipset *cfi);
};

// Command-set ids.
constexpr u16 P_ID_NONE = 0x0000;
constexpr u16 P_ID_INTEL_EXT = 0x0001;
constexpr u16 P_ID_AMD_STD = 0x0002;
constexpr u16 P_ID_INTEL_STD = 0x0003;
constexpr u16 P_ID_WINBOND = 0x0006;
constexpr u16 P_ID_INTEL_PERFORMANCE = 0x0200;
constexpr u16 P_ID_SST_OLD = 0x0701;
constexpr u16 P_ID_RESERVED = 0xffff;

// Bus words and command placement for the chipset's geometry.
[[nodiscard]] bus_word cfi_build_cmd(u8 cmd, const flash_map *map, const cfi_chipset *cfi);
// The map offset of command offset k relative to base.
[[nodiscard]] u32 cfi_build_cmd_addr(u32 k, const flash_map *map, const cfi_chipset *cfi);
// Writes command cmd at command offset k relative to base.
void cfi_send_gen_cmd(u8 cmd, u32 k, u32 base, flash_map *map, const cfi_chipset *cfi);
// The query byte at query offset n relative to base.
[[nodiscard]] u8 cfi_read_query(flash_map *map, u32 base, u32 n, const cfi_chipset *cfi);

// Query mode. present and on give 1 when every interleaved chip shows "QRY".
[[nodiscard]] int cfi_qry_present(flash_map *map, u32 base, const cfi_chipset *cfi);
[[nodiscard]] int cfi_qry_mode_on(u32 base, flash_map *map, cfi_chipset *cfi);
void cfi_qry_mode_off(u32 base, flash_map *map, cfi_chipset *cfi);
// A new copy of size bytes of the extended table at query address adr, or null (adr 0 too).
[[nodiscard]] void *cfi_read_pri(flash_map *map, u16 adr, u16 size, const char *name);
// Calls every row of table that matches the chips' ids, in table order.
void cfi_fixup(mtd_device *mtd, const cfi_fixup_entry *table);

// Calls frob once per erase block of [ofs, ofs + len), across regions and chips: 0, -EINVAL
// for an end not aligned to its region's block size, or the first error of frob.
using varsize_frob_t = int (*)(flash_map *map, flash_chip *chip, unsigned long adr, int len,
			       void *thunk);
[[nodiscard]] int cfi_varsize_frob(mtd_device *mtd, varsize_frob_t frob, s64 ofs, u64 len,
				   void *thunk);

// The generic probe and the CFI method; the device, or null. Sleeps.
[[nodiscard]] mtd_device *mtd_do_chip_probe(flash_map *map, const probe_method *method);
[[nodiscard]] mtd_device *cfi_probe(flash_map *map);

// The command sets: the device of the chips the probe described in map->chip_private, or
// null. primary chooses the query's primary extended table, else the alternate one.
[[nodiscard]] mtd_device *cfi_cmdset_0001(flash_map *map, int primary);
[[nodiscard]] mtd_device *cfi_cmdset_0002(flash_map *map, int primary);

} // namespace kernel
