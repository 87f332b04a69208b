// The IPv6 statistics files under /proc/net (snmp6, sockstat6, the dev_snmp6 directory
// with a file per device), /proc/net/if_inet6, and the net/ipv6 sysctl tables.
#pragma once

namespace kernel {

struct inet6_device;
struct net_namespace;

// snmp6, sockstat6 and dev_snmp6: 0 or -ENOMEM; removed by the exit.
[[nodiscard]] int ipv6_proc_init();
void ipv6_proc_exit();
// /proc/net/dev_snmp6/<name> of idev: 0, -EINVAL, -ENOENT (no directory) or -ENOMEM.
[[nodiscard]] int ipv6_dev_snmp_register(inet6_device *idev);
// 0, -ENOENT (no directory) or -EINVAL (no file).
int ipv6_dev_snmp_unregister(inet6_device *idev);

// /proc/net/if_inet6: 0 or -ENOMEM.
[[nodiscard]] int if_inet6_proc_init();
void if_inet6_proc_exit();

// "net/ipv6": the global table and the namespace's. 0 or -ENOMEM.
[[nodiscard]] int ipv6_sysctl_register();
void ipv6_sysctl_unregister();

} // namespace kernel
