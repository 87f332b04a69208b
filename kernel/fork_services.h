// Services of neighbouring code that the pid code calls while their owners are not linked
// into the kernel yet. Each is referenced weakly and tested before the call; the comment says
// what happens without it.
#pragma once

namespace kernel {

struct pid_namespace;

// /proc of a namespace's init; without /proc there is nothing to mount.
[[gnu::weak]] int pid_ns_prepare_proc(pid_namespace *ns);

} // namespace kernel
