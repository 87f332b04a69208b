// The /proc/vmstat text: the 33 global counters by name, then the dirty and background
// writeback thresholds in pages, all from one snapshot so that the lines agree.
#include <kernel/mm/mmzone.h>
#include <kernel/mm/slab.h>
#include <kernel/mm/vmstat.h>
#include <kernel/pagecache/writeback.h>
#include <lib/vsprintf.h>

namespace kernel {

namespace {

const char *const threshold_names[] = {"nr_dirty_threshold", "nr_dirty_background_threshold"};

} // namespace

unsigned long *
vmstat_snapshot_take(gfp_t gfp)
{
	auto *words = static_cast<unsigned long *>(__kmalloc(VMSTAT_LINES * sizeof(unsigned long), gfp));
	if (!words)
		return nullptr;
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		words[i] = static_cast<unsigned long>(global_page_state(static_cast<zone_stat_item>(i)));
	unsigned long background = 0, dirty = 0;
	dirty_thresholds_compute(&background, &dirty);
	words[NR_VM_ZONE_STAT_ITEMS] = dirty;
	words[NR_VM_ZONE_STAT_ITEMS + 1] = background;
	return words;
}

const char *
vmstat_line_name(unsigned line)
{
	if (line < NR_VM_ZONE_STAT_ITEMS)
		return vmstat_counter_names[line];
	if (line < VMSTAT_LINES)
		return threshold_names[line - NR_VM_ZONE_STAT_ITEMS];
	return nullptr;
}

size_t
vmstat_text_render(char *buf, size_t size, const unsigned long *snapshot)
{
	size_t len = 0;
	for (unsigned line = 0; line < VMSTAT_LINES; line++)
		len += scnprintf(buf + len, size - len, "%s %lu\n", vmstat_line_name(line),
				 snapshot[line]);
	return len;
}

} // namespace kernel
