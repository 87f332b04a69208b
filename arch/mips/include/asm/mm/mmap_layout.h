// The layout of a user address space: where mmap places what it is not told to place, and
// where the heap starts. Two layouts exist: the legacy one grows mappings upwards from a
// third of the user space, the default one grows them downwards from below the stack's
// reserved gap. Mappings of files and shared mappings are placed at the cache colour of
// their file offset, so that every mapping of a page shares its cache lines on a data cache
// that aliases.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct file;
struct mm_struct;

// The legacy layout's mmap base: a third of the user space, page aligned.
constexpr u32 TASK_UNMAPPED_BASE = 0x2aaab000;
// The "legacy_va_layout" setting of the "vm" table: non-zero gives every task the legacy
// layout.
extern int sysctl_legacy_va_layout;

// The gap kept below the stack limit's reach in the default layout.
constexpr u32 MMAP_MIN_GAP = 0x8000000;
constexpr u32 MMAP_MAX_GAP = 0x6aaaaaa9;

enum class area_search_direction { up, down };

// The free-area search of a layout for the current address space (mmap_sem held): the
// address or a negative error.
[[nodiscard]] long unmapped_area_find(file *file, u32 hint, u32 length, u32 page_offset,
				      u32 flags, area_search_direction direction);
[[nodiscard]] long unmapped_area_bottom_up(file *file, u32 hint, u32 length, u32 page_offset,
					   u32 flags);
[[nodiscard]] long unmapped_area_top_down(file *file, u32 hint, u32 length, u32 page_offset,
					  u32 flags);

// Chooses the layout of the current task's new address space at exec: its mmap base and
// search.
void mmap_layout_select(mm_struct *mm);
// A random page-aligned program-break start up to 8 MB above the current one.
[[nodiscard]] u32 brk_randomize(mm_struct *mm);

} // namespace kernel
