// The IPv6 protocol switch: per socket type, the entries socket creation searches in
// order, kept by the inet switch mechanism (permanent entries first, a new entry right
// behind them; creation reads the lists under RCU).
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <lib/compiler.h>

namespace kernel {

list_link inet6_switch_lists[INET6_SWITCH_LISTS];

namespace {

constexpr inet_switch ipv6_switch = {inet6_switch_lists, INET6_SWITCH_LISTS, "IPv6"};

} // namespace

__init void
inet6_switch_lists_init()
{
	inet_switch_init(ipv6_switch);
}

int
inet6_register_protosw(inet_switch_entry *entry)
{
	return inet_switch_add(ipv6_switch, entry);
}

void
inet6_unregister_protosw(inet_switch_entry *entry)
{
	inet_switch_remove(ipv6_switch, entry);
}

} // namespace kernel
