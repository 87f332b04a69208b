// The diagnostic dump of a page descriptor that bad-entry and bad-page reports print: its
// counts, owner and index, then its flags by name.
#include <kernel/mm/gup.h>
#include <kernel/mm/mm_types.h>
#include <kernel/printk/printk.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

// The flag names in bit order from bit 0; the bits above them hold the zone.
constexpr const char *page_flag_names[NR_PAGE_FLAGS] = {
	"locked", "error", "referenced", "uptodate", "dirty", "lru", "active", "slab",
	"owner_priv_1", "arch_1", "reserved", "private", "private_2", "writeback", "head",
	"tail", "swapcache", "mappedtodisk", "reclaim", "swapbacked", "unevictable", "mlocked",
};
static_assert(NR_PAGE_FLAGS == 22);

// "flags: %#lx(name|name|0x..)" on one line, so that the names cannot be split by other
// messages.
void
page_flags_print(unsigned long flags)
{
	char line[256];
	int n = snprintf(line, sizeof(line), "flags: %#lx(", flags);
	unsigned long rest = flags & ((1ul << NR_PAGE_FLAGS) - 1);
	const char *sep = "";
	for (unsigned bit = 0; bit < NR_PAGE_FLAGS && rest; bit++) {
		if (!(rest & (1ul << bit)))
			continue;
		n += snprintf(line + n, sizeof(line) - size_t(n), "%s%s", sep, page_flag_names[bit]);
		rest &= ~(1ul << bit);
		sep = "|";
	}
	if (rest)
		n += snprintf(line + n, sizeof(line) - size_t(n), "%s%#lx", sep, rest);
	printk(KERN_EMERG "%s)\n", line);
}

} // namespace

void
page_dump_with_reason(page *pg, const char *reason, unsigned long bad_flags)
{
	printk(KERN_EMERG "page:%p count:%d mapcount:%d mapping:%p index:%#lx\n", pg,
	       page_count_raw(pg), pg->mapcount + 1, pg->mapping, pg->index);
	page_flags_print(pg->flags);
	if (reason)
		printk(KERN_ALERT "page dumped because: %s\n", reason);
	if (pg->flags & bad_flags) {
		printk(KERN_ALERT "bad because of flags:\n");
		page_flags_print(pg->flags & bad_flags);
	}
}

void
dump_page(page *pg, const char *reason)
{
	page_dump_with_reason(pg, reason, 0);
}

} // namespace kernel
