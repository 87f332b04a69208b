// The module calls' flags as user space passes them.
#pragma once

namespace kernel {

// finit_module: load without checking the symbol versions, or the version magic.
constexpr unsigned MODULE_INIT_IGNORE_MODVERSIONS = 1;
constexpr unsigned MODULE_INIT_IGNORE_VERMAGIC = 2;

} // namespace kernel
