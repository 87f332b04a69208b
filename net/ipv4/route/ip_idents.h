// The identification counters' table, for the routing start-up and the tests.
#pragma once

#include <kernel/types.h>
#include <lib/atomic.h>

namespace kernel {

constexpr unsigned IP_IDENTS_SZ = 2048;

struct ip_ident_bucket {
	atomic_t id;
	u32 stamp;	// jiffies of the last use
};

// Allocates the table and fills it with random bytes; panics when it cannot.
void ip_idents_boot_init();
[[nodiscard]] ip_ident_bucket *ip_idents_table();
// The counter hash of a header's destination, source and protocol.
[[nodiscard]] u32 ip_idents_hash(u32 daddr, u32 saddr, u8 protocol);

} // namespace kernel
