// The text views of a backing device: the attributes of its "bdi" class device
// ("read_ahead_kb", "min_ratio", "max_ratio", "stable_pages_required") and the "stats"
// record of its debug directory, as plain functions over text buffers and a seq_file; the
// files that call them are bdi_sysfs.cpp's.
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/writeback.h>
#include <lib/text/kstrtox.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

// Converts a device's settings and counters to and from text. A store parses the text and changes
// the device only once the number is accepted, then returns the byte count it was given, or a
// negative error. The two ratios pass through the setters of dirty_limits.cpp, which hold the
// rules between minimum, maximum and the sum over devices. A show formats one line and returns its
// length. The stats record takes the thresholds and list lengths first, then prints them together
// with the counters.
constexpr size_t ATTR_BUF_SIZE = 4096;

// A written number: decimal (a trailing newline allowed).
int
attr_number_parse(const char *buf, size_t count, unsigned long *value)
{
	// The input comes with a length, while kstrtoul needs a terminated string, hence the copy. It
	// holds 23 characters and the terminator; a longer text is refused rather than cut, since a
	// cut number would be a different one.
	char text[24];
	if (count >= sizeof(text))
		return -EINVAL;
	for (size_t i = 0; i < count; i++)
		text[i] = buf[i];
	text[count] = '\0';
	return kstrtoul(text, 10, value);
}

unsigned long
pages_to_kb(s64 pages)
{
	// A page counts as 4 kB, so 3 pages give 12. A counter below zero shows as 0 instead of
	// wrapping to a huge unsigned number.
	return static_cast<unsigned long>(pages < 0 ? 0 : pages) * 4;
}

} // namespace

ssize_t
bdi_read_ahead_kb_show(backing_dev_info *bdi, char *buf)
{
	return scnprintf(buf, ATTR_BUF_SIZE, "%lld\n", static_cast<long long>(bdi->ra_pages) * 4);
}

ssize_t
bdi_read_ahead_kb_store(backing_dev_info *bdi, const char *buf, size_t count)
{
	unsigned long kb;
	int err = attr_number_parse(buf, count, &kb);
	if (err)
		return err;
	// Rounds down to whole pages: 130 becomes 32 pages and reads back as 128, and a value below 4
	// becomes 0.
	bdi->ra_pages = kb / 4;
	return ssize_t(count);
}

ssize_t
bdi_min_ratio_show(backing_dev_info *bdi, char *buf)
{
	return scnprintf(buf, ATTR_BUF_SIZE, "%lld\n", static_cast<long long>(bdi->min_ratio));
}

ssize_t
bdi_min_ratio_store(backing_dev_info *bdi, const char *buf, size_t count)
{
	unsigned long ratio;
	int err = attr_number_parse(buf, count, &ratio);
	if (err)
		return err;
	// Tested before the cast below, which would narrow 4294967297 to 1 and let it pass.
	if (ratio > 100)
		return -EINVAL;
	err = bdi_min_ratio_set(bdi, unsigned(ratio));
	return err ? err : ssize_t(count);
}

ssize_t
bdi_max_ratio_show(backing_dev_info *bdi, char *buf)
{
	return scnprintf(buf, ATTR_BUF_SIZE, "%lld\n", static_cast<long long>(bdi->max_ratio));
}

ssize_t
bdi_max_ratio_store(backing_dev_info *bdi, const char *buf, size_t count)
{
	unsigned long ratio;
	int err = attr_number_parse(buf, count, &ratio);
	if (err)
		return err;
	if (ratio > 100)
		return -EINVAL;
	// Fails when the value is below the device's min_ratio, so to bring both down, min_ratio has
	// to be written first.
	err = bdi_set_max_ratio(bdi, unsigned(ratio));
	return err ? err : ssize_t(count);
}

ssize_t
bdi_stable_pages_required_show(backing_dev_info *bdi, char *buf)
{
	return scnprintf(buf, ATTR_BUF_SIZE, "%d\n", (bdi->capabilities & BDI_CAP_STABLE_WRITES) ? 1 : 0);
}

int
bdi_debug_stats_show(seq_file *m, backing_dev_info *bdi)
{
	unsigned long background, dirty;
	// The thresholds depend on the calling task: a real-time reader sees them a quarter higher
	// than an ordinary one.
	dirty_thresholds_compute(&background, &dirty);
	unsigned long share = bdi_dirty_share(bdi, dirty);
	unsigned long nr_dirty = 0, nr_io = 0, nr_more_io = 0;
	// The device list is changed with bottom halves disabled, so the walks run the same way;
	// printing waits until they are enabled again.
	local_bh_disable();
	list_link *pos;
	list_for_each(pos, &bdi->wb.b_dirty)
		nr_dirty++;
	list_for_each(pos, &bdi->wb.b_io)
		nr_io++;
	list_for_each(pos, &bdi->wb.b_more_io)
		nr_more_io++;
	bool listed = false;
	backing_dev_info *each;
	list_for_each_entry(each, &backing_dev_list, bdi_list)
		listed |= each == bdi;
	local_bh_enable();
	seq_printf(m,
		   "BdiWriteback:       %10lu kB\n"
		   "BdiReclaimable:     %10lu kB\n"
		   "BdiDirtyThresh:     %10lu kB\n"
		   "DirtyThresh:        %10lu kB\n"
		   "BackgroundThresh:   %10lu kB\n"
		   "BdiDirtied:         %10lu kB\n"
		   "BdiWritten:         %10lu kB\n"
		   "BdiWriteBandwidth:  %10lu kBps\n"
		   "b_dirty:            %10lu\n"
		   "b_io:               %10lu\n"
		   "b_more_io:          %10lu\n"
		   "bdi_list:           %10u\n"
		   "state:              %10lx\n",
		   pages_to_kb(bdi_stat_read(bdi, BDI_WRITEBACK)),
		   pages_to_kb(bdi_stat_read(bdi, BDI_RECLAIMABLE)), share * 4, dirty * 4,
		   background * 4, pages_to_kb(bdi_stat_read(bdi, BDI_DIRTIED)),
		   pages_to_kb(bdi_stat_read(bdi, BDI_WRITTEN)), bdi->write_bw * 4, nr_dirty, nr_io,
		   nr_more_io, listed ? 1u : 0u, bdi->state);
	return 0;
}

} // namespace kernel
