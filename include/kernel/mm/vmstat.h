// The /proc/vmstat text. The proc file walks lines 0 to VMSTAT_LINES - 1 of one snapshot:
// the 33 global counters, then "nr_dirty_threshold" and "nr_dirty_background_threshold".
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/types.h>

namespace kernel {

constexpr unsigned VMSTAT_LINES = 35;

// A kmalloc'd array of VMSTAT_LINES values (free with kfree), or null.
[[nodiscard]] unsigned long *vmstat_snapshot_take(gfp_t gfp);
// The name of a line, null beyond the last.
[[nodiscard]] const char *vmstat_line_name(unsigned line);
// Every line as "%s %lu\n" into buf; the length written (cut at size - 1).
size_t vmstat_text_render(char *buf, size_t size, const unsigned long *snapshot);

} // namespace kernel
