// What user space sees of logging, per namespace: /proc/net/netfilter/nf_log, one line per
// family with the bound logger and the registered ones, and the settings
// net/netfilter/nf_log/<family>, which name the bound logger and bind another by name.
// Both hold the logging mutex while they look.
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "nf_internal.h"
#include "nf_log.h"

namespace kernel {

namespace {

// ---- /proc/net/netfilter/nf_log ----

// The seq_file core calls start and stop in turn: the lock is held from one to the other.
void *
nf_log_seq_start(seq_file *, s64 *pos) ACQUIRE(nf_log_mutex)
{
	// The mutex is taken before the range check because seq_file calls stop, which unlocks, even
	// when start returns null.
	mutex_lock(&nf_log_mutex);
	// The position is the family number, and its address doubles as the element handed to show;
	// null past the last family ends the listing.
	return *pos < NFPROTO_NUMPROTO ? pos : nullptr;
}

void *
nf_log_seq_next(seq_file *, void *, s64 *pos)
{
	++*pos;
	return *pos < NFPROTO_NUMPROTO ? pos : nullptr;
}

void
nf_log_seq_stop(seq_file *, void *) RELEASE(nf_log_mutex)
{
	mutex_unlock(&nf_log_mutex);
}

int
nf_log_seq_show(seq_file *m, void *v)
{
	const s64 pf = *static_cast<s64 *>(v);
	const nf_log_backend *bound = nf_log_net_of(&init_net)->bound[pf];
	// Family 2 with nothing bound or registered prints as " 2 NONE ()"; the comma further down
	// appears only when both types have a logger.
	seq_printf(m, "%2lld %s (", static_cast<long long>(pf), bound ? bound->name : "NONE");
	const nf_log_backend *log = nf_log_registered(u8(pf), NF_LOG_TYPE_LOG);
	const nf_log_backend *ulog = nf_log_registered(u8(pf), NF_LOG_TYPE_ULOG);
	if (log)
		seq_printf(m, "%s", log->name);
	if (log && ulog)
		seq_putc(m, ',');
	if (ulog)
		seq_printf(m, "%s", ulog->name);
	seq_puts(m, ")\n");
	return 0;
}

const seq_operations nf_log_seq_ops = {
	.start = nf_log_seq_start,
	.stop = nf_log_seq_stop,
	.next = nf_log_seq_next,
	.show = nf_log_seq_show,
};

int
nf_log_seq_open(inode *node, file *f)
{
	return seq_open_net(node, f, &nf_log_seq_ops, 0);
}

const file_operations nf_log_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = nf_log_seq_open,
	.release = seq_release_net,
};

// ---- net/netfilter/nf_log/<family> ----

constexpr size_t NFLOGGER_NAME_LEN = 64;
constexpr char NONE_NAME[] = "NONE";

// Each settings entry points its extra1 at its element here, which is how the one shared handler
// learns its family.
const int families[NFPROTO_NUMPROTO] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
// Three bytes hold the longest name, "12", and its terminator. All namespaces share these strings,
// and each setup writes the same text again.
char family_names[NFPROTO_NUMPROTO][3];

// Binds the family to the logger the written bytes name, or unbinds it for "NONE". The one
// newline echo ends its text with is not part of the name.
int
nf_log_setting_write(net_namespace *net, u8 pf, user_ptr<void> buffer, size_t len)
{
	char text[NFLOGGER_NAME_LEN];
	// Input beyond 64 bytes is ignored. The text is never terminated, so everything below works by
	// length.
	if (len > sizeof text)
		len = sizeof text;
	if (copy_from_user(text, buffer, len))
		return -EFAULT;
	if (len && text[len - 1] == '\n')
		len--;
	// The length is compared first, so only exactly four bytes match: "NONE\n" arrives as 5, loses
	// its newline and matches, while "NONE2" goes on to the lookup.
	if (len == sizeof NONE_NAME - 1 && !memcmp(text, NONE_NAME, len)) {
		nf_log_unbind_pf(net, pf);
		return 0;
	}
	// Held across lookup and binding, so that the logger found cannot be unregistered before it is
	// bound.
	mutex_guard guard(&nf_log_mutex);
	const nf_log_backend *logger = nf_log_find_logger(pf, text, len);
	if (!logger)
		return -ENOENT;
	// Publishes the pointer for nf_log_packet, which reads bindings without the mutex.
	rcu_assign_pointer(nf_log_net_of(net)->bound[pf], logger);
	return 0;
}

int
nf_log_sysctl_handler(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		      s64 *ppos)
{
	auto *net = static_cast<net_namespace *>(table->data);
	const u8 pf = u8(*static_cast<const int *>(table->extra1));
	if (write) {
		const int err = nf_log_setting_write(net, pf, buffer, *lenp);
		// A successful write consumes the whole length, including bytes cut off above; a failed
		// one leaves the position alone.
		if (!err)
			*ppos += s64(*lenp);
		return err;
	}
	char name[NFLOGGER_NAME_LEN];
	mutex_guard guard(&nf_log_mutex);
	const nf_log_backend *bound = nf_log_net_of(net)->bound[pf];
	strlcpy(name, bound ? bound->name : NONE_NAME, sizeof name);
	// The entry's own data is the namespace, not a string, so a temporary table hands the local
	// copy of the name to proc_dostring.
	const sysctl_table text = {.data = name, .maxlen = sizeof name};
	return proc_dostring(&text, 0, buffer, lenp, ppos);
}

int
nf_log_sysctl_add(net_namespace *net)
{
	// The extra entry stays zeroed and marks the end of the table.
	const size_t size = (NFPROTO_NUMPROTO + 1) * sizeof(sysctl_table);
	auto *table = static_cast<sysctl_table *>(kzalloc(size, GFP_KERNEL));
	if (!table)
		return -ENOMEM;
	for (unsigned pf = 0; pf < NFPROTO_NUMPROTO; pf++) {
		(void)snprintf(family_names[pf], sizeof family_names[pf], "%u", pf);
		table[pf] = {.procname = family_names[pf], .data = net, .maxlen = NFLOGGER_NAME_LEN,
			     .mode = 0644, .child = nullptr, .handler = nf_log_sysctl_handler,
			     .poll = nullptr, .extra1 = &families[pf], .extra2 = nullptr};
	}
	nf_log_net *ln = nf_log_net_of(net);
	ln->sysctl_header = register_net_sysctl(net, "net/netfilter/nf_log", table);
	if (!ln->sysctl_header) {
		// Nothing was registered, so the table is still owned here; after success nf_log_net_exit
		// frees it.
		kfree(table);
		return -ENOMEM;
	}
	ln->sysctl_table = table;
	return 0;
}

int
nf_log_net_init(net_namespace *net)
{
	if (!proc_create("nf_log", 0444, proc_net_netfilter, &nf_log_fops))
		return -ENOMEM;
	if (nf_log_sysctl_add(net)) {
		remove_proc_entry("nf_log", proc_net_netfilter);
		return -ENOMEM;
	}
	return 0;
}

void
nf_log_net_exit(net_namespace *net)
{
	nf_log_net *ln = nf_log_net_of(net);
	// The table must outlive its registration, so it is freed only afterwards.
	unregister_net_sysctl_table(ln->sysctl_header);
	kfree(ln->sysctl_table);
	remove_proc_entry("nf_log", proc_net_netfilter);
}

// The id and size make the namespace core allocate an nf_log_net for each namespace before init
// runs.
pernet_ops nf_log_net_ops = {
	.list = {},
	.init = nf_log_net_init,
	.exit = nf_log_net_exit,
	.exit_batch = nullptr,
	.id = &nf_log_net_id,
	.size = sizeof(nf_log_net),
};

} // namespace

__init int
netfilter_log_init()
{
	return register_pernet_subsys(&nf_log_net_ops);
}

} // namespace kernel
