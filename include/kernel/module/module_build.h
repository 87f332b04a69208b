// What a loadable module's source writes: its record, its .modinfo texts and its parameters.
//
//	module_record(vt_export, vt_export_init, vt_export_exit);
//	module_info(license, "GPL");
//	module_param_int(a, 0444);
//
// The record lands in ".gnu.linkonce.this_module", which the loader looks for; init and exit
// may be null.
#pragma once

#include <kernel/module/module.h>
#include <kernel/module/moduleparam.h>

// The module's own record, for the owner fields of its operation tables. The attribute
// follows the name: "module <name>;" would read to clang as a module declaration.
extern "C" ::kernel::module __this_module [[gnu::section(".gnu.linkonce.this_module")]];
#define THIS_MODULE (&__this_module)

#define module_record(modname, init_fn, exit_fn)                                            \
	extern "C" [[gnu::used, gnu::section(".gnu.linkonce.this_module")]]                 \
	::kernel::module __this_module = {                                                  \
		.name = #modname,                                                           \
		.init = init_fn,                                                            \
		.exit = exit_fn,                                                            \
	}

#define module_info2_(tag, text)                                                            \
	[[gnu::used, gnu::section(".modinfo"), gnu::aligned(1)]] static const char          \
		modinfo_##tag[] = text
#define module_info_(tag, text) module_info2_(tag, text)

// One "key=value" text of .modinfo (license, version, srcversion, alias, depends).
#define module_info_cat1_(a, b) a##_##b
#define module_info_cat_(a, b) module_info_cat1_(a, b)
#define module_info(key, value) module_info_(module_info_cat_(key, __LINE__), #key "=" value)

// An int parameter named after its variable, set by the load's arguments and shown in
// /sys/module/<name>/parameters when perm is not 0.
#define module_param_int(var, perm_bits)                                                    \
	[[gnu::used, gnu::section("__param"), gnu::aligned(sizeof(void *))]]                \
	static const ::kernel::kernel_param module_param_##var = {                          \
		.name = #var,                                                               \
		.ops = &::kernel::param_ops_int,                                            \
		.perm = perm_bits,                                                          \
		.level = -1,                                                                \
		.flags = 0,                                                                 \
		.arg = &var,                                                                \
	}
