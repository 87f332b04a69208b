# The network core's mechanisms each have a folder; they are listed here, in one file, because
# this order is their link order and so the order their init functions run in.
# The network core: socket buffers (allocation and release, the page-fragment cache, their
# geometry and copies, walkers and checksums, splicing, queues and error reports), the
# network namespace with its settings and keyed hashes, and the generic sock with its
# protocols, owner lock and memory accounting, the socket-level options and time stamps,
# the error queue, control messages and the import of message vectors.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/skbuff/skbuff_alloc.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff/page_frag.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff/skbuff_data.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff/skbuff_copy.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff/skbuff_walk.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff/skbuff_csum_setup.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff/skbuff_splice.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff/skbuff_move.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff/skbuff_report.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff/skb_queue.cpp
	${CMAKE_CURRENT_LIST_DIR}/namespace/net_namespace.cpp
	${CMAKE_CURRENT_LIST_DIR}/namespace/net_sysctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/namespace/secure_seq.cpp
	${CMAKE_CURRENT_LIST_DIR}/sock/proto.cpp
	${CMAKE_CURRENT_LIST_DIR}/sock/sock.cpp
	${CMAKE_CURRENT_LIST_DIR}/sock/sock_caps.cpp
	${CMAKE_CURRENT_LIST_DIR}/sock/sock_lock.cpp
	${CMAKE_CURRENT_LIST_DIR}/sock/sock_mem.cpp
	${CMAKE_CURRENT_LIST_DIR}/sock/sock_options.cpp
	${CMAKE_CURRENT_LIST_DIR}/sock/sock_timestamp.cpp
	${CMAKE_CURRENT_LIST_DIR}/sock/sock_common.cpp
	${CMAKE_CURRENT_LIST_DIR}/sock/sock_error_queue.cpp
	${CMAKE_CURRENT_LIST_DIR}/sock/scm.cpp
	${CMAKE_CURRENT_LIST_DIR}/sock/iovec.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/skbuff/skbuff_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff/skbuff_owner_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff/skbuff_move_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/sock/sock_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/sock/sock_common_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/sock/sock_options_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/sock/scm_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/skbuff/skbuff_bench.cpp)
# Classic socket filters: the checker, the conversion, attaching and running, the helpers.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/filter/filter_check.cpp
	${CMAKE_CURRENT_LIST_DIR}/filter/filter_convert.cpp
	${CMAKE_CURRENT_LIST_DIR}/filter/filter_attach.cpp
	${CMAKE_CURRENT_LIST_DIR}/filter/filter_helpers.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/filter/filter_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/filter/filter_bench.cpp)
# Datagram receive and the copies between buffers and user vectors.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/datagram/datagram_recv.cpp
	${CMAKE_CURRENT_LIST_DIR}/datagram/datagram_copy.cpp
	${CMAKE_CURRENT_LIST_DIR}/datagram/datagram_csum.cpp
	${CMAKE_CURRENT_LIST_DIR}/datagram/datagram_poll.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/datagram/datagram_test.cpp)
# The destination cache and its collector.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/dst/dst.cpp
	${CMAKE_CURRENT_LIST_DIR}/dst/dst_gc.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/dst/dst_test.cpp)
# Stream waits and listener request queues.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/sock/stream.cpp
	${CMAKE_CURRENT_LIST_DIR}/sock/request_sock.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/sock/stream_test.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/datagram/datagram_bench.cpp)
# The device layer: the record and its registry, registration and the event chains, the
# configuration mutex, features and statistics, boot settings, start-up and /proc files.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/rtnetlink/rtnl_lock.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/netdevice_alloc.cpp
	${CMAKE_CURRENT_LIST_DIR}/sysfs/netdevice_class.cpp
	${CMAKE_CURRENT_LIST_DIR}/sysfs/net_sysfs.cpp
	${CMAKE_CURRENT_LIST_DIR}/sysfs/net_sysfs_queues.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/netdevice_printk.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_name.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_registry.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_notifier.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_register.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_unregister_todo.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_features.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_boot.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_init.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/net_procfs.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/sysfs/net_sysfs_test.cpp)
# The neighbour cache: entries and their state machine, tables and their hash, collection,
# proxy entries, netlink messages, /proc and sysctl.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/neighbour/neighbour.cpp
	${CMAKE_CURRENT_LIST_DIR}/neighbour/neighbour_table.cpp
	${CMAKE_CURRENT_LIST_DIR}/neighbour/neighbour_gc.cpp
	${CMAKE_CURRENT_LIST_DIR}/neighbour/neighbour_proxy.cpp
	${CMAKE_CURRENT_LIST_DIR}/neighbour/neighbour_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/neighbour/neighbour_netlink_table.cpp
	${CMAKE_CURRENT_LIST_DIR}/neighbour/neighbour_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/neighbour/neighbour_sysctl.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/neighbour/neighbour_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/neighbour/neighbour_bench.cpp)
