// Test doubles for the kernel services the parameter code and the library call, with the
// knobs the tests turn.
#pragma once

#include <string>
#include <vector>

#include <kernel/init_options.h>

namespace stub {

// Every printk message, formatted, level marker included.
extern std::vector<std::string> log;
// Whether the object allocator counts as up; the allocation after this many successful ones
// fails (-1: none); blocks not yet freed.
extern bool slab_ready;
extern int fail_alloc_after;
extern int live_allocations;
// Taint flags added, in order.
extern std::vector<unsigned> taints;
// The boot-option table the option passes walk.
extern std::vector<kernel::boot_option> boot_options;

void reset();
// Whether some log line contains text.
bool logged(const std::string &text);

} // namespace stub
