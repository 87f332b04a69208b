// The connection tables' record and the set-up of its listening chains.
#include <kernel/net/inet_connection_sock.h>
#include <kernel/net/inet_hashtables.h>
#include <kernel/net/inet_timewait_sock.h>

namespace kernel {

inet_hashinfo tcp_hashinfo;

void
inet_hashinfo_init(inet_hashinfo *table)
{
	for (unsigned i = 0; i < INET_LISTEN_CHAINS; i++)
		table->listen_chains[i].first = nulls_marker(INET_LISTEN_MARKER_BASE + i);
	atomic_set(&table->bound_count, 0);
}

} // namespace kernel
