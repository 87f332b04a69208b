// What the syscall asks of the verifier.
#pragma once

#include <kernel/bpf/bpf_syscall.h>

namespace kernel {

// 0 when the program may run, else an error (the log written as the attributes ask).
[[nodiscard]] int bpf_verify_program(bpf_prog *prog, const bpf_attr *attr);

} // namespace kernel
