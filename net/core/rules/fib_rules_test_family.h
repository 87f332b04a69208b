// The rule family of the test image (fib_rules_test_family.cpp): IPv4-like rules with
// source and destination prefixes and a TOS, whose action picks a table. The suite and
// the benchmark register copies of its template under family numbers of their own.
#pragma once

#include <kernel/net/core/fib_rules.h>

namespace kernel {

struct fib_rules_test_rule {
	policy_rule common;
	u32 src;	// network order, host bits cleared
	u32 dst;
	u8 src_len;
	u8 dst_len;
	u8 tos;
};

// What a lookup hands the action (lookup_arg::lookup_ptr): the tables that hold no route
// for any flow (the action answers -EAGAIN for them), and the prefix length of the route
// the others find, which the suppress hook compares.
struct fib_rules_test_tables {
	const u32 *empty;
	int empty_count;
	int prefix_len;
};

// The action's result (lookup_arg::result).
struct fib_rules_test_result {
	u32 table;
};

extern const fib_rules_family_ops fib_rules_test_template;

// The three default rules: 0 to table 255 (permanent), 32766 to 254, 32767 to 253.
[[nodiscard]] int fib_rules_test_add_defaults(fib_rules_family_ops *ops);

} // namespace kernel
