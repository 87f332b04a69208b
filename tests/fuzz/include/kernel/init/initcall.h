// Host stand-in for the start-up table: every level's entries go to one section, which the
// linker bounds (__start_/__stop_fuzz_initcalls), so that a fuzzer can run the start-up of
// the sources it links, in link order, before its first input.
#pragma once

#include <kernel/types.h>

namespace kernel {

using initcall_t = int (*)();

} // namespace kernel

#define initcall_register_(fn, section_name)                                                \
	[[gnu::used, gnu::section("fuzz_initcalls")]] static ::kernel::initcall_t initcall_##fn = fn

#define early_initcall(fn) initcall_register_(fn, ".initcall.early")
#define pure_initcall(fn) initcall_register_(fn, ".initcall.0")
#define core_initcall(fn) initcall_register_(fn, ".initcall.1")
#define postcore_initcall(fn) initcall_register_(fn, ".initcall.2")
#define arch_initcall(fn) initcall_register_(fn, ".initcall.3")
#define subsys_initcall(fn) initcall_register_(fn, ".initcall.4")
#define fs_initcall(fn) initcall_register_(fn, ".initcall.5")
#define rootfs_initcall(fn) initcall_register_(fn, ".initcall.5.rootfs")
#define device_initcall(fn) initcall_register_(fn, ".initcall.6")
#define late_initcall(fn) initcall_register_(fn, ".initcall.7")
