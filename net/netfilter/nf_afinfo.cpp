// The families' helper tables, which queueing reads to save and restore what routing needs.
// Installed by the protocols under the table mutex; read without it.
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/netfilter/netfilter.h>

namespace kernel {

namespace {

const nf_afinfo *nf_afinfo_table[NFPROTO_NUMPROTO];
mutex afinfo_mutex = MUTEX_INITIALIZER(afinfo_mutex);

} // namespace

const nf_afinfo *
nf_get_afinfo(u8 family)
{
	return family < NFPROTO_NUMPROTO ? rcu_dereference(nf_afinfo_table[family]) : nullptr;
}

int
nf_register_afinfo(const nf_afinfo *afinfo)
{
	if (afinfo->family >= NFPROTO_NUMPROTO)
		return -EINVAL;
	mutex_guard guard(&afinfo_mutex);
	rcu_assign_pointer(nf_afinfo_table[afinfo->family], afinfo);
	return 0;
}

void
nf_unregister_afinfo(const nf_afinfo *afinfo)
{
	if (afinfo->family >= NFPROTO_NUMPROTO)
		return;
	mutex_lock(&afinfo_mutex);
	rcu_assign_pointer(nf_afinfo_table[afinfo->family], static_cast<const nf_afinfo *>(nullptr));
	mutex_unlock(&afinfo_mutex);
	synchronize_rcu();
}

} // namespace kernel
