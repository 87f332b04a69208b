// Init functions: each subsystem's start-up work, registered at one level of the start-up
// walk. The linker lays the entries out level by level in link order, early ones first.
#pragma once

#include <kernel/types.h>

namespace kernel {

using initcall_t = int (*)();

// The table's level starts (levels 0-7) and its end; the early entries precede level 0.
extern initcall_t *const initcall_level_bounds[9];
extern "C" initcall_t __initcall_start[];
extern const char *const initcall_level_titles[8];
extern bool initcall_debug;

// Calls fn and repairs what it left unbalanced: a changed preemption count is restored and
// interrupts left disabled are enabled, each reported with a warning. Returns fn's result.
[[nodiscard]] int initcall_run_one(initcall_t fn);

} // namespace kernel

#define initcall_register_(fn, section_name)                                                \
	[[gnu::used, gnu::section(section_name)]] static ::kernel::initcall_t initcall_##fn = fn

#define early_initcall(fn) initcall_register_(fn, ".initcall.early")
#define pure_initcall(fn) initcall_register_(fn, ".initcall.0")
#define core_initcall(fn) initcall_register_(fn, ".initcall.1")
#define postcore_initcall(fn) initcall_register_(fn, ".initcall.2")
#define arch_initcall(fn) initcall_register_(fn, ".initcall.3")
#define subsys_initcall(fn) initcall_register_(fn, ".initcall.4")
#define fs_initcall(fn) initcall_register_(fn, ".initcall.5")
// The last entries of the "fs" level: they fill the root file system.
#define rootfs_initcall(fn) initcall_register_(fn, ".initcall.5.rootfs")
#define device_initcall(fn) initcall_register_(fn, ".initcall.6")
#define late_initcall(fn) initcall_register_(fn, ".initcall.7")
