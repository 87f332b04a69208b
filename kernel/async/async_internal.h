// What the asynchronous calls share with their own tests.
#pragma once

namespace kernel {

// When set, misuse reports go here instead of a warning report.
extern void (*async_warn_hook)(const char *message);

} // namespace kernel
