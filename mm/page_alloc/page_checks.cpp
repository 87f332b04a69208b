// The checks on pages entering and leaving the allocator, and the bad-page report. A page
// that fails a check is reported and never reused: it is leaked rather than handed out in
// a state someone else still relies on.
#include <kernel/module/module.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "internal.h"
#include "current_task.h"

namespace kernel {

namespace {

const char *const page_flag_names[NR_PAGE_FLAGS] = {
	"locked", "error", "referenced", "uptodate", "dirty", "lru", "active", "slab",
	"owner_priv_1", "arch_1", "reserved", "private", "private_2", "writeback", "head",
	"tail", "swapcache", "mappedtodisk", "reclaim", "swapbacked", "unevictable", "mlocked",
};

// The names of the flag bits in flags, joined by "|".
void
flag_names_format(char *buf, size_t size, unsigned long flags)
{
	size_t len = 0;
	buf[0] = 0;
	for (unsigned bit = 0; bit < NR_PAGE_FLAGS; bit++) {
		if (!(flags & (1ul << bit)))
			continue;
		len += scnprintf(buf + len, size - len, "%s%s", len ? "|" : "", page_flag_names[bit]);
	}
}

// Reports come in series of 60; within a minute of a series' first report, further ones
// are only counted.
constexpr unsigned long bad_page_series = 60;
constexpr unsigned long bad_page_window = 60 * HZ;
unsigned long bad_page_resume;
unsigned long bad_page_shown;
unsigned long bad_page_unshown;

bool
bad_page_report_allowed()
{
	unsigned long now = jiffies;
	if (bad_page_shown == bad_page_series) {
		if (time_after(bad_page_resume, now)) {
			bad_page_unshown++;
			return false;
		}
		if (bad_page_unshown) {
			printk(KERN_ALERT "BUG: Bad page state: %lu messages suppressed\n",
			       bad_page_unshown);
			bad_page_unshown = 0;
		}
		bad_page_shown = 0;
	}
	if (bad_page_shown++ == 0)
		bad_page_resume = now + bad_page_window;
	return true;
}

// The reason a page may not enter (or leave) the allocator, or null when it may.
const char *
page_state_fault(const page *pg, unsigned long mask, const char *flags_reason,
		 unsigned long *bad_flags)
{
	const char *reason = nullptr;
	*bad_flags = 0;
	if (pg->mapcount != -1)
		reason = "nonzero mapcount";
	if (pg->mapping)
		reason = "non-NULL mapping";
	if (page_count_raw(pg) != 0)
		reason = "nonzero _count";
	if (pg->flags & mask) {
		reason = flags_reason;
		*bad_flags = mask;
	}
	return reason;
}

} // namespace

void
page_dump_flags(page *pg, const char *reason, unsigned long badflags)
{
	char names[256];
	printk(KERN_EMERG "page:%p count:%d mapcount:%d mapping:%p index:%#lx\n", pg,
	       page_count_raw(pg), pg->mapcount + 1, pg->mapping, pg->index);
	flag_names_format(names, sizeof(names), pg->flags);
	printk(KERN_EMERG "flags: %#lx(%s)\n", pg->flags, names);
	if (reason)
		printk(KERN_ALERT "page dumped because: %s\n", reason);
	if (pg->flags & badflags) {
		flag_names_format(names, sizeof(names), pg->flags & badflags);
		printk(KERN_ALERT "bad because of flags: %#lx(%s)\n", pg->flags & badflags, names);
	}
}

void
page_state_report_bad(page *pg, const char *reason, unsigned long bad_flags)
{
	if (bad_page_report_allowed()) {
		printk(KERN_ALERT "BUG: Bad page state in process %s  pfn:%05lx\n", current_comm(),
		       page_to_pfn(pg));
		page_dump_flags(pg, reason, bad_flags);
		modules_list_print();
		dump_stack();
	}
	// Leave the page looking unmapped so that the report is not repeated for it.
	pg->mapcount = -1;
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

bool
page_free_checks(page *pg, unsigned order)
{
	if (reinterpret_cast<uintptr_t>(pg->mapping) & 1)
		pg->mapping = nullptr;
	bool good = true;
	for (unsigned long i = 0; i < 1ul << order; i++) {
		unsigned long bad_flags;
		const char *reason = page_state_fault(pg + i, PAGE_FLAGS_CHECK_AT_FREE,
						      "PAGE_FLAGS_CHECK_AT_FREE flag(s) set", &bad_flags);
		if (reason) {
			page_state_report_bad(pg + i, reason, bad_flags);
			good = false;
			continue;
		}
		pg[i].flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	}
	return good;
}

bool
page_prep_checks(page *pg, unsigned order)
{
	for (unsigned long i = 0; i < 1ul << order; i++) {
		unsigned long bad_flags;
		const char *reason = page_state_fault(pg + i, PAGE_FLAGS_CHECK_AT_PREP,
						      "PAGE_FLAGS_CHECK_AT_PREP flag set", &bad_flags);
		if (reason) {
			page_state_report_bad(pg + i, reason, bad_flags);
			return false;
		}
	}
	return true;
}

int
compound_page_dismantle(page *pg, unsigned order)
{
	int bad = 0;
	if (!page_is_head(pg) || compound_order(pg) != order) {
		page_state_report_bad(pg, "wrong compound order", 0);
		bad++;
	}
	page_flag_clear(pg, PG_head);
	for (unsigned long i = 1; i < 1ul << order; i++) {
		page *tail = pg + i;
		if (!page_is_tail(tail)) {
			page_state_report_bad(pg, "PageTail not set", 0);
			bad++;
		} else if (reinterpret_cast<page *>(tail->private_) != pg) {
			page_state_report_bad(pg, "first_page not consistent", 0);
			bad++;
		}
		page_flag_clear(tail, PG_tail);
		tail->private_ = 0;
	}
	return bad;
}

} // namespace kernel
