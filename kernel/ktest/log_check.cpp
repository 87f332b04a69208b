// Tests that check what the kernel logged: a mark taken before the action, then a search of
// the records written since.
#include <kernel/ktest.h>
#include <lib/string.h>

#include "../printk/log_ring.h"

namespace kernel {

u32
ktest_log_mark()
{
	return log_ring.next_idx;
}

bool
ktest_logged_since(u32 mark, const char *needle)
{
	size_t n = strlen(needle);
	for (u32 i = mark; i != log_ring.next_idx; i = log_record_next_index(i)) {
		const log_record *r = log_record_at(i);
		const char *text = log_record_text(r);
		for (size_t k = 0; k + n <= r->text_len; k++)
			if (!memcmp(text + k, needle, n))
				return true;
	}
	return false;
}

} // namespace kernel
