// The MBR partition table: four primary entries in sector 0 and, inside an extended entry, a
// chain of extended boot records each holding one logical partition and a link to the next.
// Slots 1-4 are the primaries, 5 upward the logicals. Disks carrying an AIX label, a
// protective GPT entry or only a FAT boot sector are refused (GPT is tried before this).
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "partition_scan.h"
#include "partition_tables.h"

namespace kernel {

namespace {

// One 16-byte entry of a boot record.
struct mbr_entry {
	u8 boot_ind;
	u8 chs_start[3];
	u8 type;
	u8 chs_end[3];
	u8 start[4];	// little-endian, logical blocks
	u8 count[4];
};
static_assert(sizeof(mbr_entry) == 16);

constexpr unsigned MBR_ENTRIES_AT = 446;
constexpr unsigned MBR_SIGNATURE_AT = 440;
constexpr int EXTENDED_LINK_LIMIT = 100;

constexpr u8 TYPE_EXTENDED_LBA = 0x0f;
constexpr u8 TYPE_LINUX_SWAP = 0x82;
constexpr u8 TYPE_LINUX = 0x83;
constexpr u8 TYPE_LVM = 0x8e;
constexpr u8 TYPE_RAID_AUTO = 0xfd;
constexpr u8 TYPE_DM6_AUX1 = 0x54;
constexpr u8 TYPE_EZD = 0x55;

u32
le32_at(const u8 *p)
{
	return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

const mbr_entry *
entries_of(const unsigned char *sector)
{
	return reinterpret_cast<const mbr_entry *>(sector + MBR_ENTRIES_AT);
}

bool
is_extended(u8 type)
{
	return (type & 0x7f) == 0x05 || type == TYPE_EXTENDED_LBA;
}

bool
has_boot_signature(const unsigned char *sector)
{
	return sector[510] == 0x55 && sector[511] == 0xaa;
}

u64
sector_scale(partition_scan_state *state)
{
	const unsigned lbs = bdev_logical_block_size(state->bdev);
	return lbs >= 512 ? lbs / 512 : 1;
}

// Records a slot below the limit and names it on the console line.
void
record_slot(partition_scan_state *state, int n, u64 from, u64 size)
{
	if (n >= state->limit)
		return;
	state->parts[n].from = from;
	state->parts[n].size = size;
	partition_message(state, " %s%d", state->name, n);
}

void
record_info(partition_scan_state *state, int n, u32 signature)
{
	if (n >= state->limit)
		return;
	partition_slot &slot = state->parts[n];
	snprintf(slot.info.uuid, sizeof slot.info.uuid, "%08x-%02x", signature, unsigned(n));
	slot.info.volname[0] = '\0';
	slot.has_info = true;
}

void
mark_raid(partition_scan_state *state, int n, u8 type)
{
	if (type == TYPE_RAID_AUTO && n < state->limit)
		state->parts[n].flags = ADDPART_FLAG_RAID;
}

// An AIX physical volume: the IPL record's marker, no entry of a type that would mean
// otherwise, and the LVM record's marker in sector 7.
bool
is_aix_label(partition_scan_state *state, const unsigned char *sector)
{
	static constexpr u8 ipl_marker[4] = {0xc9, 0xc2, 0xd4, 0xc1};
	if (memcmp(sector, ipl_marker, 4) != 0)
		return false;
	const mbr_entry *e = entries_of(sector);
	for (int i = 0; i < 4; i++) {
		const u8 t = e[i].type;
		if (t == TYPE_LINUX_SWAP || t == TYPE_LINUX || t == TYPE_RAID_AUTO || t == TYPE_LVM ||
		    is_extended(t))
			return false;
	}
	sector_handle h;
	const unsigned char *lvm = read_part_sector(state, 7, &h);
	if (!lvm)
		return false;
	const bool aix = memcmp(lvm, "_LVM", 4) == 0;
	put_dev_sector(h);
	return aix;
}

// A FAT boot sector: reserved sectors, FATs and a known media descriptor.
bool
is_fat_boot_sector(const unsigned char *sector)
{
	const unsigned reserved = unsigned(sector[14]) | unsigned(sector[15]) << 8;
	const u8 media = sector[21];
	return reserved && sector[16] && (media == 0xf0 || media >= 0xf8);
}

// Entry 3 and 4 of an extended boot record must stay inside it and the outer extended
// partition; entries 1 and 2 are taken as they are.
bool
logical_fits(int i, u64 offs, u64 size, u64 this_size, u64 begin, u64 first, u64 first_size)
{
	if (i < 2)
		return true;
	return offs + size <= this_size && begin >= first && begin + size <= first + first_size;
}

// Records the data entries of one extended boot record; false when the slots ran out.
bool
extended_data_entries(partition_scan_state *state, const mbr_entry *e, u64 this_sector,
		      u64 this_size, u64 first, u64 first_size, u32 signature, int *loops)
{
	const u64 scale = sector_scale(state);
	for (int i = 0; i < 4; i++) {
		const u64 count = le32_at(e[i].count);
		if (!count || is_extended(e[i].type))
			continue;
		const u64 offs = le32_at(e[i].start) * scale;
		const u64 size = count * scale;
		const u64 begin = this_sector + offs;
		if (!logical_fits(i, offs, size, this_size, begin, first, first_size))
			continue;
		record_slot(state, state->next, begin, size);
		record_info(state, state->next, signature);
		mark_raid(state, state->next, e[i].type);
		*loops = 0;
		if (++state->next == state->limit)
			return false;
	}
	return true;
}

// Follows the chain of extended boot records from the outermost extended partition at
// first (first_size sectors). A chain that finds no data partition in 100 links, runs out
// of slots, cannot be read or loses its signature ends there; what it found stays.
void
msdos_extended_walk(partition_scan_state *state, u64 first, u64 first_size, u32 signature)
{
	const u64 scale = sector_scale(state);
	u64 this_sector = first;
	u64 this_size = first_size;
	int loops = 0;
	for (;;) {
		if (++loops > EXTENDED_LINK_LIMIT)
			return;
		if (state->next == state->limit)
			return;
		sector_handle h;
		const unsigned char *data = read_part_sector(state, this_sector, &h);
		if (!data)
			return;
		if (!has_boot_signature(data)) {
			put_dev_sector(h);
			return;
		}
		const mbr_entry *e = entries_of(data);
		if (!extended_data_entries(state, e, this_sector, this_size, first, first_size,
					   signature, &loops)) {
			put_dev_sector(h);
			return;
		}
		int link = -1;
		for (int i = 0; i < 4 && link < 0; i++) {
			if (le32_at(e[i].count) && is_extended(e[i].type))
				link = i;
		}
		if (link < 0) {
			put_dev_sector(h);
			return;
		}
		this_sector = first + le32_at(e[link].start) * scale;
		this_size = le32_at(e[link].count) * scale;
		put_dev_sector(h);
	}
}

// The primary entries; an extended one is recorded as its first sectors only (so that a
// tool can still reach its boot record) and its chain is followed.
void
primary_entries(partition_scan_state *state, const mbr_entry *e, u32 signature)
{
	const u64 scale = sector_scale(state);
	for (int slot = 1; slot <= 4; slot++) {
		const mbr_entry &entry = e[slot - 1];
		const u64 start = le32_at(entry.start) * scale;
		const u64 size = le32_at(entry.count) * scale;
		if (!size)
			continue;
		if (is_extended(entry.type)) {
			const u64 head = scale > 2 ? scale : 2;
			const u64 shown = size < head ? size : head;
			record_slot(state, slot, start, shown);
			partition_message(state, " <");
			msdos_extended_walk(state, start, size, signature);
			partition_message(state, " >");
			continue;
		}
		record_slot(state, slot, start, size);
		record_info(state, slot, signature);
		mark_raid(state, slot, entry.type);
		if (entry.type == TYPE_DM6_AUX1)
			partition_message(state, "[DM]");
		if (entry.type == TYPE_EZD)
			partition_message(state, "[EZD]");
	}
}

int
msdos_classify(partition_scan_state *state, const unsigned char *data)
{
	if (is_aix_label(state, data)) {
		partition_message(state, " [AIX]");
		return 0;
	}
	if (!has_boot_signature(data))
		return 0;
	const mbr_entry *e = entries_of(data);
	for (int i = 0; i < 4; i++) {
		if (e[i].boot_ind == 0x00 || e[i].boot_ind == 0x80)
			continue;
		if (i == 0 && is_fat_boot_sector(data)) {
			partition_message(state, "\n");
			return 1;
		}
		return 0;
	}
	for (int i = 0; i < 4; i++) {
		if (e[i].type == 0xee)
			return 0;
	}
	return -1;	// an MBR to read
}

} // namespace

int
mbr_partition(partition_scan_state *state)
{
	sector_handle h;
	const unsigned char *data = read_part_sector(state, 0, &h);
	if (!data)
		return -1;
	const int verdict = msdos_classify(state, data);
	if (verdict >= 0) {
		put_dev_sector(h);
		return verdict;
	}
	const u32 signature = le32_at(data + MBR_SIGNATURE_AT);
	const mbr_entry *e = entries_of(data);
	state->next = 5;
	primary_entries(state, e, signature);
	partition_message(state, "\n");
	// Tables nested in a primary entry (BSD labels, Minix, UnixWare, Solaris) are not
	// read by this system; their partitions stay inside the primary that holds them.
	put_dev_sector(h);
	return 1;
}

} // namespace kernel
