// The control-flow check: a depth-first walk over the slots that refuses a back edge (a
// loop), a jump out of the program and a slot no path reaches, and marks the pruning
// points (branch targets and the slot after an unconditional jump).
#include <kernel/bpf/bpf.h>
#include <kernel/errno.h>
#include <lib/env.h>

#include "verifier_internal.h"

namespace kernel {

namespace {

// Slot states of the walk.
enum : int { DISCOVERED = 0x10, EXPLORED = 0x20, FALLTHROUGH = 1, BRANCH = 2 };

struct cfg_walk {
	bpf_verification *env;
	int *insn_state;
	int *insn_stack;
	int cur_stack;
	int len;
};

void
mark_prune_point(cfg_walk *w, int idx)
{
	if (!w->env->explored_states[idx])
		w->env->explored_states[idx] = STATE_LIST_MARK;
}

// 0 when the edge was taken into a new slot (walk on from it), 1 when it was already
// followed or leads to an explored slot, else an error.
int
push_insn(cfg_walk *w, int t, int target, int edge)
{
	if (edge == FALLTHROUGH && w->insn_state[t] >= (DISCOVERED | FALLTHROUGH))
		return 1;
	if (edge == BRANCH && w->insn_state[t] >= (DISCOVERED | BRANCH))
		return 1;
	if (target < 0 || target >= w->len) {
		bpf_verifier_log("jump out of range from insn %d to %d\n", t, target);
		return -EINVAL;
	}
	if (edge == BRANCH)
		mark_prune_point(w, target);
	if (w->insn_state[target] == 0) {
		w->insn_state[t] = DISCOVERED | edge;
		w->insn_state[target] = DISCOVERED;
		if (w->cur_stack >= w->len)
			return -E2BIG;
		w->insn_stack[w->cur_stack++] = target;
		return 0;
	}
	if ((w->insn_state[target] & 0xf0) == DISCOVERED) {
		bpf_verifier_log("back-edge from insn %d to %d\n", t, target);
		return -EINVAL;
	}
	if (w->insn_state[target] == EXPLORED) {
		w->insn_state[t] = DISCOVERED | edge;
		return 1;
	}
	bpf_verifier_log("insn state internal bug\n");
	return -EFAULT;
}

int
mark_explored(cfg_walk *w, int t)
{
	w->insn_state[t] = EXPLORED;
	if (w->cur_stack-- <= 0) {
		bpf_verifier_log("pop stack internal bug\n");
		return -EFAULT;
	}
	return 0;
}

// One step from the slot on top of the stack: 0 to go on, 1 when the stack is empty.
int
walk_step(cfg_walk *w)
{
	const bpf_insn *insns = w->env->prog->insns();
	const int t = w->insn_stack[w->cur_stack - 1];
	const bpf_insn *insn = &insns[t];
	const u8 op = insn->code & 0xf0;
	int ret;

	if (bpf_class(insn->code) != BPF_JMP || op == BPF_CALL) {
		ret = push_insn(w, t, t + 1, FALLTHROUGH);
		if (ret <= 0)
			return ret;
		return mark_explored(w, t);
	}
	if (op == BPF_EXIT)
		return mark_explored(w, t);
	if (op == BPF_JA) {
		if (insn->code & BPF_X)
			return -EINVAL;
		ret = push_insn(w, t, t + insn->off + 1, FALLTHROUGH);
		if (ret <= 0)
			return ret;
		if (t + 1 < w->len)
			mark_prune_point(w, t + 1);
		return mark_explored(w, t);
	}
	ret = push_insn(w, t, t + 1, FALLTHROUGH);
	if (ret <= 0)
		return ret;
	ret = push_insn(w, t, t + insn->off + 1, BRANCH);
	if (ret <= 0)
		return ret;
	return mark_explored(w, t);
}

} // namespace

int
bpf_verifier_check_cfg(bpf_verification *env)
{
	cfg_walk w = {env, nullptr, nullptr, 0, int(env->prog->len)};
	w.insn_state = static_cast<int *>(kzalloc(size_t(w.len) * sizeof(int), GFP_KERNEL));
	w.insn_stack = static_cast<int *>(kzalloc(size_t(w.len) * sizeof(int), GFP_KERNEL));
	int ret = -ENOMEM;
	if (!w.insn_state || !w.insn_stack)
		goto out;

	w.insn_state[0] = DISCOVERED;
	w.insn_stack[w.cur_stack++] = 0;
	ret = 0;
	while (w.cur_stack > 0 && ret >= 0)
		ret = walk_step(&w);
	if (ret < 0)
		goto out;
	ret = 0;
	for (int i = 0; i < w.len; i++) {
		if (w.insn_state[i] != EXPLORED) {
			bpf_verifier_log("unreachable insn %d\n", i);
			ret = -EINVAL;
			break;
		}
	}
out:
	kfree(w.insn_state);
	kfree(w.insn_stack);
	return ret;
}

} // namespace kernel
