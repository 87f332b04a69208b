// Test doubles for the kernel services the crypto code calls, with knobs the tests turn.
#pragma once

#include <string>
#include <vector>

#include <kernel/module.h>

namespace crypto_double {

// Every printk message and warning source, formatted.
extern std::vector<std::string> log;
extern std::vector<std::string> warnings;
// The allocation after this many successful ones fails (-1: none); blocks still live.
extern int fail_alloc_after;
extern int live_allocations;
// Module names asked of the loader, in order.
extern std::vector<std::string> module_requests;
// References held on modules; try_module_get refuses a module named "going".
extern int module_refs;
// Lock misuse seen by the semaphore double: a writer entering while the semaphore is held
// would deadlock a real kernel.
extern int lock_faults;
extern int readers;
extern bool writer;

void reset();

} // namespace crypto_double
