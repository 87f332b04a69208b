// Checksums on the way between socket buffers and user vectors: verifying a received
// transport checksum while the payload is copied out (the data is then read once), the full
// verifications that record their result in the buffer, and the summing copy of a send
// vector. A device whose complete checksum disagreed with a software verification that
// found the packet good is reported to the receive path.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/uaccess/uaccess.h>

namespace kernel {

namespace {

constexpr unsigned PAGE_BYTES = 4096;

// Whether a software verification that finds the packet good shows the device's sum wrong.
bool
device_sum_was_wrong(const sk_buff *skb, u16 result)
{
	return !result && skb->ip_summed == CSUM_COMPLETE && !skb->csum_by_software;
}

// Out of line, so that the verification keeps no registers for the rare report.
[[gnu::noinline]] u16
report_device_sum(net_device *dev, u16 result)
{
	netdev_rx_csum_fault(dev);
	return result;
}

user_ptr<void>
advanced(user_ptr<void> base, size_t n)
{
	return user_ptr<void>(base.unsafe_address() + n);
}

// The sum of the first len bytes added to sum: one call into the word loop when they lie
// in the linear part, as a received datagram's mostly do; the walker for the rest.
u32
head_sum(const sk_buff *skb, int len, u32 sum)
{
	if (static_cast<unsigned>(len) <= skb_headlen(skb))
		return csum_block_add(sum, csum_partial(skb->data, static_cast<size_t>(len), 0), 0);
	return skb_checksum(skb, 0, len, sum);
}

} // namespace

u16
__skb_checksum_complete_head(sk_buff *skb, int length)
{
	const u16 result = csum_fold(head_sum(skb, length, skb->csum));
	const bool device_wrong = device_sum_was_wrong(skb, result);
	if (!skb_shared(skb))
		skb->csum_verified = !result;
	return device_wrong ? report_device_sum(skb->dev, result) : result;
}

u16
__skb_checksum_complete(sk_buff *skb)
{
	const u32 sum = head_sum(skb, static_cast<int>(skb->len), 0);
	const u16 result = csum_fold(csum_block_add(sum, skb->csum, 0));
	const bool device_wrong = device_sum_was_wrong(skb, result);
	if (!skb_shared(skb)) {
		skb->csum = sum;
		skb->ip_summed = CSUM_COMPLETE;
		skb->csum_by_software = 1;
		skb->csum_verified = !result;
	}
	return device_wrong ? report_device_sum(skb->dev, result) : result;
}

// The vector holds at least the payload's bytes, so a non-empty entry follows any run of
// empty ones.
int
skb_copy_and_csum_datagram_iovec(sk_buff *skb, int header_length, iovec *iov)
{
	const int chunk = static_cast<int>(skb->len) - header_length;
	if (!chunk)
		return 0;
	while (!iov->iov_len)
		iov++;
	if (iov->iov_len < static_cast<size_t>(chunk)) {
		// The payload spans entries: verify first, so that nothing bad reaches the user.
		if (__skb_checksum_complete(skb))
			return -EINVAL;
		return skb_copy_datagram_iovec(skb, header_length, iov, chunk) ? -EFAULT : 0;
	}
	u32 sum = csum_partial(skb->data, static_cast<size_t>(header_length), skb->csum);
	if (skb_copy_and_csum_to_user(skb, header_length, iov->iov_base, chunk, &sum))
		return -EFAULT;
	if (csum_fold(sum))
		return -EINVAL;
	if (skb->ip_summed == CSUM_COMPLETE)
		netdev_rx_csum_fault(skb->dev);
	iov->iov_base = advanced(iov->iov_base, static_cast<size_t>(chunk));
	iov->iov_len -= static_cast<size_t>(chunk);
	return 0;
}

namespace {

// The sum runs over 4-byte units so that it does not depend on how the sender split its
// data: the last 1-3 bytes of an entry that more bytes follow are copied plainly and summed
// once the next entry has completed their unit. Out of line: most sends come from one entry.
[[gnu::noinline]] int
copy_and_sum_entries(u8 *destination, const iovec *iov, size_t skip, unsigned length, u32 *sum)
{
	u32 csum = *sum;
	size_t len = length;
	size_t partial = 0;	// bytes of an unfinished unit just before destination
	for (; len; iov++) {
		user_ptr<void> base = advanced(iov->iov_base, skip);
		size_t copy = iov->iov_len - skip;
		if (copy > len)
			copy = len;
		skip = 0;
		if (partial) {
			const size_t missing = 4 - partial;
			if (missing > copy) {
				if (copy_from_user(destination, base, copy))
					return -EFAULT;
				destination += copy;
				partial += copy;
				len -= copy;
				if (len)
					continue;
				*sum = csum_partial(destination - partial, partial, csum);
				return 0;
			}
			if (copy_from_user(destination, base, missing))
				return -EFAULT;
			csum = csum_partial(destination - partial, 4, csum);
			destination += missing;
			base = advanced(base, missing);
			copy -= missing;
			len -= missing;
			partial = 0;
		}
		if (len > copy) {
			partial = copy % 4;
			if (partial) {
				copy -= partial;
				if (copy_from_user(destination + copy, advanced(base, copy), partial))
					return -EFAULT;
			}
		}
		if (copy) {
			int err = 0;
			csum = csum_and_copy_from_user(base, destination, copy, csum, &err);
			if (err)
				return -EFAULT;
		}
		len -= copy + partial;
		destination += copy + partial;
	}
	*sum = csum;
	return 0;
}

} // namespace

int
csum_partial_copy_fromiovecend(u8 *destination, const iovec *iov, int offset, unsigned length,
			       u32 *sum)
{
	size_t skip = static_cast<size_t>(offset);
	while (skip >= iov->iov_len) {
		skip -= iov->iov_len;
		iov++;
	}
	if (iov->iov_len - skip < length)
		return copy_and_sum_entries(destination, iov, skip, length, sum);
	// All in one entry: no unit is split, one summing copy.
	int err = 0;
	const u32 csum = csum_and_copy_from_user(advanced(iov->iov_base, skip), destination, length,
						 *sum, &err);
	if (err)
		return -EFAULT;
	*sum = csum;
	return 0;
}

unsigned long
iov_pages(const iovec *iov, int offset, unsigned long nr_segs)
{
	size_t skip = static_cast<size_t>(offset);
	while (nr_segs && skip >= iov->iov_len) {
		skip -= iov->iov_len;
		iov++;
		nr_segs--;
	}
	unsigned long pages = 0;
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		const uintptr_t base = iov[seg].iov_base.unsafe_address() + skip;
		const size_t len = iov[seg].iov_len - skip;
		const uintptr_t in_page = base % PAGE_BYTES;
		pages += (in_page + len + PAGE_BYTES - 1) / PAGE_BYTES;
		skip = 0;
	}
	return pages;
}

} // namespace kernel
