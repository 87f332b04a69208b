// What the syscall asks of the verifier.
#pragma once

#include <kernel/bpf/bpf_syscall.h>

namespace kernel {

struct file;

// 0 when the program may run, else an error (the log written as the attributes ask).
[[nodiscard]] int bpf_verify_program(bpf_prog *prog, const bpf_attr *attr);

// The map behind a bpf(2) map descriptor's file: EBADF for none, EINVAL for another file.
[[nodiscard]] bpf_map *bpf_map_from_file(file *f);
void bpf_map_get(bpf_map *map);

} // namespace kernel
