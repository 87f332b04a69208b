// The GUID partition table: a protective MBR, a primary header at LBA 1 and an alternate
// one (normally at the last LBA), each with a CRC-checked entry array. The primary wins
// when valid; every disagreement between two valid headers is reported. The boot option
// "gpt" accepts a disk without a protective MBR and looks for the alternate at the end.
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/fs/inode.h>
#include <kernel/init/init_options.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/digest/crc32.h>
#include <lib/div64.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "partition_scan.h"
#include "partition_tables.h"

namespace kernel {

namespace {

struct gpt_guid {
	u8 b[16];
};

// Little-endian on disk, as every field below; read in place, as the processor is too.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
struct [[gnu::packed]] gpt_header {
	u8 signature[8];
	u32 revision;
	u32 header_size;
	u32 header_crc32;
	u32 reserved1;
	u64 my_lba;
	u64 alternate_lba;
	u64 first_usable_lba;
	u64 last_usable_lba;
	gpt_guid disk_guid;
	u64 partition_entry_lba;
	u32 num_partition_entries;
	u32 sizeof_partition_entry;
	u32 partition_entry_array_crc32;
};
static_assert(sizeof(gpt_header) == 92);
static_assert(__builtin_offsetof(gpt_header, disk_guid) == 56);
static_assert(__builtin_offsetof(gpt_header, partition_entry_array_crc32) == 88);

struct gpt_entry {
	gpt_guid type;
	gpt_guid unique;
	u64 first_lba;
	u64 last_lba;
	u64 attributes;
	u16 name[36];
};
static_assert(sizeof(gpt_entry) == 128);

constexpr u8 GPT_SIGNATURE[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr u32 GPT_HEADER_MIN = 92;
constexpr u8 GPT_PROTECTIVE_TYPE = 0xee;

// A19D880F-05FC-4D3B-A006-743F0F84911E as stored (first three groups little-endian).
constexpr gpt_guid RAID_TYPE_GUID = {{0x0f, 0x88, 0x9d, 0xa1, 0xfc, 0x05, 0x3b, 0x4d, 0xa0,
				      0x06, 0x74, 0x3f, 0x0f, 0x84, 0x91, 0x1e}};

__init int
force_gpt_option(char *)
{
	gpt_forced = true;
	return 1;
}

unsigned
logical_block(partition_scan_state *state)
{
	return bdev_logical_block_size(state->bdev);
}

u64
gpt_last_lba(partition_scan_state *state)
{
	bdev *bd = state->bdev;
	if (!bd || !bd->inode)
		return 0;
	return div_u64(u64(bd->inode->size), logical_block(state)) - 1;
}

u32
gpt_crc32(const void *data, size_t len)
{
	return ~crc32_le(~0u, data, len);
}

// Bytes read of count from lba onward, one 512-byte sector at a time.
size_t
gpt_read_lba(partition_scan_state *state, u64 lba, u8 *buffer, size_t count)
{
	if (!buffer || lba > gpt_last_lba(state))
		return 0;
	u64 sector = lba * (logical_block(state) / 512);
	size_t done = 0;
	while (done < count) {
		sector_handle h;
		const unsigned char *data = read_part_sector(state, sector++, &h);
		if (!data)
			break;
		const size_t take = count - done < 512 ? count - done : 512;
		memcpy(buffer + done, data, take);
		put_dev_sector(h);
		done += take;
	}
	return done;
}

bool
guid_is_zero(const gpt_guid &g)
{
	for (u8 b : g.b) {
		if (b)
			return false;
	}
	return true;
}

bool
guid_equal(const gpt_guid &a, const gpt_guid &b)
{
	return memcmp(a.b, b.b, sizeof a.b) == 0;
}

// Checks the header's own fields; the buffer holds one logical block.
bool
header_fields_valid(partition_scan_state *state, gpt_header *h, u64 lba)
{
	if (memcmp(h->signature, GPT_SIGNATURE, sizeof GPT_SIGNATURE) != 0)
		return false;
	if (h->header_size > logical_block(state) || h->header_size < GPT_HEADER_MIN)
		return false;
	const u32 stored = h->header_crc32;
	h->header_crc32 = 0;
	const u32 crc = gpt_crc32(h, h->header_size);
	h->header_crc32 = stored;
	if (crc != stored)
		return false;
	if (h->my_lba != lba)
		return false;
	const u64 last = gpt_last_lba(state);
	if (h->first_usable_lba > last || h->last_usable_lba > last ||
	    h->last_usable_lba < h->first_usable_lba)
		return false;
	return h->sizeof_partition_entry == sizeof(gpt_entry);
}

// The entry array of a valid header, CRC-checked, or null.
gpt_entry *
read_entries(partition_scan_state *state, const gpt_header *h)
{
	// A count whose array would not fit 32 bits cannot have been read whole.
	const u64 bytes = u64(h->num_partition_entries) * sizeof(gpt_entry);
	if (!bytes || bytes > 0xffffffffull)
		return nullptr;
	auto *entries = static_cast<gpt_entry *>(kzalloc(size_t(bytes), GFP_KERNEL));
	if (!entries)
		return nullptr;
	if (gpt_read_lba(state, h->partition_entry_lba, reinterpret_cast<u8 *>(entries),
			 size_t(bytes)) < bytes ||
	    gpt_crc32(entries, size_t(bytes)) != h->partition_entry_array_crc32) {
		kfree(entries);
		return nullptr;
	}
	return entries;
}

// 1 with the header and its entries allocated, 0 with neither.
int
gpt_header_check(partition_scan_state *state, u64 lba, gpt_header **out, gpt_entry **entries)
{
	*out = nullptr;
	*entries = nullptr;
	const unsigned block = logical_block(state);
	auto *buf = static_cast<u8 *>(kzalloc(block, GFP_KERNEL));
	if (!buf)
		return 0;
	auto *h = reinterpret_cast<gpt_header *>(buf);
	if (gpt_read_lba(state, lba, buf, block) < block || !header_fields_valid(state, h, lba)) {
		kfree(buf);
		return 0;
	}
	gpt_entry *e = read_entries(state, h);
	if (!e) {
		kfree(buf);
		return 0;
	}
	*out = h;
	*entries = e;
	return 1;
}

// A protective MBR: the boot signature and an entry of type 0xEE starting at LBA 1. Other
// entries may hold other types (a hybrid MBR).
bool
protective_mbr_valid(partition_scan_state *state)
{
	u8 mbr[512];
	if (gpt_read_lba(state, 0, mbr, sizeof mbr) < sizeof mbr)
		return false;
	if ((u16(mbr[510]) | u16(mbr[511]) << 8) != 0xaa55)
		return false;
	for (int i = 0; i < 4; i++) {
		const u8 *e = mbr + 446 + 16 * i;
		const u32 start = u32(e[8]) | u32(e[9]) << 8 | u32(e[10]) << 16 | u32(e[11]) << 24;
		if (e[4] == GPT_PROTECTIVE_TYPE && start == 1)
			return true;
	}
	return false;
}

void
report_lba_pair(const char *what, u64 a, u64 b)
{
	printk(KERN_WARNING "%s", what);
	printk(KERN_WARNING "GPT:%lld != %lld\n", (long long)a, (long long)b);
}

// Prints every way the two valid headers disagree; true when any was printed.
bool
headers_disagree(partition_scan_state *state, const gpt_header *pgpt, const gpt_header *agpt)
{
	bool error_found = false;
	auto lbas = [&](bool differ, const char *what, u64 a, u64 b) {
		if (!differ)
			return;
		report_lba_pair(what, a, b);
		error_found = true;
	};
	lbas(pgpt->my_lba != agpt->alternate_lba,
	     "GPT:Primary header LBA != Alt. header alternate_lba\n", pgpt->my_lba,
	     agpt->alternate_lba);
	lbas(pgpt->alternate_lba != agpt->my_lba,
	     "GPT:Primary header alternate_lba != Alt. header my_lba\n", pgpt->alternate_lba,
	     agpt->my_lba);
	lbas(pgpt->first_usable_lba != agpt->first_usable_lba,
	     "GPT:first_usable_lbas don't match.\n", pgpt->first_usable_lba,
	     agpt->first_usable_lba);
	lbas(pgpt->last_usable_lba != agpt->last_usable_lba,
	     "GPT:last_usable_lbas don't match.\n", pgpt->last_usable_lba,
	     agpt->last_usable_lba);
	if (!guid_equal(pgpt->disk_guid, agpt->disk_guid)) {
		printk(KERN_WARNING "GPT:disk_guids don't match.\n");
		error_found = true;
	}
	if (pgpt->num_partition_entries != agpt->num_partition_entries) {
		printk(KERN_WARNING "GPT:num_partition_entries don't match: 0x%x != 0x%x\n",
		       pgpt->num_partition_entries, agpt->num_partition_entries);
		error_found = true;
	}
	if (pgpt->sizeof_partition_entry != agpt->sizeof_partition_entry) {
		printk(KERN_WARNING
		       "GPT:sizeof_partition_entry values don't match: 0x%x != 0x%x\n",
		       pgpt->sizeof_partition_entry, agpt->sizeof_partition_entry);
		error_found = true;
	}
	if (pgpt->partition_entry_array_crc32 != agpt->partition_entry_array_crc32) {
		printk(KERN_WARNING
		       "GPT:partition_entry_array_crc32 values don't match: 0x%x != 0x%x\n",
		       pgpt->partition_entry_array_crc32, agpt->partition_entry_array_crc32);
		error_found = true;
	}
	const u64 last = gpt_last_lba(state);
	lbas(pgpt->alternate_lba != last,
	     "GPT:Primary header thinks Alt. header is not at the end of the disk.\n",
	     pgpt->alternate_lba, last);
	lbas(agpt->my_lba != last, "GPT:Alternate GPT header not at the end of the disk.\n",
	     agpt->my_lba, last);
	if (error_found)
		printk(KERN_WARNING "GPT: Use GNU Parted to correct GPT errors.\n");
	return error_found;
}

// The header and entries to use, or 0 when the disk has no valid GPT.
int
find_valid_gpt(partition_scan_state *state, gpt_header **gpt, gpt_entry **ptes)
{
	*gpt = nullptr;
	*ptes = nullptr;
	if (!gpt_forced && !protective_mbr_valid(state))
		return 0;
	gpt_header *pgpt = nullptr;
	gpt_header *agpt = nullptr;
	gpt_entry *pptes = nullptr;
	gpt_entry *aptes = nullptr;
	const int good_pgpt = gpt_header_check(state, 1, &pgpt, &pptes);
	int good_agpt = 0;
	if (good_pgpt)
		good_agpt = gpt_header_check(state, pgpt->alternate_lba, &agpt, &aptes);
	if (!good_agpt && gpt_forced)
		good_agpt = gpt_header_check(state, gpt_last_lba(state), &agpt, &aptes);
	if (!good_pgpt && !good_agpt)
		return 0;
	if (good_pgpt && good_agpt)
		(void)headers_disagree(state, pgpt, agpt);
	if (good_pgpt) {
		*gpt = pgpt;
		*ptes = pptes;
		kfree(agpt);
		kfree(aptes);
		if (!good_agpt)
			printk(KERN_WARNING "Alternate GPT is invalid, using primary GPT.\n");
		return 1;
	}
	*gpt = agpt;
	*ptes = aptes;
	printk(KERN_WARNING "Primary GPT is invalid, using alternate GPT.\n");
	return 1;
}

// The unique GUID in its textual form: the first three groups are little-endian numbers.
void
guid_text(const gpt_guid &g, char *out, size_t size)
{
	const u8 *b = g.b;
	snprintf(out, size,
		 "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3],
		 b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
		 b[14], b[15]);
}

bool
printing_byte(u8 c)
{
	return (c >= 0x20 && c <= 0x7e) || c >= 0xa0;
}

// The low byte of each name unit; other non-printing bytes become '!', zeros stay.
void
volume_name(const gpt_entry &e, char *volname)
{
	for (int i = 0; i < 36; i++) {
		const u8 c = u8(e.name[i] & 0xff);
		volname[i] = char(c && !printing_byte(c) ? '!' : c);
	}
	volname[36] = '\0';
}

// An entry names a partition when it is used and lies on the disk, front to back.
bool
entry_usable(partition_scan_state *state, const gpt_entry &e)
{
	const u64 last = gpt_last_lba(state);
	return !guid_is_zero(e.type) && e.first_lba <= last && e.last_lba <= last &&
	       e.last_lba >= e.first_lba;
}

void
record_entries(partition_scan_state *state, const gpt_header *gpt, const gpt_entry *ptes)
{
	const u64 scale = logical_block(state) / 512;
	for (u32 i = 0; i < gpt->num_partition_entries && i < u32(state->limit - 1); i++) {
		const gpt_entry &e = ptes[i];
		if (!entry_usable(state, e))
			continue;
		const int n = int(i) + 1;
		partition_slot &slot = state->parts[n];
		slot.from = e.first_lba * scale;
		slot.size = (e.last_lba - e.first_lba + 1) * scale;
		partition_message(state, " %s%d", state->name, n);
		if (guid_equal(e.type, RAID_TYPE_GUID))
			slot.flags = ADDPART_FLAG_RAID;
		guid_text(e.unique, slot.info.uuid, sizeof slot.info.uuid);
		volume_name(e, slot.info.volname);
		slot.has_info = true;
	}
}

} // namespace

bool gpt_forced;

int
gpt_partition(partition_scan_state *state)
{
	gpt_header *gpt = nullptr;
	gpt_entry *ptes = nullptr;
	if (!find_valid_gpt(state, &gpt, &ptes))
		return 0;
	record_entries(state, gpt, ptes);
	kfree(ptes);
	kfree(gpt);
	partition_message(state, "\n");
	return 1;
}

boot_option_register(gpt, "gpt", force_gpt_option);

} // namespace kernel
