# The kernel sources compiled for speed (-O2); every other kernel source is compiled for
# the smallest size (-Oz), because on a 16 MiB board every KiB of image is a KiB less for
# programs: this list costs about 115 KiB of image over -Oz, and free memory at the flash
# image's shell has a goal too. A file earns its place here by measurement, not by its
# folder: a figure of `./vemlo bench` that has a goal
# (forwarding, IPsec, TCP over the wire, the system calls, fork and exec, the block tags)
# spends at least 0.5% of its instructions in the file's functions, or any other figure
# spends at least 30% there. `./vemlo bench --profile NAME` lists a benchmark's functions
# by cost over the stretch its figure measures. A file that is not listed is compiled for
# size, however hot: when a figure grows, profile that benchmark against the build before
# and list the files whose functions grew. Paths are from the tree's root (the LZMA SDK's
# decoder, outside it, by its variable).
set(kernel_speed_sources
	arch/mips/lib/delay.cpp
	arch/mips/lib/uaccess.cpp
	arch/mips/mm/pgtable.cpp
	arch/mips/mm/tlb.cpp
	block/mq/mq_tag.cpp
	crypto/algorithms/aes_generic.cpp
	drivers/char/random_pool.cpp
	drivers/net/loopback.cpp
	drivers/net/tulip/poll.cpp drivers/net/tulip/transmit.cpp
	drivers/tty/serial/pl010.cpp
	fs/buffer/buffer_cache.cpp
	fs/dcache/d_path.cpp fs/dcache/dcache.cpp
	fs/eventpoll/eventpoll.cpp
	fs/file/fdtable.cpp
	fs/file/read_write.cpp
	fs/inode/inode_attr.cpp fs/inode/inode_times.cpp
	fs/jffs2/compr/lzma_encoder.cpp
	fs/kernfs/dir_ops.cpp
	fs/namei/namei_walk.cpp
	fs/notify/fsnotify_hooks.cpp
	fs/pipe/pipe.cpp
	fs/proc/sysctl/sysctl_registry.cpp
	fs/select/select.cpp fs/select/select_poll.cpp fs/select/select_wait.cpp
	fs/seq_file/seq_file_output.cpp
	ipc/registry.cpp ipc/sem.cpp ipc/syscall.cpp
	kernel/bpf/interpreter.cpp
	kernel/cred/capability.cpp kernel/cred/cred.cpp
	kernel/irq/flow.cpp
	kernel/locking/mutex.cpp kernel/locking/rtmutex.cpp kernel/locking/rwsem.cpp
	kernel/locking/semaphore.cpp
	kernel/module/module_symbols.cpp
	kernel/process/exit.cpp kernel/process/exit_wait.cpp kernel/process/fork.cpp
	kernel/process/pid.cpp
	kernel/rcu/tiny.cpp
	kernel/relay/channel.cpp
	kernel/sched/clock.cpp kernel/sched/core.cpp
	kernel/sched/class/fair.cpp
	kernel/sched/wait/wait.cpp
	kernel/signal/signal.cpp kernel/signal/signal_sets.cpp
	kernel/softirq/softirq.cpp
	kernel/sysctl/sysctl_handlers.cpp
	kernel/time/hrtimer/hrtimer.cpp kernel/time/hrtimer/hrtimer_sleep.cpp
	kernel/time/timekeeping/timekeeping.cpp
	kernel/time/timer/timer_wheel.cpp
	kernel/workqueue/queue.cpp
	kernel/workqueue/worker.cpp
	lib/string.cpp lib/vsprintf.cpp
	lib/digest/crc32.cpp lib/digest/md5.cpp lib/digest/sha1.cpp
	lib/hash/lookup3.cpp
	lib/iov/iovec.cpp
	lib/list/rbtree.cpp lib/list/timerqueue.cpp
	lib/radix/radix_tree.cpp
	mm/dmapool/dmapool.cpp
	mm/filemap/filemap_fault.cpp
	mm/filemap/iov_iter.cpp mm/filemap/lru.cpp
	mm/filemap/page_release.cpp
	mm/memory/fault.cpp mm/memory/page_table.cpp
	mm/memory/zap.cpp
	mm/mmap/area_tree.cpp mm/mmap/commit.cpp
	mm/mmap/mmap.cpp
	mm/mmap/vma_reshape.cpp
	mm/page_alloc/alloc.cpp mm/page_alloc/buddy.cpp
	mm/page_alloc/page_checks.cpp mm/page_alloc/page_map.cpp
	mm/page_alloc/pcp.cpp
	mm/percpu/percpu_chunk.cpp
	mm/rmap/anon_vma.cpp mm/rmap/gup.cpp mm/rmap/page_mapping.cpp
	mm/slab/cache_alloc.cpp mm/slab/kmalloc.cpp
	mm/slab/slab_lists.cpp mm/slab/slab_pages.cpp
	mm/vmalloc/kernel_range.cpp mm/vmalloc/map_ram.cpp
	mm/writeback/page_dirty.cpp
	net/bridge/br_input.cpp
	net/core/datagram/datagram_copy.cpp net/core/datagram/datagram_csum.cpp
	net/core/datagram/datagram_recv.cpp
	net/core/datapath/dev_rx.cpp net/core/datapath/dev_rx_backlog.cpp net/core/datapath/dev_tx.cpp
	net/core/datapath/dev_tx_softirq.cpp net/core/datapath/dev_tx_validate.cpp
	net/core/datapath/softnet.cpp
	net/core/dev/dev_registry.cpp
	net/core/flow/flow_dissector.cpp
	net/core/neighbour/neighbour.cpp
	net/core/neighbour/neighbour_table.cpp
	net/core/rules/fib_rules.cpp
	net/core/skbuff/skb_queue.cpp net/core/skbuff/skbuff_alloc.cpp
	net/core/sock/scm.cpp net/core/sock/sock.cpp
	net/core/sock/sock_common.cpp net/core/sock/sock_lock.cpp net/core/sock/sock_mem.cpp
	net/core/sock/sock_timestamp.cpp
	net/ethernet/eth.cpp
	net/ipv4/af_inet.cpp net/ipv4/ip_input.cpp net/ipv4/ip_output.cpp
	net/ipv4/fib/fib_trie.cpp
	net/ipv4/frag/ip_append.cpp net/ipv4/frag/ip_datagram.cpp
	net/ipv4/route/inet_peer.cpp net/ipv4/route/ip_idents.cpp
	net/ipv4/route/route_entry.cpp net/ipv4/route/route_input.cpp
	net/ipv4/route/route_output.cpp
	net/ipv4/sockopt/ip_cmsg_recv.cpp net/ipv4/sockopt/ip_cmsg_send.cpp
	net/tcp/calls/tcp_poll.cpp net/tcp/calls/tcp_recvmsg.cpp
	net/tcp/calls/tcp_sendmsg.cpp
	net/tcp/conn/inet_csk_timers.cpp net/tcp/conn/inet_hashtables.cpp
	net/tcp/input/tcp_ack.cpp net/tcp/input/tcp_ack_timing.cpp
	net/tcp/input/tcp_buffers.cpp net/tcp/input/tcp_clean_rtx.cpp
	net/tcp/input/tcp_data_queue.cpp
	net/tcp/input/tcp_rcv_established.cpp
	net/tcp/input/tcp_rtt.cpp
	net/ipv4/tcp/tcp_ipv4_receive.cpp net/ipv4/tcp/tcp_ipv4_reply.cpp
	net/tcp/metrics/tcp_metrics_save.cpp
	net/tcp/metrics/tcp_metrics_table.cpp
	net/tcp/output/tcp_control.cpp net/tcp/output/tcp_mss.cpp
	net/tcp/output/tcp_option_bytes.cpp net/tcp/output/tcp_option_choice.cpp
	net/tcp/output/tcp_push.cpp
	net/tcp/output/tcp_small_queue.cpp
	net/tcp/output/tcp_transmit.cpp
	net/tcp/output/tcp_window.cpp
	net/tcp/sack/tcp_sack_blocks.cpp
	net/tcp/sack/tcp_sack_walk.cpp
	net/ipv4/udp/udp_lookup.cpp net/ipv4/udp/udp_receive.cpp net/ipv4/udp/udp_recvmsg.cpp
	net/ipv4/udp/udp_send.cpp
	net/ipv4/xfrm/xfrm4_protocol.cpp net/ipv4/xfrm/xfrm4_state.cpp
	net/ipv6/ip6_input.cpp
	net/ipv6/ip6_output.cpp
	net/ipv6/exthdrs/exthdrs_rcv.cpp
	net/ipv6/forward/ip6_forward.cpp
	net/ipv6/icmp/icmp6_echo.cpp net/ipv6/icmp/icmp6_receive.cpp
	net/ipv6/route/fib6_tree.cpp
	net/ipv6/route/route_lookup.cpp
	net/ipv6/xfrm/xfrm6_state.cpp
	net/netlink/nlattr_put.cpp
	net/sched/sch_fq_codel.cpp
	net/sched/sch_run.cpp
	net/socket/socket.cpp net/socket/socket_calls.cpp
	net/socket/socket_file.cpp net/socket/socket_kernel.cpp
	net/xfrm/paths/xfrm_input.cpp
	net/xfrm/paths/xfrm_lookup.cpp net/xfrm/paths/xfrm_output.cpp net/xfrm/paths/xfrm_secpath.cpp
	${xz_lzma_dec}
)
