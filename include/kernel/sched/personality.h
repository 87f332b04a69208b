// Execution domains: a personality number selects a handler record for programs of a foreign
// system-call convention. Only the default domain exists unless a module registers another.
#pragma once

#include <kernel/types.h>
#include <uapi/personality.h>

namespace kernel {

struct exception_frame;
struct module;

struct exec_domain {
	const char *name;
	void (*handler)(int segment, exception_frame *frame);
	u8 pers_low;
	u8 pers_high;
	const u32 *signal_map;
	const u32 *signal_invmap;
	const void *err_map;
	const void *socktype_map;
	const void *sockopt_map;
	const void *af_map;
	module *owner;
	exec_domain *next;
};

extern exec_domain default_exec_domain;

// 0, -EINVAL for null, -EBUSY when already registered.
[[nodiscard]] int register_exec_domain(exec_domain *domain);
// 0, or -EINVAL when the domain is not registered.
[[nodiscard]] int unregister_exec_domain(exec_domain *domain);
// Installs the domain of the personality's low byte for the current task. Returns 0.
int __set_personality(u32 personality);
// The current task's domain (the default one before tasks exist).
exec_domain *current_exec_domain();

[[nodiscard]] long sys_personality(u32 personality);

} // namespace kernel
