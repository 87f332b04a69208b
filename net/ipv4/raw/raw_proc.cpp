// /proc/net/raw: a header, then one line per raw sock, chain by chain. The walk (start,
// next, stop) serves every family's raw listing; it holds the table's lock from start to
// stop, bottom halves off.
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/raw.h>
#include <kernel/net/core/sock.h>
#include <lib/compiler.h>

namespace kernel {

raw_iter_state *
raw_iter(seq_file *seq)
{
	return static_cast<raw_iter_state *>(seq->private_data);
}

namespace {

sock *
raw_first_from(raw_iter_state *state, int bucket)
{
	for (state->bucket = bucket; state->bucket < int(RAW_HTABLE_SIZE); state->bucket++) {
		hlist_node *first = state->table->chains[state->bucket].first;
		if (first)
			return hlist_entry(first, sock, common.node);
	}
	return nullptr;
}

sock *
raw_next_of(raw_iter_state *state, sock *sk)
{
	if (hlist_node *next = sk->common.node.next)
		return hlist_entry(next, sock, common.node);
	return raw_first_from(state, state->bucket + 1);
}

sock *
raw_at(raw_iter_state *state, s64 pos)
{
	sock *sk = raw_first_from(state, 0);
	while (sk && pos-- > 0)
		sk = raw_next_of(state, sk);
	return sk;
}

void
raw4_show_sock(seq_file *seq, const sock *sk, int bucket)
{
	seq_printf(seq, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5u %8d %lu %d %pK %d\n",
		   bucket, sk->common.rcv_saddr, unsigned(sk->common.num), sk->common.daddr, 0u,
		   unsigned(sk->common.state), unsigned(atomic_read(&sk->wmem_alloc) - 1),
		   unsigned(atomic_read(&sk->rmem_alloc)), 0u, 0ul, 0u, sock_i_uid(sk), 0,
		   sock_i_ino(sk), atomic_read(&sk->common.refcnt), static_cast<const void *>(sk),
		   atomic_read(&sk->drops));
}

int
raw4_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN)
		seq_puts(seq, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
			      "retrnsmt   uid  timeout inode ref pointer drops\n");
	else
		raw4_show_sock(seq, static_cast<const sock *>(v), raw_iter(seq)->bucket);
	return 0;
}

const seq_operations raw4_seq_ops = {
	.start = raw_seq_start,
	.stop = raw_seq_stop,
	.next = raw_seq_next,
	.show = raw4_seq_show,
};

int
raw4_seq_open(inode *node, file *f)
{
	return raw_seq_open(node, f, &raw_v4_hashinfo, &raw4_seq_ops);
}

const file_operations raw4_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = raw4_seq_open,
	.release = seq_release_net,
};

int
raw4_listing_net_init(net_namespace *)
{
	return proc_create_data("raw", 0444, proc_net_initial.proc_net, &raw4_seq_fops, nullptr)
		       ? 0
		       : -ENOMEM;
}

void
raw4_listing_net_exit(net_namespace *)
{
	remove_proc_entry("raw", proc_net_initial.proc_net);
}

pernet_ops raw4_listing_ops = {
	.list = {},
	.init = raw4_listing_net_init,
	.exit = raw4_listing_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

int
raw_seq_open(inode *node, file *f, raw_hash_table *table, const seq_operations *ops)
{
	const int err = seq_open_net(node, f, ops, sizeof(raw_iter_state));
	if (err)
		return err;
	auto *seq = static_cast<seq_file *>(f->private_data);
	raw_iter(seq)->table = table;
	return 0;
}

void *
raw_seq_start(seq_file *seq, s64 *pos)
{
	raw_iter_state *state = raw_iter(seq);
	local_bh_disable();
	// Named as the declaration names it, so that the analysis sees the lock it promised.
	spin_lock(&raw_iter(seq)->table->lock);
	return *pos ? static_cast<void *>(raw_at(state, *pos - 1)) : SEQ_START_TOKEN;
}

void *
raw_seq_next(seq_file *seq, void *v, s64 *pos)
{
	raw_iter_state *state = raw_iter(seq);
	++*pos;
	if (v == SEQ_START_TOKEN)
		return raw_first_from(state, 0);
	return raw_next_of(state, static_cast<sock *>(v));
}

void
raw_seq_stop(seq_file *seq, void *)
{
	spin_unlock(&raw_iter(seq)->table->lock);
	local_bh_enable();
}

__init int
raw4_listing_init()
{
	return register_pernet_subsys(&raw4_listing_ops);
}

void
raw4_listing_exit()
{
	unregister_pernet_subsys(&raw4_listing_ops);
}

} // namespace kernel
