// Test doubles for the kernel services the library calls, with knobs the tests turn.
#pragma once

#include <string>
#include <vector>

#include <kernel/cred.h>
#include <kernel/module.h>
#include <kernel/types.h>

namespace stub {

// The bytes of the last copy_from_user request, and whether the next one faults.
extern kernel::size_t last_copy_size;
extern bool copy_faults;
// What preempt_count() returns, whether the task holds CAP_SYSLOG, its credentials.
extern kernel::u32 preempt_count_value;
extern bool has_syslog;
extern kernel::cred credentials;
// The one loaded module __module_address knows, or null.
extern kernel::module *loaded_module;
// Every printk message and warning, formatted.
extern std::vector<std::string> log;
extern std::vector<std::string> warnings;
// Allocation knobs: the allocation after this many successful ones fails (-1: none); live
// blocks count.
extern int fail_alloc_after;
extern int live_allocations;
extern kernel::size_t last_alloc_size;
extern int rcu_depth;

void reset();

} // namespace stub
