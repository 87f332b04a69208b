// Module requests: asks the module loader's helper to load the module a name stands for
// and waits for it. Provided by the process services.
#pragma once

namespace kernel {

// The module loader program ("kernel/modprobe"); an empty path turns requests off.
constexpr int MODULE_LOADER_PATH_LEN = 256;
extern char module_loader_path[MODULE_LOADER_PATH_LEN];

// Starts the module loader for the module the formatted name stands for, waiting for it to
// exit (wait) or only until it runs: 0 (also when requests are off), the loader's wait
// status, or a negative error (-ENAMETOOLONG for a name of 60 characters or more, -ENOMEM
// when too many requests run at once). Sleeps.
[[nodiscard]] int __request_module(bool wait, const char *fmt,
				   ...) __attribute__((format(printf, 2, 3)));

} // namespace kernel
