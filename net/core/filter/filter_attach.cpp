// A sock's filter: attaching a checked and converted classic program (charged to the
// sock's option memory, the old one kept on any refusal), detaching, reading back and
// running it on a buffer. The pointer changes with the sock locked; readers take it
// under RCU and the record goes after a grace period.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/filter.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/sock_options.h>
#include <lib/env.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

void
bpf_release_orig_filter(bpf_prog *fp)
{
	if (bpf_classic_copy *fprog = fp->orig_prog) {
		kfree(fprog->filter);
		kfree(fprog);
		fp->orig_prog = nullptr;
	}
}

void
bpf_release_prog(bpf_prog *fp)
{
	bpf_release_orig_filter(fp);
	bpf_prog_free(fp);
}

void
sk_filter_free_rcu(rcu_head *rcu)
{
	auto *fp = reinterpret_cast<struct sk_filter *>(reinterpret_cast<u8 *>(rcu) -
						       __builtin_offsetof(struct sk_filter, rcu));
	bpf_release_prog(fp->prog);
	kfree(fp);
}

int
bpf_keep_classic(bpf_prog *fp, const sock_filter *insns, unsigned len)
{
	auto *copy = static_cast<bpf_classic_copy *>(kmalloc(sizeof(bpf_classic_copy), GFP_KERNEL));
	if (!copy)
		return -ENOMEM;
	copy->len = u16(len);
	copy->filter = static_cast<sock_filter *>(kmalloc(len * sizeof(sock_filter), GFP_KERNEL));
	if (!copy->filter) {
		kfree(copy);
		return -ENOMEM;
	}
	memcpy(copy->filter, insns, len * sizeof(sock_filter));
	fp->orig_prog = copy;
	return 0;
}

sock_filter *
bpf_classic_of(bpf_prog *fp)
{
	return reinterpret_cast<sock_filter *>(fp->insns());
}

} // namespace

unsigned
sk_filter_size(unsigned len)
{
	return bpf_prog_size(len);
}

bool
sk_filter_take_charge(sock *sk, struct sk_filter *fp)
{
	const int size = int(sk_filter_size(fp->prog->len));
	if (size > sysctl_optmem_max || atomic_read(&sk->omem_alloc) + size >= sysctl_optmem_max)
		return false;
	atomic_inc(&fp->refcnt);
	atomic_add_return(size, &sk->omem_alloc);
	return true;
}

void
sk_filter_release_charge(sock *sk, struct sk_filter *fp)
{
	atomic_sub_return(int(sk_filter_size(fp->prog->len)), &sk->omem_alloc);
	if (atomic_dec_and_test(&fp->refcnt))
		call_rcu(&fp->rcu, sk_filter_free_rcu);
}

bpf_prog *
bpf_prepare_classic(bpf_prog *fp)
{
	fp->bpf_func = nullptr;
	fp->jited = false;
	const sock_filter *classic = bpf_classic_of(fp);
	int err = bpf_check_classic(classic, fp->len);
	if (err) {
		bpf_release_prog(fp);
		return static_cast<bpf_prog *>(ERR_PTR(err));
	}
	// The conversion writes over the classic instructions: it reads a copy.
	const unsigned old_len = fp->len;
	auto *copy = static_cast<sock_filter *>(kmalloc(old_len * sizeof(sock_filter), GFP_KERNEL));
	if (!copy) {
		bpf_release_prog(fp);
		return static_cast<bpf_prog *>(ERR_PTR(-ENOMEM));
	}
	memcpy(copy, classic, old_len * sizeof(sock_filter));
	unsigned new_len = 0;
	err = bpf_convert_classic(copy, old_len, nullptr, &new_len);
	if (err)
		goto out_err;
	{
		bpf_prog *bigger = bpf_prog_realloc(fp, bpf_prog_size(new_len), 0);
		if (!bigger) {
			err = -ENOMEM;
			goto out_err;
		}
		fp = bigger;
	}
	fp->len = new_len;
	err = bpf_convert_classic(copy, old_len, fp->insns(), &new_len);
	if (err)
		goto out_err;
	bpf_prog_select_runtime(fp);
	kfree(copy);
	return fp;

out_err:
	kfree(copy);
	bpf_release_prog(fp);
	return static_cast<bpf_prog *>(ERR_PTR(err));
}

