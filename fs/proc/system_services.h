// The swap totals the system files of /proc print, referenced weakly until the swap stub
// defines them; without them a file shows what a system without swap has.
#pragma once

namespace kernel {

// Swap totals in pages.
[[gnu::weak]] extern long nr_swap_pages;
[[gnu::weak]] extern long total_swap_pages;

} // namespace kernel
