// The /proc/vmstat text: the 33 global counters by name, then the dirty and background
// writeback thresholds in pages, all from one snapshot so that the lines agree. The proc
// file takes a new snapshot at each start of a read and frees it at the stop.
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmstat.h>
#include <kernel/pagecache/writeback.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

// Feeds a seq_file iterator whose elements are pointers into a snapshot array, so an element's
// offset from the array's start is its line number. The start step parks the array in
// m->private_data, where the next and show steps need it until the stop step frees it.
// vmstat_text_render prints the same lines from an array its caller supplies.
const char *const threshold_names[] = {"nr_dirty_threshold", "nr_dirty_background_threshold"};

void *
vmstat_start(seq_file *m, s64 *pos)
{
	if (*pos >= VMSTAT_LINES)
		return nullptr;
	unsigned long *words = vmstat_snapshot_take(GFP_KERNEL);
	m->private_data = words;
	if (!words)
		return ERR_PTR(-ENOMEM);
	// A read resuming at position 5 continues with word 5 of a new array, so values may differ
	// between reads.
	return words + *pos;
}

void *
vmstat_next(seq_file *m, void *, s64 *pos)
{
	// Advanced even past the last line, so that a later start sees the end and returns null.
	++*pos;
	if (*pos >= VMSTAT_LINES)
		return nullptr;
	return static_cast<unsigned long *>(m->private_data) + *pos;
}

int
vmstat_show(seq_file *m, void *v)
{
	const auto *word = static_cast<const unsigned long *>(v);
	const auto line = unsigned(word - static_cast<const unsigned long *>(m->private_data));
	seq_printf(m, "%s %lu\n", vmstat_line_name(line), *word);
	return 0;
}

void
vmstat_stop(seq_file *m, void *)
{
	kfree(m->private_data);
	// A start at the end stores no array; without this reset its stop would free the old one
	// again.
	m->private_data = nullptr;
}

const seq_operations vmstat_seq_ops = {
	.start = vmstat_start,
	.stop = vmstat_stop,
	.next = vmstat_next,
	.show = vmstat_show,
};

int
vmstat_open(inode *, file *f)
{
	return seq_open(f, &vmstat_seq_ops);
}

const file_operations proc_vmstat_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = vmstat_open,
	.release = seq_release,
};

__init int
proc_vmstat_init()
{
	(void)proc_create("vmstat", 0, nullptr, &proc_vmstat_operations);
	return 0;
}

} // namespace

fs_initcall(proc_vmstat_init);

// The caller owns the returned array and must kfree it; null means the allocation failed.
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
	// Dirty goes first to match threshold_names, although the call takes background first.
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
	// scnprintf counts only the characters stored, so len stays below a nonzero size and a short
	// buffer truncates the text.
	for (unsigned line = 0; line < VMSTAT_LINES; line++)
		len += scnprintf(buf + len, size - len, "%s %lu\n", vmstat_line_name(line),
				 snapshot[line]);
	return len;
}

} // namespace kernel
