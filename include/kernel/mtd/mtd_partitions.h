// MTD partitions and partition parsers. A partition is an mtd_device of its own whose
// operations add its offset and forward to the underlying device (the master). Partitions
// come from a table of mtd_partition_entry rows, given by a board driver or produced by a
// registered parser; the partition named "rootfs" is split once per boot by the parsers of
// type MTD_PARSER_ROOTFS, which add "rootfs_data" behind the image it holds.
//
// Locks: the partition-list mutex guards the list of all partitions; registration runs
// outside it except on the removal paths. The parser list is only changed at start-up.
#pragma once

#include <kernel/mtd/mtd.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct module;

// Special row offsets: start where the previous row ended; the same rounded up to the
// master's next erase block; start there and leave `size` bytes free at the master's end.
constexpr u64 MTDPART_OFS_APPEND = u64(-1);
constexpr u64 MTDPART_OFS_NXTBLK = u64(-2);
constexpr u64 MTDPART_OFS_RETAIN = u64(-3);
// Row size 0: up to the end of the master.
constexpr u64 MTDPART_SIZ_FULL = 0;

// A writable partition whose start or end is not on a master erase block: erases are
// widened to whole master blocks and the bytes outside the partition restored.
constexpr u32 MTD_PARTIAL_ERASE = 0x8000;

// One row of a partition table.
struct mtd_partition_entry {
	const char *name;
	u64 size;
	u64 offset;
	u32 mask_flags = 0;	// master flags the partition does not get (0x400: read-only)
	void *ecc_layout = nullptr;
};

// Parser type of the root splitters; lookups by name ignore the type.
constexpr u32 MTD_PARSER_ROOTFS = 1;	// splits a root file system partition

// A partition parser. parse returns the number of rows (> 0) with *rows set to an array the
// caller frees with kfree, 0 when nothing was found, or a negative error.
struct mtd_parser {
	list_link list;
	module *owner;
	const char *name;
	int (*parse)(mtd_device *mtd, mtd_partition_entry **rows, void *data);
	u32 type;
};

// Registers the master's partitions: the named parsers first (null: "cmdlinepart",
// "ofpart"), else the table, else the master whole. 0 or an error; may sleep.
[[nodiscard]] int mtd_device_parse_register(mtd_device *master, const char *const *names,
					    void *parser_data, const mtd_partition_entry *table,
					    int count);
// Removes every partition of the master, then the master when registered. 0 or an error.
[[nodiscard]] int mtd_device_unregister(mtd_device *master);

// Adds rows in order; an error stops at that row (earlier partitions stay).
[[nodiscard]] int mtd_partitions_add(mtd_device *master, const mtd_partition_entry *rows,
				     int count);
// 0, or the last removal error (that partition stays).
[[nodiscard]] int mtd_partitions_remove(mtd_device *master);
// Run-time partitions: the new one may not start or end inside an existing one (-EINVAL).
[[nodiscard]] int mtd_add_partition(mtd_device *master, const char *name, s64 offset,
				    s64 length);
// The master's partition with that device index: 0, -EINVAL when none, or the removal error.
[[nodiscard]] int mtd_del_partition(mtd_device *master, int index);

int mtd_is_partition(const mtd_device *mtd);
// The master and the offset on it; the device itself and 0 when it is not a partition.
mtd_device *mtdpart_get_master(const mtd_device *mtd);
u64 mtdpart_get_offset(const mtd_device *mtd);
u64 mtd_get_device_size(const mtd_device *mtd);

void register_mtd_parser(mtd_parser *parser);
void deregister_mtd_parser(mtd_parser *parser);
// Runs parsers by name in order until one finds rows: the count, 0, or the last error.
[[nodiscard]] int mtd_parse_partitions(mtd_device *mtd, const char *const *names,
				       mtd_partition_entry **rows, void *data);
// Runs every parser of the type, newest first, until one finds rows.
[[nodiscard]] int parse_mtd_partitions_by_type(mtd_device *mtd, u32 type,
					       mtd_partition_entry **rows, void *data);

// Image signatures at the start of a root partition ("squashfs-split").
constexpr u32 MTDSPLIT_PART_TYPE_SQUASHFS = 1;
constexpr u32 MTDSPLIT_PART_TYPE_JFFS2 = 2;
constexpr u32 MTDSPLIT_PART_TYPE_UBI = 3;

// The squashfs image at offset: its bytes_used (low 32 bits) in *len. 0, -EIO (unreadable),
// -EINVAL (no image, or it runs past the device), -ENODEV (empty).
[[nodiscard]] int mtd_get_squashfs_len(mtd_device *mtd, u32 offset, u32 *len);
// 0 with the signature's type in *type (may be null), the read error, -EIO or -EINVAL.
[[nodiscard]] int mtd_check_rootfs_magic(mtd_device *mtd, u64 offset, u32 *type);
// The first erase block from start below limit holding a signature: 0, or -ENODEV.
[[nodiscard]] int mtd_find_rootfs_from(mtd_device *mtd, u64 start, u64 limit, u64 *offset,
				       u32 *type);

} // namespace kernel
