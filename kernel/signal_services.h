// Services of the signal code that other parts of the kernel provide and that are not built
// yet: referenced weakly, each caller tests for null and says what happens without it.
#pragma once

namespace kernel {

struct siginfo;

// Core dumps need files; without them a dumping signal only terminates.
[[gnu::weak]] void do_coredump(const siginfo *info);

} // namespace kernel
