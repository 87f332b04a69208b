// One scan of a disk's partition table: the record the table parsers fill, and the sector
// reads they make through it. Parsers are tried in order until one recognises the disk.
#pragma once

#include <kernel/block/genhd.h>
#include <kernel/types.h>

namespace kernel {

// One partition a parser found; a count of 0 means the slot is empty.
struct partition_slot {
	u64 from;
	u64 size;
	int flags;		// ADDPART_FLAG_*
	bool has_info;
	disk_part_info info;
};

struct partition_scan_state {
	bdev *bdev;
	char name[BDEVNAME_SIZE];	// the disk's, or "p" when that ends in a digit
	partition_slot *parts;		// limit slots; slot 0 is never filled
	int next;			// the next free slot, for logical partitions
	int limit;
	bool access_beyond_eod;		// a parser asked for a sector past the capacity
	char *pp_buf;			// the console line being built, one page
};

constexpr size_t PARTITION_MESSAGE_SIZE = 4096;

// A parser: 1 when it recognised the disk (slots filled, maybe none), 0 when the disk is
// not its kind, negative when it could not read.
using partition_parser = int (*)(partition_scan_state *state);

// A filled state, null (no table, capacity 0, no memory) or an error pointer.
[[nodiscard]] partition_scan_state *partition_table_check(gendisk *disk, bdev *bdev);
void partition_scan_free(partition_scan_state *state);

// The sector read of parsers: sectors at or past the capacity are not read but flag the
// state. Null on failure.
[[nodiscard]] unsigned char *read_part_sector(partition_scan_state *state, u64 sector,
					      sector_handle *p);
// Appends to the state's console line.
void partition_message(partition_scan_state *state, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));

} // namespace kernel
