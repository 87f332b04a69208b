// Classic socket filters: the record a sock holds, its charge against the sock's option
// memory, the checker and the conversion into the filter machine's instructions, and
// kernel-made filters.
#pragma once

#include <kernel/bpf/bpf.h>
#include <kernel/locking/rcu_head.h>
#include <lib/atomic.h>
#include <uapi/net/filter.h>

namespace kernel {

struct sock;
struct sk_buff;

struct sk_filter {
	atomic_t refcnt;
	rcu_head rcu;
	bpf_prog *prog;
};

// A classic program in kernel memory.
struct sock_fprog_kern {
	u16 len;
	sock_filter *filter;
};

// The sock's option-memory charge for a program of len internal instructions.
[[nodiscard]] unsigned sk_filter_size(unsigned len);
[[nodiscard]] bool sk_filter_take_charge(sock *sk, struct sk_filter *fp);
void sk_filter_release_charge(sock *sk, struct sk_filter *fp);

// 0 or -EINVAL, -ENOMEM.
[[nodiscard]] int bpf_check_classic(const sock_filter *filter, unsigned len);
// Without out only *new_len is set; with out, *new_len must be the length a run without it
// gave.
[[nodiscard]] int bpf_convert_classic(const sock_filter *prog, unsigned len, bpf_insn *out,
				      unsigned *new_len);
// The program checked, converted and runnable, or an error pointer (the program freed).
[[nodiscard]] bpf_prog *bpf_prepare_classic(bpf_prog *fp);

// Filters for kernel users: 0 and the program, or an error.
[[nodiscard]] int bpf_prog_create(bpf_prog **out, const sock_fprog_kern *fprog);
void bpf_prog_destroy(bpf_prog *fp);

// The result of the sock's filter on the buffer (0: drop), 0xFFFFFFFF without one; for
// families that trim themselves. Under the RCU read side.
[[nodiscard]] u32 sk_filter_run(sock *sk, const sk_buff *skb);

// The sock's filter reference at its end; a clone's own charge (or none) on the copied one.
void sk_filter_on_free(sock *sk);
void sk_filter_on_clone(sock *newsk);

} // namespace kernel
