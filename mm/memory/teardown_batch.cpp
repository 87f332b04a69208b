// The teardown batch: pages whose mapping went away (and page-table pages) wait here until
// the TLB has been flushed, so that no page is reused while a stale TLB entry may still
// reach it. Eight slots live on the caller's stack; up to nine more batches of a page each
// are taken without sleeping, and when none can be had the caller flushes early.
#include <asm/mm/tlbflush.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/reclaim/swap.h>

namespace kernel {

namespace {

constexpr u32 flush_empty_start = 0x80000000;

// The pages and their swap-cache pages go together.
void
batch_pages_release(teardown_page_batch *b)
{
	swap_pages_release(b->pages, int(b->count));
	b->count = 0;
}

teardown_page_batch *
extra_batch_alloc()
{
	const unsigned long addr = __get_free_pages(__GFP_NOWARN | __GFP_NORETRY, 0);
	if (!addr)
		return nullptr;
	auto *b = reinterpret_cast<teardown_page_batch *>(addr);
	b->next = nullptr;
	b->count = 0;
	b->capacity = TEARDOWN_EXTRA_PAGES;
	b->pages = reinterpret_cast<page **>(b + 1);
	return b;
}

} // namespace

void
teardown_batch_start(teardown_batch *tb, mm_struct *mm, u32 start, u32 end)
{
	tb->mm = mm;
	tb->full_mm = start == 0 && end == 0xffffffff;
	tb->need_flush_all = false;
	tb->local = {.next = nullptr, .count = 0, .capacity = TEARDOWN_LOCAL_PAGES,
		     .pages = tb->local_pages};
	tb->active = &tb->local;
	tb->extra_count = 0;
	tb->flush_start = flush_empty_start;
	tb->flush_end = 0;
}

u32
teardown_batch_add_page(teardown_batch *tb, page *pg)
{
	teardown_page_batch *b = tb->active;
	b->pages[b->count++] = pg;
	if (b->count < b->capacity)
		return b->capacity - b->count;
	if (!b->next && tb->extra_count < TEARDOWN_MAX_EXTRA) {
		b->next = extra_batch_alloc();
		if (b->next)
			tb->extra_count++;
	}
	if (!b->next)
		return 0;
	tb->active = b->next;
	return tb->active->capacity - tb->active->count;
}

void
teardown_batch_flush(teardown_batch *tb)
{
	if (tb->flush_end) {
		tlb_flush_mm_local(&tb->mm->context);
		tb->flush_start = flush_empty_start;
		tb->flush_end = 0;
	}
	for (teardown_page_batch *b = &tb->local; b && b->count; b = b->next)
		batch_pages_release(b);
	tb->active = &tb->local;
}

void
teardown_batch_finish(teardown_batch *tb, u32, u32)
{
	teardown_batch_flush(tb);
	teardown_page_batch *b = tb->local.next;
	while (b) {
		teardown_page_batch *next = b->next;
		free_page(uintptr_t(b));
		b = next;
	}
	tb->local.next = nullptr;
	tb->extra_count = 0;
}

} // namespace kernel
