// The page descriptor as code outside memory management sees it: an opaque record, one per
// page frame, that only memory management defines. The library needs no more than the
// conversions between a descriptor, its frame number and its kernel address (all memory
// is permanently mapped, so every page has one).
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr unsigned PAGE_SHIFT = 12;
constexpr size_t PAGE_SIZE = size_t(1) << PAGE_SHIFT;

struct page;

unsigned long page_to_pfn(const page *pg);
page *pfn_to_page(unsigned long pfn);
// The kernel address of the page's first byte.
void *page_address(const page *pg);
// The descriptor of the page that holds the kernel address addr.
page *virt_to_page(const void *addr);

} // namespace kernel
