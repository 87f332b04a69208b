// The forwarding memo's table and generation (forward_memo.h); the entries are made and
// read by the input route decision.
#include "forward_memo.h"

namespace kernel {

forward_memo forward_memos[forward_memo_slots];

// Starts above the zero of unused entries.
atomic_t forward_memo_generation = {1};

void
forward_memo_forget()
{
	// Never back to 0, which unused entries carry.
	if (atomic_add_return(1, &forward_memo_generation) == 0)
		atomic_inc(&forward_memo_generation);
}

} // namespace kernel
