// The partition-table walk: sectors come from the whole disk's page cache, the table parsers
// are tried in order on one scan state, and the console line they build says what was found
// (" mtdblock1: unknown partition table" when no parser knows the disk).
#include <stdarg.h>

#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "../genhd/genhd_internal.h"
#include "partition_scan.h"
#include "partition_tables.h"

namespace kernel {

namespace {

// Splits a sector number in two for read_dev_sector: sector 9 lies in page 1 (9 / 8), at byte 512
// (9 % 8 * 512).
constexpr unsigned SECTORS_PER_PAGE = 4096 / 512;

// The table formats this kernel reads, in the order they are tried.
const partition_parser partition_parsers[] = {gpt_partition, mbr_partition, nullptr};

partition_scan_state *
scan_state_alloc(gendisk *disk)
{
	auto *state = static_cast<partition_scan_state *>(kzalloc(sizeof(partition_scan_state),
								   GFP_KERNEL));
	if (!state)
		return nullptr;
	state->limit = disk_max_parts(disk);
	state->parts = static_cast<partition_slot *>(
		kzalloc(size_t(state->limit) * sizeof(partition_slot), GFP_KERNEL));
	state->pp_buf = static_cast<char *>(kmalloc(PARTITION_MESSAGE_SIZE, GFP_KERNEL));
	// One path serves whichever allocation failed, since kfree ignores null.
	if (!state->parts || !state->pp_buf) {
		kfree(state->parts);
		kfree(state->pp_buf);
		kfree(state);
		return nullptr;
	}
	// partition_message finds the end of the text with strlen, so the buffer must hold a
	// terminated string before the first append.
	state->pp_buf[0] = '\0';
	return state;
}

} // namespace

// The returned pointer leads into a page cache page and is valid only while p keeps its reference,
// which put_dev_sector gives back. On failure p->v is null, so putting it does nothing.
unsigned char *
read_dev_sector(bdev *bdev, u64 sector, sector_handle *p)
{
	address_space *mapping = bdev->inode->mapping;
	page *pg = read_cache_page_gfp(mapping, static_cast<unsigned long>(sector / SECTORS_PER_PAGE),
				       mapping_gfp_mask(mapping));
	if (IS_ERR(pg)) {
		p->v = nullptr;
		return nullptr;
	}
	if (page_flag_test(pg, PG_error)) {
		put_page(pg);
		p->v = nullptr;
		return nullptr;
	}
	p->v = pg;
	return static_cast<unsigned char *>(page_address(pg)) + (sector % SECTORS_PER_PAGE) * 512;
}

void
put_dev_sector(sector_handle p)
{
	if (p.v)
		put_page(p.v);
}

unsigned char *
read_part_sector(partition_scan_state *state, u64 sector, sector_handle *p)
{
	if (sector >= get_capacity(state->bdev->disk)) {
		state->access_beyond_eod = true;
		p->v = nullptr;
		return nullptr;
	}
	return read_dev_sector(state->bdev, sector, p);
}

// vsnprintf gets only the room that is left, so text that does not fit is cut and the line stays
// terminated.
void
partition_message(partition_scan_state *state, const char *fmt, ...)
{
	const size_t used = strlen(state->pp_buf);
	va_list args;
	va_start(args, fmt);
	vsnprintf(state->pp_buf + used, PARTITION_MESSAGE_SIZE - used, fmt, args);
	va_end(args);
}

void
partition_scan_free(partition_scan_state *state)
{
	if (!state)
		return;
	kfree(state->parts);
	kfree(state->pp_buf);
	kfree(state);
}

partition_scan_state *
partition_table_check(gendisk *disk, bdev *bdev)
{
	partition_scan_state *state = scan_state_alloc(disk);
	if (!state)
		return nullptr;
	state->bdev = bdev;
	disk_partition_name(disk, 0, state->name);
	// The line takes the disk's own name before "p" replaces it below: tdisk0 ends in a digit, so
	// its line reads " tdisk0: p1 p2".
	partition_message(state, " %s:", state->name);
	if (name_ends_in_digit(state->name))
		strlcpy(state->name, "p", sizeof state->name);

	int res = 0;
	int err = 0;
	// A negative result is remembered but does not end the walk, so a later parser that recognises
	// the disk still wins.
	for (const partition_parser *parser = partition_parsers; *parser && res <= 0; parser++) {
		// Slots a refusing parser filled must not reach the next one. Text it appended does stay,
		// as in " [AIX] unknown partition table".
		memset(state->parts, 0, size_t(state->limit) * sizeof(partition_slot));
		res = (*parser)(state);
		if (res < 0) {
			err = res;
			res = 0;
		}
	}
	if (res > 0) {
		printk(KERN_INFO "%s", state->pp_buf);
		// The line is printed and done with; the null keeps partition_scan_free from freeing it
		// again.
		kfree(state->pp_buf);
		state->pp_buf = nullptr;
		return state;
	}
	// Replaces a parser's own error, because -ENOSPC is what makes disk_partitions_rescan try to
	// unlock the native capacity and scan again.
	if (state->access_beyond_eod)
		err = -ENOSPC;
	partition_message(state, err ? " unable to read partition table\n"
				     : " unknown partition table\n");
	printk(KERN_INFO "%s", state->pp_buf);
	partition_scan_free(state);
	return err ? ERR_PTR<partition_scan_state>(err) : nullptr;
}

} // namespace kernel