int
bpf_prog_create(bpf_prog **out, const sock_fprog_kern *fprog)
{
	if (!fprog->filter)
		return -EINVAL;
	const unsigned fsize = fprog->len * unsigned(sizeof(sock_filter));
	bpf_prog *fp = bpf_prog_alloc(unsigned(sizeof(bpf_prog)) + fsize, 0);
	if (!fp)
		return -ENOMEM;
	memcpy(fp->insns(), fprog->filter, fsize);
	fp->len = fprog->len;
	fp->orig_prog = nullptr;
	fp = bpf_prepare_classic(fp);
	if (IS_ERR(fp))
		return int(PTR_ERR(fp));
	*out = fp;
	return 0;
}

void
bpf_prog_destroy(bpf_prog *fp)
{
	bpf_release_prog(fp);
}

int
sk_attach_filter(const sock_fprog_user *fprog, sock *sk)
{
	if (sock_flag(sk, SOCK_FILTER_LOCKED))
		return -EPERM;
	if (!fprog->filter)
		return -EINVAL;
	// The checker refuses these lengths anyway; refusing them here keeps the image small.
	if (fprog->len == 0 || fprog->len > BPF_MAXINSNS)
		return -EINVAL;
	const unsigned fsize = fprog->len * unsigned(sizeof(sock_filter));
	bpf_prog *prog = bpf_prog_alloc(unsigned(sizeof(bpf_prog)) + fsize, 0);
	if (!prog)
		return -ENOMEM;
	if (copy_from_user(prog->insns(), user_ptr<const void>(uintptr_t(fprog->filter)), fsize)) {
		__bpf_prog_free(prog);
		return -EFAULT;
	}
	prog->len = fprog->len;
	if (bpf_keep_classic(prog, bpf_classic_of(prog), prog->len)) {
		__bpf_prog_free(prog);
		return -ENOMEM;
	}
	prog = bpf_prepare_classic(prog);
	if (IS_ERR(prog))
		return int(PTR_ERR(prog));

	auto *fp = static_cast<struct sk_filter *>(kmalloc(sizeof(struct sk_filter), GFP_KERNEL));
	if (!fp) {
		bpf_release_prog(prog);
		return -ENOMEM;
	}
	atomic_set(&fp->refcnt, 0);
	fp->prog = prog;
	if (!sk_filter_take_charge(sk, fp)) {
		bpf_release_prog(prog);
		kfree(fp);
		return -ENOMEM;
	}
	struct sk_filter *old = sk->filter;
	rcu_assign_pointer(sk->filter, fp);
	if (old)
		sk_filter_release_charge(sk, old);
	return 0;
}

int
sk_detach_filter(sock *sk)
{
	if (sock_flag(sk, SOCK_FILTER_LOCKED))
		return -EPERM;
	struct sk_filter *old = sk->filter;
	if (!old)
		return -ENOENT;
	rcu_assign_pointer(sk->filter, static_cast<struct sk_filter *>(nullptr));
	sk_filter_release_charge(sk, old);
	return 0;
}

// The caller holds the sock's owner lock.
int
sk_filter_copy_to_user(sock *sk, user_ptr<void> where, unsigned len)
{
	int ret = 0;
	struct sk_filter *fp = sk->filter;
	if (fp && fp->prog->orig_prog) {
		const bpf_classic_copy *fprog = fp->prog->orig_prog;
		ret = fprog->len;
		if (len) {
			if (len < fprog->len)
				ret = -EINVAL;
			else if (copy_to_user(where, fprog->filter, fprog->len * sizeof(sock_filter)))
				ret = -EFAULT;
		}
	}
	return ret;
}

u32
sk_filter_run(sock *sk, const sk_buff *skb)
{
	struct sk_filter *fp = rcu_dereference(sk->filter);
	return fp ? bpf_prog_run(fp->prog, skb) : 0xFFFFFFFF;
}

int
sk_filter(sock *sk, sk_buff *skb)
{
	if (skb->from_reserves && !sock_flag(sk, SOCK_MEMALLOC))
		return -ENOMEM;
	rcu_read_lock();
	int err = 0;
	if (struct sk_filter *fp = rcu_dereference(sk->filter)) {
		const u32 res = bpf_prog_run(fp->prog, skb);
		if (!res)
			err = -EPERM;
		else if (res < skb->len)
			err = pskb_trim(skb, res);
	}
	rcu_read_unlock();
	return err;
}

// The sock's reference goes with it; a clone shares its parent's filter with a charge
// of its own, or starts without one.
void
sk_filter_on_free(sock *sk)
{
	if (struct sk_filter *fp = sk->filter) {
		sk->filter = nullptr;
		sk_filter_release_charge(sk, fp);
	}
}

void
sk_filter_on_clone(sock *newsk)
{
	if (struct sk_filter *fp = newsk->filter) {
		if (!sk_filter_take_charge(newsk, fp))
			newsk->filter = nullptr;
	}
}

} // namespace kernel