# The packet paths: polling contexts and the receive softirq, the backlog, the receive core
# and its handlers, the transmit path with validation and its softirq, the flow dissector
# and hashing, and the network utilities.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/datapath/softnet.cpp
	${CMAKE_CURRENT_LIST_DIR}/datapath/napi.cpp
	${CMAKE_CURRENT_LIST_DIR}/datapath/dev_rx.cpp
	${CMAKE_CURRENT_LIST_DIR}/datapath/dev_rx_backlog.cpp
	${CMAKE_CURRENT_LIST_DIR}/datapath/dev_rx_forward.cpp
	${CMAKE_CURRENT_LIST_DIR}/datapath/dev_tx.cpp
	${CMAKE_CURRENT_LIST_DIR}/datapath/dev_tx_validate.cpp
	${CMAKE_CURRENT_LIST_DIR}/datapath/dev_tx_softirq.cpp
	${CMAKE_CURRENT_LIST_DIR}/flow/flow_cache.cpp
	${CMAKE_CURRENT_LIST_DIR}/flow/flow_dissector.cpp
	${CMAKE_CURRENT_LIST_DIR}/flow/flow_hash.cpp
	${CMAKE_CURRENT_LIST_DIR}/utils/net_utils.cpp
	${CMAKE_CURRENT_LIST_DIR}/utils/net_utils_pton.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/datapath/dev_paths_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/flow/flow_cache_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/flow/flow_dissector_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/datapath/dev_paths_bench.cpp)
# Device state changes, interface ioctls with ethtool and link watch; address lists; stacked
# devices; routing netlink and its link messages.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_change_flags.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_change_attrs.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_ioctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/ethtool/ethtool.cpp
	${CMAKE_CURRENT_LIST_DIR}/ethtool/ethtool_generic.cpp
	${CMAKE_CURRENT_LIST_DIR}/ethtool/ethtool_features.cpp
	${CMAKE_CURRENT_LIST_DIR}/ethtool/ethtool_transfer.cpp
	${CMAKE_CURRENT_LIST_DIR}/ethtool/ethtool_rxfh.cpp
	${CMAKE_CURRENT_LIST_DIR}/ethtool/ethtool_phys_id.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/link_watch.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_addr_lists.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_addr_lists_filters.cpp
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_adjacency.cpp
	${CMAKE_CURRENT_LIST_DIR}/rtnetlink/netconf.cpp
	${CMAKE_CURRENT_LIST_DIR}/rtnetlink/rtnetlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/rtnetlink/rtnetlink_bridge.cpp
	${CMAKE_CURRENT_LIST_DIR}/rtnetlink/rtnetlink_devices.cpp
	${CMAKE_CURRENT_LIST_DIR}/rtnetlink/rtnetlink_link.cpp
	${CMAKE_CURRENT_LIST_DIR}/rtnetlink/rtnetlink_link_set.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_change_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ethtool/ethtool_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/rtnetlink/rtnetlink_bridge_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/rtnetlink/rtnetlink_program_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/rtnetlink/rtnetlink_bench.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/dev/dev_bench.cpp)
# The statistics dump of disciplines and actions, and the rate estimator.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/stats/gen_stats.cpp
	${CMAKE_CURRENT_LIST_DIR}/stats/gen_estimator.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/stats/gen_stats_test.cpp)
# The policy-rule framework: families and lookups, rule messages, interface names; the
# test image carries a rule family of its own.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/rules/fib_rules.cpp
	${CMAKE_CURRENT_LIST_DIR}/rules/fib_rules_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/rules/fib_rules_device.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/rules/fib_rules_test_family.cpp
	${CMAKE_CURRENT_LIST_DIR}/rules/fib_rules_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/rules/fib_rules_bench.cpp)
# Multicast routing of both families: the daemon's tables, their control, unresolved queue,
# route messages and listings.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/mroute/mr_family.cpp
	${CMAKE_CURRENT_LIST_DIR}/mroute/mr_table.cpp
	${CMAKE_CURRENT_LIST_DIR}/mroute/mr_unresolved.cpp
	${CMAKE_CURRENT_LIST_DIR}/mroute/mr_control.cpp
	${CMAKE_CURRENT_LIST_DIR}/mroute/mr_netlink.cpp
	${CMAKE_CURRENT_LIST_DIR}/mroute/mr_proc.cpp)
