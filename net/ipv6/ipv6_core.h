// The IPv6 family's start-up: its module parameters, the core's per-namespace state and
// the step list the start walks.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct pernet_ops;

struct ipv6_module_parameters {
	int disable;		// nonzero: nothing of IPv6 is registered
	int disable_ipv6;	// copied into the "default" settings' disable switch
	int autoconf;		// copied into the "default" settings' autoconf switch
};
extern ipv6_module_parameters ipv6_params;

// The core's per-namespace state: settings defaults and the statistics.
extern pernet_ops ipv6_core_net_ops;

struct ipv6_start_step {
	const char *what;
	int (*start)();		// 0 or a negative error
	void (*stop)();		// null when there is nothing to undo
};

// Runs the steps in order; when one fails, stops those before it in reverse and returns
// its error.
[[nodiscard]] int ipv6_run_start_steps(const ipv6_start_step *steps, unsigned n);

[[nodiscard]] int ipv6_family_start();

} // namespace kernel
