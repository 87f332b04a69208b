// The socket layer's start at the "core" level: before anything can allocate a socket
// buffer, the two head caches exist.
#include <kernel/init/initcall.h>
#include <kernel/net/skbuff.h>

namespace kernel {

namespace {

int
sock_init()
{
	skb_caches_init();
	return 0;
}

core_initcall(sock_init);

} // namespace

} // namespace kernel
