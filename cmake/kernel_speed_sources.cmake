# The kernel sources compiled for speed (-O2); every other kernel source is compiled for
# the smallest size (-Oz), because on a 16 MiB board every KiB of image is a KiB less for
# programs. A file earns its place here by measurement, not by its folder: a figure of
# `./vemlo bench` (the start-up and the flash image's boot to the shell among them) spends
# a real share of its instructions in the file's functions (`./vemlo bench --profile NAME`
# lists a benchmark's functions by cost), and the figure moves by more than 1% when the
# file is compiled for size. A file that is not listed is compiled for size, however hot:
# when a figure grows, profile that benchmark against the build before and list the files
# whose functions grew. Paths are from the tree's root (the LZMA SDK's decoder, outside
# it, by its variable).
set(kernel_speed_sources
	arch/mips/adm8668/irq.cpp
	arch/mips/kernel/irq.cpp
	arch/mips/kernel/process/process.cpp
	arch/mips/kernel/signal/signal.cpp
	arch/mips/kernel/syscall/syscall.cpp
	arch/mips/kernel/time/cevt_r4k.cpp arch/mips/kernel/time/csrc_r4k.cpp
	arch/mips/kernel/traps/branch.cpp arch/mips/kernel/traps/insn_access.cpp
	arch/mips/kernel/traps/traps.cpp arch/mips/kernel/traps/unaligned.cpp
	arch/mips/lib/bitops.cpp arch/mips/lib/csum_user.cpp arch/mips/lib/delay.cpp
	arch/mips/lib/uaccess.cpp
	arch/mips/mm/cache_colour.cpp arch/mips/mm/cache_hooks.cpp
	arch/mips/mm/fault.cpp arch/mips/mm/mmap_layout.cpp arch/mips/mm/pgtable.cpp
	arch/mips/mm/tlb.cpp
	arch/mips/pci/pci_adm8668.cpp
	block/bio/bio.cpp block/bio/bio_map.cpp block/bio/bio_ops.cpp
	block/core/blk_account.cpp block/core/blk_core_complete.cpp block/core/blk_core_request.cpp
	block/core/blk_core_submit.cpp block/core/blk_exec.cpp block/core/blk_ioc.cpp
	block/core/blk_map.cpp block/core/blk_timeout.cpp
	block/elevator/deadline_iosched.cpp block/elevator/elevator_dispatch.cpp
	block/mq/mq_dispatch.cpp block/mq/mq_queue.cpp block/mq/mq_request.cpp block/mq/mq_tag.cpp
	block/partitions/gpt.cpp
	block/queue/blk_merge.cpp
	block/scsi/sg_io.cpp
	crypto/algorithms/aes_generic.cpp
	drivers/char/random_dev.cpp drivers/char/random_pool.cpp
	drivers/mtd/mtd_ops.cpp
	drivers/mtd/blktrans/mtd_blkdevs_request.cpp drivers/mtd/blktrans/mtdblock_cache.cpp
	drivers/mtd/chips/cfi_cmdset_0002_ops.cpp drivers/mtd/chips/cfi_util.cpp
	drivers/mtd/maps/map_bank.cpp
	drivers/net/loopback.cpp
	drivers/net/tulip/open.cpp drivers/net/tulip/poll.cpp drivers/net/tulip/transmit.cpp
	drivers/pci/access.cpp drivers/pci/capability.cpp drivers/pci/reset.cpp
	drivers/pci/saved_state.cpp drivers/pci/sysfs_binary.cpp
	drivers/tty/n_tty/n_tty.cpp
	drivers/tty/serial/pl010.cpp
	fs/attr/attr.cpp
	fs/buffer/buffer_cache.cpp fs/buffer/buffer_dirty.cpp fs/buffer/buffer_page.cpp
	fs/dcache/d_path.cpp fs/dcache/dcache.cpp
	fs/eventpoll/eventpoll.cpp
	fs/exec/exec.cpp
	fs/file/fcntl.cpp fs/file/fdtable.cpp fs/file/file_table.cpp fs/file/fs_struct.cpp
	fs/file/open.cpp fs/file/read_write.cpp fs/file/sendfile.cpp
	fs/inode/inode.cpp fs/inode/inode_attr.cpp fs/inode/inode_times.cpp
	fs/jffs2/erase.cpp fs/jffs2/node_format.cpp fs/jffs2/write.cpp
	fs/jffs2/compr/lzma_encoder.cpp
	fs/jffs2/gc/gc.cpp
	fs/jffs2/nodelist/nodelist_caches.cpp fs/jffs2/nodelist/nodelist_inocache.cpp
	fs/jffs2/nodelist/nodelist_refs.cpp fs/jffs2/nodelist/nodemgmt.cpp
	fs/jffs2/scan/build.cpp fs/jffs2/scan/scan.cpp fs/jffs2/scan/scan_medium.cpp
	fs/jffs2/scan/summary.cpp fs/jffs2/scan/summary_scan.cpp
	fs/jffs2/wbuf/wbuf.cpp
	fs/kernfs/dir.cpp fs/kernfs/dir_ops.cpp fs/kernfs/dir_remove.cpp fs/kernfs/file.cpp
	fs/kernfs/inode.cpp
	fs/libfs/libfs.cpp
	fs/locks/file_lock.cpp fs/locks/lock_fcntl.cpp fs/locks/posix_lock.cpp
	fs/namei/name_ops.cpp fs/namei/name_syscalls.cpp fs/namei/namei_lookup.cpp
	fs/namei/namei_open.cpp fs/namei/namei_permission.cpp fs/namei/namei_walk.cpp fs/namei/path.cpp
	fs/namei/path_name.cpp
	fs/namespace/mount.cpp fs/namespace/namespace.cpp
	fs/notify/fsnotify.cpp fs/notify/fsnotify_hooks.cpp fs/notify/notification.cpp
	fs/notify/inotify/inotify_fsnotify.cpp fs/notify/inotify/inotify_user.cpp
	fs/pipe/pipe.cpp fs/pipe/pipe_create.cpp fs/pipe/splice_pages.cpp
	fs/proc/generic.cpp
	fs/proc/pid/array.cpp fs/proc/pid/base.cpp
	fs/proc/sysctl/sysctl_links.cpp fs/proc/sysctl/sysctl_registry.cpp
	fs/proc/sysctl/sysctl_tree.cpp
	fs/ramfs/inode.cpp
	fs/select/select.cpp fs/select/select_poll.cpp fs/select/select_wait.cpp
	fs/seq_file/seq_file.cpp fs/seq_file/seq_file_output.cpp
	fs/splice/splice_direct.cpp fs/splice/splice_from_pipe.cpp fs/splice/splice_to_pipe.cpp
	fs/super/filesystems.cpp fs/super/super.cpp
	fs/writeback/fs_writeback.cpp
	init/initramfs_cpio.cpp
	ipc/msg.cpp ipc/registry.cpp ipc/sem.cpp ipc/sem_undo.cpp ipc/syscall.cpp
	kernel/async/async.cpp
	kernel/bpf/interpreter.cpp
	kernel/cred/capability.cpp kernel/cred/cred.cpp kernel/cred/groups.cpp kernel/cred/user.cpp
	kernel/futex/ident.cpp kernel/futex/robust.cpp kernel/futex/user_word.cpp
	kernel/futex/wait_wake.cpp
	kernel/irq/chip.cpp kernel/irq/flow.cpp kernel/irq/irqdesc.cpp
	kernel/klist/klist.cpp
	kernel/locking/mutex.cpp kernel/locking/rtmutex.cpp kernel/locking/rwsem.cpp
	kernel/locking/semaphore.cpp
	kernel/module/module_load.cpp kernel/module/module_symbols.cpp
	kernel/notifier/notifier_chain.cpp
	kernel/params/params.cpp
	kernel/printk/console_lock.cpp kernel/printk/log_ring.cpp kernel/printk/printk.cpp
	kernel/process/exit.cpp kernel/process/exit_wait.cpp kernel/process/fork.cpp
	kernel/process/kthread.cpp kernel/process/nsproxy.cpp kernel/process/pid.cpp
	kernel/process/task_work.cpp
	kernel/rcu/tiny.cpp
	kernel/relay/channel.cpp
	kernel/sched/clock.cpp kernel/sched/core.cpp kernel/sched/cputime.cpp kernel/sched/loadavg.cpp
	kernel/sched/sched_syscalls.cpp
	kernel/sched/class/fair.cpp
	kernel/sched/wait/completion.cpp kernel/sched/wait/wait.cpp kernel/sched/wait/wait_bit.cpp
	kernel/signal/signal.cpp kernel/signal/signal_delivery.cpp kernel/signal/signal_sets.cpp
	kernel/signal/signal_syscalls.cpp
	kernel/softirq/irq_work.cpp kernel/softirq/softirq.cpp
	kernel/sys/sys.cpp
	kernel/sysctl/sysctl_handlers.cpp
	kernel/time/process_tick.cpp kernel/time/process_timers.cpp
	kernel/time/hrtimer/hrtimer.cpp kernel/time/hrtimer/hrtimer_sleep.cpp
	kernel/time/posix_timers/posix_cpu_timers.cpp
	kernel/time/tick/clockevents.cpp kernel/time/tick/tick.cpp kernel/time/tick/tick_emulation.cpp
	kernel/time/timekeeping/ntp.cpp
	kernel/time/timekeeping/timekeeping.cpp
	kernel/time/timer/jiffies.cpp kernel/time/timer/timeout.cpp
	kernel/time/timer/timer_wheel.cpp
	kernel/workqueue/flush.cpp kernel/workqueue/pool.cpp kernel/workqueue/queue.cpp
	kernel/workqueue/worker.cpp
	lib/div64.cpp lib/hexdump.cpp lib/kasprintf.cpp lib/sort.cpp lib/sscanf.cpp
	lib/string.cpp lib/vsprintf.cpp
	lib/bits/bitmap.cpp lib/bits/find_bit.cpp
	lib/digest/crc32.cpp lib/digest/md5.cpp lib/digest/sha1.cpp
	lib/hash/fast_hash.cpp lib/hash/lookup3.cpp lib/hash/rhashtable.cpp
	lib/iov/iovec.cpp
	lib/list/lockref.cpp lib/list/plist.cpp lib/list/rbtree.cpp lib/list/timerqueue.cpp
	lib/netlink/nlattr.cpp
	lib/radix/ida.cpp lib/radix/idr.cpp lib/radix/radix_tree.cpp
	lib/random/prandom.cpp
	lib/stats/flex_proportions.cpp
	mm/boot/bootmem.cpp mm/boot/zone_init.cpp
	mm/dmapool/dmapool.cpp
	mm/filemap/filemap.cpp mm/filemap/filemap_fault.cpp mm/filemap/filemap_read.cpp
	mm/filemap/filemap_write.cpp mm/filemap/iov_iter.cpp mm/filemap/lru.cpp
	mm/filemap/lru_isolate.cpp mm/filemap/page_lock.cpp mm/filemap/page_release.cpp
	mm/filemap/truncate.cpp
	mm/list_lru/list_lru.cpp
	mm/memory/fault.cpp mm/memory/fork_copy.cpp mm/memory/page_table.cpp mm/memory/pte.cpp
	mm/memory/teardown_batch.cpp mm/memory/zap.cpp
	mm/mmap/address_space.cpp mm/mmap/area_cache.cpp mm/mmap/area_tree.cpp mm/mmap/commit.cpp
	mm/mmap/file_area_tree.cpp mm/mmap/init_mm.cpp mm/mmap/mmap.cpp mm/mmap/munmap.cpp
	mm/mmap/page_prot.cpp mm/mmap/vma_reshape.cpp
	mm/page_alloc/alloc.cpp mm/page_alloc/buddy.cpp mm/page_alloc/free.cpp
	mm/page_alloc/mempool.cpp mm/page_alloc/page_checks.cpp mm/page_alloc/page_map.cpp
	mm/page_alloc/pcp.cpp mm/page_alloc/util.cpp
	mm/percpu/percpu.cpp mm/percpu/percpu_chunk.cpp
	mm/reclaim/lru_scan.cpp mm/reclaim/page_decide.cpp mm/reclaim/page_detach.cpp
	mm/reclaim/shrinker.cpp
	mm/rmap/anon_chain_tree.cpp mm/rmap/anon_vma.cpp mm/rmap/gup.cpp mm/rmap/page_mapping.cpp
	mm/rmap/remote_access.cpp mm/rmap/rmap_walk.cpp
	mm/shmem/shmem_file.cpp mm/shmem/shmem_page.cpp
	mm/slab/cache_alloc.cpp mm/slab/kmalloc.cpp mm/slab/slab_common.cpp
	mm/slab/slab_lists.cpp mm/slab/slab_pages.cpp
	mm/swap/swap_area.cpp mm/swap/swap_cache.cpp mm/swap/swap_io.cpp mm/swap/swap_map.cpp
	mm/swap/swap_slots.cpp
	mm/vmalloc/kernel_range.cpp mm/vmalloc/map_ram.cpp mm/vmalloc/vmalloc.cpp
	mm/vmalloc/vmap_area.cpp
	mm/writeback/dirty_limits.cpp mm/writeback/dirty_throttle.cpp
	mm/writeback/page_dirty.cpp mm/writeback/page_writeback.cpp mm/writeback/readahead.cpp
	mm/writeback/write_cache_pages.cpp
	net/8021q/vlan_dev.cpp net/8021q/vlan_receive.cpp net/8021q/vlan_register.cpp
	net/bridge/br_fdb.cpp net/bridge/br_fdb_netlink.cpp net/bridge/br_input.cpp
	net/bridge/br_mdb_netlink.cpp net/bridge/br_multicast_input.cpp
	net/bridge/br_multicast_table.cpp net/bridge/br_netlink.cpp net/bridge/br_port.cpp
	net/bridge/br_stp.cpp
	net/core/datagram/datagram_copy.cpp net/core/datagram/datagram_csum.cpp
	net/core/datagram/datagram_recv.cpp
	net/core/datapath/dev_rx.cpp net/core/datapath/dev_rx_backlog.cpp net/core/datapath/dev_tx.cpp
	net/core/datapath/dev_tx_softirq.cpp net/core/datapath/dev_tx_validate.cpp
	net/core/datapath/softnet.cpp
	net/core/dev/dev_name.cpp
	net/core/dev/dev_registry.cpp
	net/core/dst/dst.cpp net/core/dst/dst_gc.cpp
	net/core/filter/filter_attach.cpp
	net/core/flow/flow_cache.cpp net/core/flow/flow_dissector.cpp
	net/core/neighbour/neighbour.cpp net/core/neighbour/neighbour_gc.cpp
	net/core/neighbour/neighbour_netlink.cpp net/core/neighbour/neighbour_proxy.cpp
	net/core/neighbour/neighbour_table.cpp
	net/core/offload/gro.cpp net/core/offload/skb_gro_merge.cpp
	net/core/rtnetlink/rtnetlink_link.cpp
	net/core/rules/fib_rules.cpp
	net/core/skbuff/page_frag.cpp net/core/skbuff/skb_queue.cpp net/core/skbuff/skbuff_alloc.cpp
	net/core/skbuff/skbuff_data.cpp net/core/skbuff/skbuff_walk.cpp
	net/core/sock/iovec.cpp net/core/sock/proto.cpp net/core/sock/scm.cpp net/core/sock/sock.cpp
	net/core/sock/sock_common.cpp net/core/sock/sock_lock.cpp net/core/sock/sock_mem.cpp
	net/core/sock/sock_timestamp.cpp
	net/core/sysfs/net_sysfs_queues.cpp
	net/ethernet/eth.cpp
	net/ipv4/af_inet.cpp net/ipv4/ip_forward.cpp net/ipv4/ip_input.cpp net/ipv4/ip_output.cpp
	net/ipv4/arp/arp.cpp
	net/ipv4/fib/fib_frontend.cpp net/ipv4/fib/fib_info.cpp
	net/ipv4/fib/fib_nexthop.cpp net/ipv4/fib/fib_trie.cpp
	net/ipv4/fib/fib_trie_resize.cpp net/ipv4/fib/fib_trie_walk.cpp net/ipv4/fib/fib_validate.cpp
	net/ipv4/frag/inet_fragment.cpp net/ipv4/frag/ip_append.cpp net/ipv4/frag/ip_datagram.cpp
	net/ipv4/frag/ip_defrag.cpp
	net/ipv4/icmp/icmp_receive.cpp net/ipv4/icmp/icmp_send.cpp
	net/ipv4/igmp/mc_group.cpp
	net/ipv4/mroute/ipmr_control.cpp net/ipv4/mroute/ipmr_forward.cpp
	net/ipv4/mroute/ipmr_table.cpp
	net/ipv4/offload/ipv4_offload.cpp net/ipv4/offload/tcp_offload.cpp
	net/ipv4/raw/raw_receive.cpp
	net/ipv4/route/inet_peer.cpp net/ipv4/route/ip_idents.cpp
	net/ipv4/route/route_entry.cpp net/ipv4/route/route_input.cpp
	net/ipv4/route/route_output.cpp
	net/ipv4/sockopt/ip_cmsg_recv.cpp net/ipv4/sockopt/ip_cmsg_send.cpp
	net/ipv4/tcp/calls/tcp_poll.cpp net/ipv4/tcp/calls/tcp_recvmsg.cpp
	net/ipv4/tcp/calls/tcp_sendmsg.cpp
	net/ipv4/tcp/conn/inet_csk_child.cpp net/ipv4/tcp/conn/inet_csk_requests.cpp
	net/ipv4/tcp/conn/inet_csk_timers.cpp net/ipv4/tcp/conn/inet_hashtables.cpp
	net/ipv4/tcp/input/tcp_ack.cpp net/ipv4/tcp/input/tcp_ack_timing.cpp
	net/ipv4/tcp/input/tcp_buffers.cpp net/ipv4/tcp/input/tcp_clean_rtx.cpp
	net/ipv4/tcp/input/tcp_data_queue.cpp net/ipv4/tcp/input/tcp_options.cpp
	net/ipv4/tcp/input/tcp_rcv_established.cpp net/ipv4/tcp/input/tcp_rcv_state.cpp
	net/ipv4/tcp/input/tcp_rtt.cpp net/ipv4/tcp/input/tcp_validate.cpp
	net/ipv4/tcp/ipv4/tcp_conn_request.cpp net/ipv4/tcp/ipv4/tcp_family_receive.cpp
	net/ipv4/tcp/ipv4/tcp_ipv4_receive.cpp net/ipv4/tcp/ipv4/tcp_ipv4_reply.cpp
	net/ipv4/tcp/ipv4/tcp_ipv4_request.cpp net/ipv4/tcp/ipv4/tcp_request_check.cpp
	net/ipv4/tcp/metrics/tcp_metrics_apply.cpp net/ipv4/tcp/metrics/tcp_metrics_save.cpp
	net/ipv4/tcp/metrics/tcp_metrics_table.cpp
	net/ipv4/tcp/output/tcp_control.cpp net/ipv4/tcp/output/tcp_mss.cpp
	net/ipv4/tcp/output/tcp_option_bytes.cpp net/ipv4/tcp/output/tcp_option_choice.cpp
	net/ipv4/tcp/output/tcp_push.cpp net/ipv4/tcp/output/tcp_release.cpp
	net/ipv4/tcp/output/tcp_small_queue.cpp
	net/ipv4/tcp/output/tcp_split.cpp net/ipv4/tcp/output/tcp_transmit.cpp
	net/ipv4/tcp/output/tcp_window.cpp
	net/ipv4/tcp/sack/tcp_mark_lost.cpp net/ipv4/tcp/sack/tcp_reordering.cpp
	net/ipv4/tcp/sack/tcp_sack_blocks.cpp net/ipv4/tcp/sack/tcp_sack_scoreboard.cpp
	net/ipv4/tcp/sack/tcp_sack_walk.cpp
	net/ipv4/tcp/syncookies/syncookie_hash.cpp net/ipv4/tcp/syncookies/syncookie_value.cpp
	net/ipv4/udp/udp_lookup.cpp net/ipv4/udp/udp_receive.cpp net/ipv4/udp/udp_recvmsg.cpp
	net/ipv4/udp/udp_send.cpp net/ipv4/udp/udp_table.cpp
	net/ipv4/xfrm/xfrm4_protocol.cpp net/ipv4/xfrm/xfrm4_state.cpp
	net/ipv6/addr_type.cpp net/ipv6/ip6_dst_lookup.cpp net/ipv6/ip6_input.cpp
	net/ipv6/ip6_output.cpp net/ipv6/ip6_protocol.cpp net/ipv6/udp_csum.cpp
	net/ipv6/addrconf/address_link.cpp
	net/ipv6/anycast/anycast_device.cpp
	net/ipv6/cork/ip6_append.cpp net/ipv6/cork/ip6_push.cpp
	net/ipv6/exthdrs/exthdrs_rcv.cpp
	net/ipv6/forward/ip6_forward.cpp
	net/ipv6/icmp/icmp6_echo.cpp net/ipv6/icmp/icmp6_push.cpp net/ipv6/icmp/icmp6_receive.cpp
	net/ipv6/icmp/icmp6_send.cpp
	net/ipv6/mcast/group_list.cpp net/ipv6/mcast/mld_report.cpp net/ipv6/mcast/mld_sources.cpp
	net/ipv6/mcast/mld_timer.cpp
	net/ipv6/ndisc/ndisc_output.cpp net/ipv6/ndisc/ndisc_table.cpp
	net/ipv6/route/fib6_table.cpp net/ipv6/route/fib6_tree.cpp net/ipv6/route/fib6_walk.cpp
	net/ipv6/route/route_config.cpp net/ipv6/route/route_entry.cpp net/ipv6/route/route_lookup.cpp
	net/ipv6/route/route_netlink.cpp net/ipv6/route/route_untabled.cpp
	net/ipv6/rules/ip6_rules.cpp
	net/ipv6/tcp/inet6_hashtables.cpp
	net/ipv6/tcp/tcp6_receive.cpp
	net/ipv6/udp/udp6_lookup.cpp net/ipv6/udp/udp6_receive.cpp net/ipv6/udp/udp6_recvmsg.cpp
	net/ipv6/xfrm/xfrm6_state.cpp
	net/netfilter/nf_hooks.cpp
	net/netlink/genetlink.cpp net/netlink/genl_ctrl.cpp net/netlink/netlink_delivery.cpp
	net/netlink/netlink_kernel.cpp net/netlink/netlink_msg.cpp net/netlink/netlink_table.cpp
	net/netlink/nlattr_put.cpp
	net/packet/af_packet.cpp net/packet/packet_bind.cpp net/packet/packet_proc.cpp
	net/packet/packet_recv.cpp net/packet/packet_ring.cpp net/packet/packet_send.cpp
	net/sched/sch_fq_codel.cpp
	net/sched/sch_run.cpp
	net/socket/socket.cpp net/socket/socket_address.cpp net/socket/socket_calls.cpp
	net/socket/socket_file.cpp net/socket/socket_kernel.cpp net/socket/socket_msg_calls.cpp
	net/socket/socket_no_ops.cpp net/socket/sockfs.cpp
	net/unix/af_unix.cpp net/unix/unix_dgram.cpp net/unix/unix_gc.cpp net/unix/unix_poll.cpp net/unix/unix_scm.cpp
	net/unix/unix_stream.cpp
	net/xfrm/db/xfrm_policy.cpp net/xfrm/db/xfrm_selector.cpp
	net/xfrm/paths/xfrm_input.cpp
	net/xfrm/paths/xfrm_lookup.cpp net/xfrm/paths/xfrm_output.cpp net/xfrm/paths/xfrm_secpath.cpp
	security/commoncap.cpp
	${xz_lzma_dec}
)
