// Tests that check what the kernel logged: a mark taken before the action, then a search of
// the records written since.
#include <kernel/ktest.h>
#include <lib/string.h>

#include "log_ring.h"

namespace kernel {

// The mark is a byte offset, not a sequence number, so it holds only until the ring wraps around
// and reaches it again.
u32
ktest_log_mark()
{
	return log_ring.next_idx;
}

namespace {

bool
record_holds(const log_record *r, const char *needle, size_t n)
{
	const char *text = log_record_text(r);
	// Adding n to k keeps the unsigned test right for a needle longer than the text: 0 + 8 <= 5
	// fails at once, where 5 - 8 would wrap.
	for (size_t k = 0; k + n <= r->text_len; k++)
		if (!memcmp(text + k, needle, n))
			return true;
	return false;
}

} // namespace

bool
ktest_logged_since(u32 mark, const char *needle)
{
	const size_t n = strlen(needle);
	// Compares with != because indexes fall back to 0 at a wrap.
	for (u32 i = mark; i != log_ring.next_idx; i = log_record_next_index(i))
		if (record_holds(log_record_at(i), needle, n))
			return true;
	return false;
}

// Returns the newest match, cut to 255 bytes, in a static buffer that the next call overwrites.
const char *
ktest_logged_record(u32 mark, const char *needle, bool dictionary)
{
	static char out[256];
	const size_t n = strlen(needle);
	const log_record *found = nullptr;
	for (u32 i = mark; i != log_ring.next_idx; i = log_record_next_index(i))
		if (record_holds(log_record_at(i), needle, n))
			found = log_record_at(i);
	if (!found)
		return nullptr;
	const char *from = dictionary ? log_record_dict(found) : log_record_text(found);
	const size_t want = dictionary ? found->dict_len : found->text_len;
	const size_t len = want < sizeof out - 1 ? want : sizeof out - 1;
	for (size_t k = 0; k < len; k++)
		out[k] = from[k] ? from[k] : '|';
	out[len] = '\0';
	return out;
}

} // namespace kernel
