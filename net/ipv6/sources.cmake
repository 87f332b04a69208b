# IPv6 core: the INET6 family and start-up, address classification, receive and local
# delivery, the extension headers, the protocol registries, the output path, corked
# datagrams and the PF_INET6 sockets.
list(APPEND kernel_sources
	${CMAKE_CURRENT_LIST_DIR}/addr_type.cpp
	${CMAKE_CURRENT_LIST_DIR}/af_inet6.cpp
	${CMAKE_CURRENT_LIST_DIR}/cork/ip6_append.cpp
	${CMAKE_CURRENT_LIST_DIR}/cork/ip6_push.cpp
	${CMAKE_CURRENT_LIST_DIR}/datagram/ip6_datagram_connect.cpp
	${CMAKE_CURRENT_LIST_DIR}/datagram/ip6_datagram_proc.cpp
	${CMAKE_CURRENT_LIST_DIR}/datagram/ip6_recv_name.cpp
	${CMAKE_CURRENT_LIST_DIR}/devconf_defaults.cpp
	${CMAKE_CURRENT_LIST_DIR}/exthdrs/exthdrs_rcv.cpp
	${CMAKE_CURRENT_LIST_DIR}/exthdrs/exthdrs_walk.cpp
	${CMAKE_CURRENT_LIST_DIR}/exthdrs/option_push.cpp
	${CMAKE_CURRENT_LIST_DIR}/exthdrs/option_set.cpp
	${CMAKE_CURRENT_LIST_DIR}/frag/ip6_frag_ident.cpp
	${CMAKE_CURRENT_LIST_DIR}/frag/ip6_frag_sysctl.cpp
	${CMAKE_CURRENT_LIST_DIR}/frag/ip6_fragment.cpp
	${CMAKE_CURRENT_LIST_DIR}/frag/ip6_reasm.cpp
	${CMAKE_CURRENT_LIST_DIR}/icmp_sender.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6_dst_lookup.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6_input.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6_output.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6_protocol.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipv6_core_net.cpp
	${CMAKE_CURRENT_LIST_DIR}/ipv6_mib.cpp
	${CMAKE_CURRENT_LIST_DIR}/pending_services.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/inet6_bind.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/inet6_create.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/inet6_release.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/inet6_switch.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/ipv6_opt_accepted.cpp
	${CMAKE_CURRENT_LIST_DIR}/sockopt/ipv6_sockopt.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp/udp6_error.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp/udp6_lookup.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp/udp6_receive.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp/udp6_recvmsg.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp/udp6_send.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp/udp6_socket.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_csum.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/addr_type_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/af_inet6_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/cork/ip6_cork_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/exthdrs/exthdrs_walk_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/exthdrs/option_set_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/frag/ip6_fragment_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6_dst_lookup_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6_input_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6_input_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/ip6_output_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/socket/inet6_socket_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp/udp6_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp/udp6_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/udp_csum_test.cpp)
