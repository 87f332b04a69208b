// What the files of the SACK scoreboard share: the receive side's helpers, the split of
// the send side, the peer's blocks of one ACK and the state of one pass over the queue.
#pragma once

#include "../input/input_internal.h"
#include "../output/tcp_output_local.h"

namespace kernel {

constexpr int TCP_SACK_BLOCKS_MAX = 4;

// The blocks of one ACK that passed validation, sorted; dsack_pos is the one reporting a
// duplicate (-1: none).
struct sack_blocks {
	tcp_sack_block block[TCP_SACK_BLOCKS_MAX];
	int used;
	int dsack_pos;
};

// One pass over the write queue.
struct sack_tag_state {
	int flags;	// FLAG_*
	u32 reord;	// lowest FACK position where a hole was filled by original data
	u32 fack_count;	// segments from the queue head up to the walk
	long rtt_us;	// first sample of newly SACKed original data; -1 for none
	bool split_failed;	// the walk ended early for want of memory
	bool can_shift;		// the route segments: SACKed data may join the buffer before
};

// tcp_sack_blocks.cpp: D-SACK detection with its undo evidence, validation and sorting;
// returns FLAG_DSACKING_ACK or 0.
[[nodiscard]] int tcp_sack_blocks_prepare(sock *sk, const sk_buff *ack_skb, u32 prior_una,
					  bool validate, sack_blocks *out);

// tcp_sack_walk.cpp: tags the write queue for the sorted blocks; a split that finds no
// memory ends the walk.
void tcp_sack_walk(sock *sk, const sack_blocks *blocks, sack_tag_state *pass) REQUIRES(sk->lock);

// tcp_mark_lost.cpp: FACK's detection of retransmissions lost again.
void tcp_lost_retransmits_mark(sock *sk) REQUIRES(sk->lock);

} // namespace kernel
