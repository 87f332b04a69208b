// What the filter files share: the helpers converted programs call.
#pragma once

#include <kernel/bpf/bpf.h>

namespace kernel {

u64 bpf_helper_nlattr(u64 skb, u64 a, u64 x, u64, u64);
u64 bpf_helper_nlattr_nest(u64 skb, u64 a, u64 x, u64, u64);
u64 bpf_helper_payload_offset(u64 skb, u64, u64, u64, u64);
u64 bpf_helper_cpu_id(u64, u64, u64, u64, u64);
u64 bpf_helper_random(u64, u64, u64, u64, u64);

} // namespace kernel
