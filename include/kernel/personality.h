// Execution domains: a personality number selects a handler record for programs of a foreign
// system-call convention. Only the default domain exists unless a module registers another.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct exception_frame;
struct module;

constexpr u32 PER_LINUX = 0;
constexpr u32 PER_MASK = 0xff;
constexpr u32 UNAME26 = 0x0020000;
constexpr u32 ADDR_NO_RANDOMIZE = 0x0040000;
constexpr u32 MMAP_PAGE_ZERO = 0x0100000;
constexpr u32 ADDR_LIMIT_3GB = 0x8000000;
// Personality bits cleared when a program gains privileges.
constexpr u32 PER_CLEAR_ON_SETID = 0x0740000;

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
