// What the PM QoS code shares with its own tests.
#pragma once

namespace kernel {

// When set, misuse reports go here (with their message) instead of a warning report.
extern void (*pm_qos_warn_hook)(const char *message);

} // namespace kernel
