// The rate estimator is not built yet. Absent means: no estimator runs, so none is active
// and killing one finds nothing; asking for one is refused as unsupported.
#include <kernel/errno.h>
#include <kernel/net/gen_stats.h>

namespace kernel {

int
gen_new_estimator(gnet_stats_basic_packed *, gnet_stats_rate_est64 *, spinlock *,
		  const netlink_attr *)
{
	return -EOPNOTSUPP;
}

void
gen_kill_estimator(gnet_stats_basic_packed *, gnet_stats_rate_est64 *)
{
}

int
gen_replace_estimator(gnet_stats_basic_packed *, gnet_stats_rate_est64 *, spinlock *,
		      const netlink_attr *)
{
	return -EOPNOTSUPP;
}

bool
gen_estimator_active(const gnet_stats_basic_packed *, const gnet_stats_rate_est64 *)
{
	return false;
}

} // namespace kernel
