// The page operations the page-table code shares: the mapping count a fork copy raises and
// the munlock of a page whose locked mapping went away.
#pragma once

namespace kernel {

struct page;

namespace page_ops {

void mapcount_inc(page *pg);

// A page whose locked mapping went away by copy-on-write is munlocked.
void munlock(page *pg);

} // namespace page_ops

} // namespace kernel
