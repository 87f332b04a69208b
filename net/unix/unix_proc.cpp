// /proc/net/unix: one line per UNIX sock, bucket by bucket through the whole name table
// (bound socks first, newest first within a bucket). A position other than 0 (the header)
// is (bucket << 22) | index, index counting from 1, so a reader that stops and comes back
// resumes at the same bucket.
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>

#include "af_unix.h"
#include "unix_internal.h"

namespace kernel {

namespace {

constexpr unsigned BUCKET_SHIFT = 22;
constexpr s64 INDEX_MASK = (s64{1} << BUCKET_SHIFT) - 1;
constexpr unsigned LISTENING_FLAG = 1u << 16;

struct sock *
unix_seq_at(s64 pos)
{
	const unsigned bucket = unsigned(pos >> BUCKET_SHIFT);
	s64 index = pos & INDEX_MASK;
	hlist_node *n;
	hlist_for_each(n, &unix_name_table[bucket]) {
		if (--index == 0)
			return hlist_entry(n, sock, common.node);
	}
	return nullptr;
}

struct sock *
unix_seq_find(s64 *pos)
{
	while ((*pos >> BUCKET_SHIFT) < s64(2 * UNIX_HASH_SIZE)) {
		if (struct sock *sk = unix_seq_at(*pos))
			return sk;
		*pos = (((*pos >> BUCKET_SHIFT) + 1) << BUCKET_SHIFT) | 1;
	}
	return nullptr;
}

void *
unix_seq_start(seq_file *, s64 *pos)
{
	if (!*pos)
		return SEQ_START_TOKEN;
	return unix_seq_find(pos);
}

void *
unix_seq_next(seq_file *, void *, s64 *pos)
{
	++*pos;
	return unix_seq_find(pos);
}

void
unix_seq_stop(seq_file *, void *)
{
}

int
unix_socket_state(const struct sock *sk)
{
	const bool established = sk->common.state == UNIX_STATE_ESTABLISHED;
	if (sk->sk_socket)
		return established ? SS_CONNECTED : SS_UNCONNECTED;
	return established ? SS_CONNECTING : SS_DISCONNECTING;
}

int
unix_seq_show(seq_file *m, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(m, "Num       RefCount Protocol Flags    Type St Inode Path\n");
		return 0;
	}
	auto *sk = static_cast<struct sock *>(v);
	seq_printf(m, "%pK: %08X %08X %08X %04X %02X %5lu", static_cast<void *>(sk),
		   unsigned(atomic_read(&sk->common.refcnt)), 0u,
		   sk->common.state == UNIX_STATE_LISTEN ? LISTENING_FLAG : 0u,
		   unsigned(sk->type), unsigned(unix_socket_state(sk)),
		   sock_i_ino(sk));
	if (unix_bound_address *addr = unix_sk(sk)->addr) {
		const char *path = addr->name->sun_path;
		const int len = addr->len - int(sizeof(u16)) - 1;
		seq_putc(m, ' ');
		if (!path[0]) {
			seq_putc(m, '@');
			path++;
		}
		seq_write(m, path, size_t(len > 0 ? len : 0));
	}
	seq_putc(m, '\n');
	return 0;
}

const seq_operations unix_seq_ops = {
	.start = unix_seq_start,
	.stop = unix_seq_stop,
	.next = unix_seq_next,
	.show = unix_seq_show,
};

int
unix_seq_open(inode *node, file *f)
{
	return seq_open_net(node, f, &unix_seq_ops, 0);
}

const file_operations unix_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = unix_seq_open,
	.release = seq_release_net,
};

} // namespace

int
unix_proc_create(net_namespace *)
{
	return proc_create_data("unix", 0, proc_net_initial.proc_net, &unix_seq_fops, nullptr)
		       ? 0
		       : -ENOMEM;
}

void
unix_proc_remove(net_namespace *)
{
	remove_proc_entry("unix", proc_net_initial.proc_net);
}

} // namespace kernel
