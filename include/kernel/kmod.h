// Module requests: asks the module loader's helper to load the module a name stands for
// and waits for it. Provided by the process services.
#pragma once

namespace kernel {

// 0 when the helper ran (whether or not it loaded anything), else a negative error.
int __request_module(bool wait, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

} // namespace kernel
