// The module system calls and the switch that closes them for good.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

// 1 once module loading and unloading are closed ("nomodule", kernel.modules_disabled,
// which accepts only 1).
extern int modules_disabled;

// init_module (4128): loads len bytes at image with the arguments uargs.
[[nodiscard]] long module_init_sys_call(user_ptr<const void> image, unsigned long len,
					user_ptr<const char> uargs);
// finit_module (4348): the same from an open file; flags MODULE_INIT_IGNORE_*.
[[nodiscard]] long module_finit_sys_call(int fd, user_ptr<const char> uargs, int flags);
// delete_module (4129): unloads the named module.
[[nodiscard]] long module_delete_sys_call(user_ptr<const char> name, unsigned flags);

} // namespace kernel
