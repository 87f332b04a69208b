// A key manager for test cases that writes down the expiries it is told of, in order: 'S'
// and 'H' a state's soft and hard expiry, 's' and 'h' a policy's, each with the boot-time
// clock's milliseconds and the last message type.
#pragma once

#include <kernel/types.h>

namespace kernel::xfrm_testing {

struct km_record {
	char events[16];	// ends in a 0
	s64 at_ms[15];
	unsigned n;
	u32 last_type;
};

// What the recording key manager heard since it was registered.
extern km_record km_heard;

// Registered for the scope, the record cleared first.
struct recording_km {
	recording_km();
	~recording_km();
	recording_km(const recording_km &) = delete;
	recording_km &operator=(const recording_km &) = delete;
};

} // namespace kernel::xfrm_testing
