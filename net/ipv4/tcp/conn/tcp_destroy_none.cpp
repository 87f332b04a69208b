// Until the TCP life cycle lands beside these tables, destroying a child left in a stopped
// listener's accept queue does nothing: no child can be made yet. Delete this file when
// inet_csk_destroy_sock arrives.
#include <kernel/net/tcp.h>

namespace kernel {

void
inet_csk_destroy_sock(sock *)
{
}

} // namespace kernel
