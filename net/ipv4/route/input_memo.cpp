// The input memo's table and generation (input_memo.h); the entries are made and
// read by the input route decision.
#include "input_memo.h"

namespace kernel {

input_memo input_memos[input_memo_slots];

// Starts above the zero of unused entries.
atomic_t input_memo_generation = {1};

void
input_memo_forget()
{
	// Never back to 0, which unused entries carry.
	if (atomic_add_return(1, &input_memo_generation) == 0)
		atomic_inc(&input_memo_generation);
}

// An entry was made under the receiving device's forwarding, filtering and local-source
// values, which a hit does not read again.
void
ipv4_devconf_changed()
{
	input_memo_forget();
}

} // namespace kernel
