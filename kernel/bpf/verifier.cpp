// The verifier: decides whether a loaded program may run. It resolves the map descriptors
// the program names, checks the control flow, then walks every path with an abstract
// state (verifier_check.cpp holds the per-instruction checks), pruning a path when a state
// already proved safe at the same point covers it. Verifications are serialised by
// bpf_verifier_mutex, which guards the log too; they sleep (allocations, user copies).
#include <kernel/bpf/bpf.h>
#include <kernel/bpf/bpf_syscall.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/env.h>
#include <lib/err.h>
#include <lib/string.h>

#include "bpf_internal.h"
#include "verifier_internal.h"

namespace kernel {

namespace {

mutex bpf_verifier_mutex = MUTEX_INITIALIZER(bpf_verifier_mutex);

constexpr u32 LOG_SIZE_MIN = 128;

// The second slot of a 64-bit immediate load is all zero but for its immediate.
bool
ld_imm64_tail(const bpf_insn *next)
{
	return next->code == 0 && next->dst_reg == 0 && next->src_reg == 0 && next->off == 0;
}
constexpr u32 LOG_SIZE_MAX = 0xffffff;

// The stored state covers the current one when every path the current state can take was
// already proved safe from the stored one. A pointer is never covered by "inv": a path
// proved safe with a plain number may store or return it, which a pointer must not be.
bool
reg_covered(const bpf_register_state *old, const bpf_register_state *cur)
{
	if (!__builtin_memcmp(old, cur, sizeof(*old)) || old->type == NOT_INIT)
		return true;
	return old->type == UNKNOWN_VALUE && (cur->type == UNKNOWN_VALUE || cur->type == CONST_IMM);
}

bool
states_equal(const bpf_verifier_state *old, const bpf_verifier_state *cur)
{
	for (int i = 0; i < MAX_BPF_REG; i++)
		if (!reg_covered(&old->regs[i], &cur->regs[i]))
			return false;
	for (int i = 0; i < MAX_BPF_STACK; i++) {
		if (old->stack[i].slot_type == STACK_INVALID)
			continue;
		if (__builtin_memcmp(&old->stack[i], &cur->stack[i], sizeof(old->stack[i])))
			return false;
	}
	return true;
}

// 1 when a stored state covers the current one (the path ends), 0 when the current state
// was stored, else an error.
int
is_state_visited(bpf_verification *env, int insn_idx)
{
	bpf_verifier_state_list *sl = env->explored_states[insn_idx];
	if (!sl)
		return 0;
	for (; sl != STATE_LIST_MARK; sl = sl->next)
		if (states_equal(&sl->state, &env->cur_state))
			return 1;
	auto *new_sl = static_cast<bpf_verifier_state_list *>(
		kmalloc(sizeof(bpf_verifier_state_list), GFP_USER));
	if (!new_sl)
		return -ENOMEM;
	new_sl->state = env->cur_state;
	new_sl->next = env->explored_states[insn_idx];
	env->explored_states[insn_idx] = new_sl;
	return 0;
}

// The pending branch to go on with: its state becomes the current one. -1 when none.
int
pop_stack(bpf_verification *env, int *prev_insn_idx)
{
	bpf_verifier_stack_elem *elem = env->head;
	if (!elem)
		return -1;
	env->cur_state = elem->st;
	const int insn_idx = elem->insn_idx;
	if (prev_insn_idx)
		*prev_insn_idx = elem->prev_insn_idx;
	env->head = elem->next;
	env->stack_size--;
	kfree(elem);
	return insn_idx;
}

void
free_pending(bpf_verification *env)
{
	while (pop_stack(env, nullptr) >= 0) {
	}
}

bpf_verifier_state *
push_stack(bpf_verification *env, int insn_idx, int prev_insn_idx)
{
	auto *elem = static_cast<bpf_verifier_stack_elem *>(
		kmalloc(sizeof(bpf_verifier_stack_elem), GFP_KERNEL));
	if (!elem) {
		free_pending(env);
		return nullptr;
	}
	elem->st = env->cur_state;
	elem->insn_idx = insn_idx;
	elem->prev_insn_idx = prev_insn_idx;
	elem->next = env->head;
	env->head = elem;
	if (++env->stack_size > BPF_COMPLEXITY_LIMIT_STACK) {
		bpf_verifier_log("BPF program is too complex\n");
		free_pending(env);
		return nullptr;
	}
	return &elem->st;
}

// A conditional jump: the branch's state is pushed unless the outcome is known; *insn_idx
// moves to where the current path goes on.
int
check_cond_jmp(bpf_verification *env, const bpf_insn *insn, int *insn_idx)
{
	bpf_register_state *regs = env->cur_state.regs;
	const u8 op = insn->code & 0xf0;
	if (op > BPF_EXIT) {
		bpf_verifier_log("invalid BPF_JMP opcode %x\n", op);
		return -EINVAL;
	}
	if (insn->code & BPF_X) {
		if (insn->imm != 0) {
			bpf_verifier_log("BPF_JMP uses reserved fields\n");
			return -EINVAL;
		}
		if (int err = bpf_verifier_check_register(regs, insn->src_reg, SRC_OP))
			return err;
	} else if (insn->src_reg != 0) {
		bpf_verifier_log("BPF_JMP uses reserved fields\n");
		return -EINVAL;
	}
	if (int err = bpf_verifier_check_register(regs, insn->dst_reg, SRC_OP))
		return err;

	bpf_register_state *dst = &regs[insn->dst_reg];
	const bool with_k = !(insn->code & BPF_X);
	if (with_k && (op == BPF_JEQ || op == BPF_JNE) && dst->type == CONST_IMM &&
	    dst->value == u32(insn->imm)) {
		*insn_idx += op == BPF_JEQ ? insn->off + 1 : 1;
		return 0;
	}
	bpf_verifier_state *other = push_stack(env, *insn_idx + insn->off + 1, *insn_idx);
	if (!other)
		return -EFAULT;
	bpf_register_state *other_dst = &other->regs[insn->dst_reg];
	if (with_k && insn->imm == 0 && (op == BPF_JEQ || op == BPF_JNE) &&
	    dst->type == PTR_TO_MAP_VALUE_OR_NULL) {
		bpf_register_state *nonnull = op == BPF_JEQ ? dst : other_dst;
		bpf_register_state *null = op == BPF_JEQ ? other_dst : dst;
		nonnull->type = PTR_TO_MAP_VALUE;
		*null = {CONST_IMM, 0};
	} else if (with_k && op == BPF_JEQ) {
		*other_dst = {CONST_IMM, u32(insn->imm)};
	} else if (with_k && op == BPF_JNE) {
		*dst = {CONST_IMM, u32(insn->imm)};
	}
	if (bpf_verifier_log_buf.level)
		bpf_verifier_print_state(&env->cur_state);
	*insn_idx += 1;
	return 0;
}

enum : int { STEP_NEXT = 0, STEP_PATH_END = 1 };

// The jump class: STEP_NEXT with *insn_idx moved, STEP_PATH_END at an exit, or an error.
int
check_jmp(bpf_verification *env, const bpf_insn *insn, int *insn_idx)
{
	const u8 op = insn->code & 0xf0;
	const bool regs_zero = !insn->src_reg && !insn->dst_reg;
	switch (op) {
	case BPF_CALL:
		if (int err = bpf_verifier_check_call(env, insn))
			return err;
		*insn_idx += 1;
		return STEP_NEXT;
	case BPF_JA:
		if ((insn->code & BPF_X) || insn->imm || !regs_zero) {
			bpf_verifier_log("BPF_JA uses reserved fields\n");
			return -EINVAL;
		}
		*insn_idx += insn->off + 1;
		return STEP_NEXT;
	case BPF_EXIT:
		if ((insn->code & BPF_X) || insn->imm || !regs_zero) {
			bpf_verifier_log("BPF_EXIT uses reserved fields\n");
			return -EINVAL;
		}
		if (env->cur_state.regs[BPF_REG_0].type == NOT_INIT) {
			bpf_verifier_log("R%d !read_ok\n", 0);
			return -EACCES;
		}
		return STEP_PATH_END;
	default:
		if (int err = check_cond_jmp(env, insn, insn_idx))
			return err;
		return STEP_NEXT;
	}
}

int
check_insn(bpf_verification *env, const bpf_insn *insn, int *insn_idx)
{
	int err;
	switch (bpf_class(insn->code)) {
	case BPF_ALU:
	case BPF_ALU64:
		err = bpf_verifier_check_alu(env, insn);
		break;
	case BPF_LDX:
		err = bpf_verifier_check_ldx(env, insn);
		break;
	case BPF_STX:
		err = bpf_verifier_check_stx(env, insn);
		break;
	case BPF_ST:
		err = bpf_verifier_check_st(env, insn);
		break;
	case BPF_LD:
		err = bpf_verifier_check_ld(env, insn);
		if (!err)
			*insn_idx += 2;
		return err;
	case BPF_JMP:
		return check_jmp(env, insn, insn_idx);
	default:
		bpf_verifier_log("unknown insn class %d\n", bpf_class(insn->code));
		return -EINVAL;
	}
	if (!err)
		*insn_idx += 1;
	return err;
}

void
init_state(bpf_verifier_state *state)
{
	__builtin_memset(state, 0, sizeof(*state));
	state->regs[BPF_REG_10].type = FRAME_PTR;
	state->regs[BPF_REG_1].type = PTR_TO_CTX;
}

int
do_check(bpf_verification *env)
{
	const bpf_insn *insns = env->prog->insns();
	const int insn_cnt = int(env->prog->len);
	int insn_idx = 0, prev_insn_idx = -1, processed = 0;
	bool do_print_state = false;

	init_state(&env->cur_state);
	for (;;) {
		if (insn_idx >= insn_cnt || insn_idx < 0) {
			bpf_verifier_log("invalid insn idx %d insn_cnt %d\n", insn_idx, insn_cnt);
			return -EFAULT;
		}
		if (++processed > BPF_COMPLEXITY_LIMIT_INSNS) {
			bpf_verifier_log("BPF program is too large. Proccessed %d insn\n", processed);
			return -E2BIG;
		}
		int err = is_state_visited(env, insn_idx);
		if (err < 0)
			return err;
		int step = err ? STEP_PATH_END : STEP_NEXT;
		if (err) {
			if (do_print_state)
				bpf_verifier_log("\nfrom %d to %d: safe\n", prev_insn_idx, insn_idx);
			else
				bpf_verifier_log("%d: safe\n", insn_idx);
		} else {
			if (bpf_verifier_log_buf.level && do_print_state) {
				bpf_verifier_log("\nfrom %d to %d:", prev_insn_idx, insn_idx);
				bpf_verifier_print_state(&env->cur_state);
			}
			do_print_state = false;
			if (bpf_verifier_log_buf.level) {
				bpf_verifier_log("%d: ", insn_idx);
				bpf_verifier_print_insn(&insns[insn_idx]);
			}
			step = check_insn(env, &insns[insn_idx], &insn_idx);
			if (step < 0)
				return step;
		}
		if (step == STEP_PATH_END) {
			insn_idx = pop_stack(env, &prev_insn_idx);
			if (insn_idx < 0)
				return 0;
			do_print_state = true;
		}
	}
}

// Map descriptors named by 64-bit immediate loads become the maps' addresses; each map
// is held once in used_maps.
int
replace_map_fd_with_map_ptr(bpf_verification *env)
{
	bpf_insn *insn = env->prog->insns();
	const u32 insn_cnt = env->prog->len;
	for (u32 i = 0; i < insn_cnt; i++, insn++) {
		if (insn->code != (BPF_LD | BPF_IMM | BPF_DW))
			continue;
		if (i == insn_cnt - 1 || !ld_imm64_tail(&insn[1])) {
			bpf_verifier_log("invalid bpf_ld_imm64 insn\n");
			return -EINVAL;
		}
		if (insn->src_reg == 0) {
			i++, insn++;
			continue;
		}
		if (insn->src_reg != 1) {
			bpf_verifier_log("unrecognized bpf_ld_imm64 insn\n");
			return -EINVAL;
		}
		fd_ref ref = __fdget(unsigned(insn->imm));
		bpf_map *map = bpf_map_from_file(ref.get());
		if (IS_ERR(map)) {
			bpf_verifier_log("fd %d is not pointing to valid bpf_map\n", insn->imm);
			fd_ref_release(ref);
			return int(PTR_ERR(map));
		}
		insn[0].imm = s32(uintptr_t(map));
		insn[1].imm = 0;
		u32 j = 0;
		while (j < env->used_map_cnt && env->used_maps[j] != map)
			j++;
		int err = 0;
		if (j == env->used_map_cnt) {
			if (env->used_map_cnt >= MAX_USED_MAPS) {
				err = -E2BIG;
			} else {
				bpf_map_get(map);
				env->used_maps[env->used_map_cnt++] = map;
			}
		}
		fd_ref_release(ref);
		if (err)
			return err;
		i++, insn++;
	}
	return 0;
}

int
log_setup(const bpf_attr *attr)
{
	bpf_verifier_log_buffer *log = &bpf_verifier_log_buf;
	*log = {};
	log->level = attr->load.log_level;
	if (!log->level)
		return attr->load.log_size || attr->load.log_buf ? -EINVAL : 0;
	log->size = attr->load.log_size;
	if (log->size < LOG_SIZE_MIN || log->size > LOG_SIZE_MAX || !u32(attr->load.log_buf))
		return -EINVAL;
	log->buf = static_cast<char *>(vmalloc(log->size));
	if (!log->buf)
		return -ENOMEM;
	log->buf[0] = 0;
	return 0;
}

// The log goes out with its zero; a full log turns the verdict into ENOSPC.
int
log_finish(const bpf_attr *attr, int err)
{
	bpf_verifier_log_buffer *log = &bpf_verifier_log_buf;
	if (!log->level)
		return err;
	if (log->len >= log->size - 1)
		err = -ENOSPC;
	user_ptr<void> ubuf(uintptr_t(u32(attr->load.log_buf)));
	if (copy_to_user(ubuf, log->buf, log->len + 1))
		err = -EFAULT;
	return err;
}

void
free_explored(bpf_verification *env)
{
	if (!env->explored_states)
		return;
	for (u32 i = 0; i < env->prog->len; i++) {
		bpf_verifier_state_list *sl = env->explored_states[i];
		if (!sl)
			continue;
		while (sl != STATE_LIST_MARK) {
			bpf_verifier_state_list *next = sl->next;
			kfree(sl);
			sl = next;
		}
	}
	kfree(env->explored_states);
}

// The verified program keeps its maps; its map loads become plain immediates.
int
hand_maps_to_prog(bpf_verification *env)
{
	bpf_prog_extra *aux = env->prog->aux;
	const size_t bytes = sizeof(bpf_map *) * env->used_map_cnt;
	aux->used_maps = static_cast<bpf_map **>(kmalloc(bytes, GFP_KERNEL));
	if (!aux->used_maps)
		return -ENOMEM;
	__builtin_memcpy(aux->used_maps, env->used_maps, bytes);
	aux->used_map_cnt = env->used_map_cnt;
	bpf_insn *insn = env->prog->insns();
	for (u32 i = 0; i < env->prog->len; i++)
		if (insn[i].code == (BPF_LD | BPF_IMM | BPF_DW))
			insn[i].src_reg = 0;
	return 0;
}

int
verify_locked(bpf_verification *env, const bpf_attr *attr)
{
	int err = log_setup(attr);
	if (err)
		return err;
	err = replace_map_fd_with_map_ptr(env);
	if (!err) {
		const size_t bytes = sizeof(bpf_verifier_state_list *) * env->prog->len;
		env->explored_states = static_cast<bpf_verifier_state_list **>(
			kzalloc(bytes, GFP_USER));
		err = env->explored_states ? 0 : -ENOMEM;
	}
	if (!err)
		err = bpf_verifier_check_cfg(env);
	if (!err)
		err = do_check(env);
	free_pending(env);
	free_explored(env);
	err = log_finish(attr, err);
	if (!err && env->used_map_cnt)
		err = hand_maps_to_prog(env);
	vfree(bpf_verifier_log_buf.buf);
	bpf_verifier_log_buf = {};
	return err;
}

} // namespace

int
bpf_verify_program(bpf_prog *prog, const bpf_attr *attr)
{
	if (prog->len == 0 || prog->len > BPF_MAXINSNS)
		return -E2BIG;
	auto *env = static_cast<bpf_verification *>(kzalloc(sizeof(bpf_verification), GFP_KERNEL));
	if (!env)
		return -ENOMEM;
	env->prog = prog;
	int err;
	{
		mutex_guard guard(&bpf_verifier_mutex);
		err = verify_locked(env, attr);
	}
	if (!prog->aux->used_maps)
		for (u32 i = 0; i < env->used_map_cnt; i++)
			bpf_map_put(env->used_maps[i]);
	kfree(env);
	return err;
}

} // namespace kernel
