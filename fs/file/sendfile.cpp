// sendfile(2) and sendfile64(2): bytes of one file copied into another inside the kernel
// (through the splice layer's private pipe), with the read position either the input's own
// or a caller's offset that leaves the input's position alone.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/file/sendfile.h>
#include <kernel/fs/notify/fsnotify.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/splice.h>
#include <kernel/fs/super.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/fs/stat.h>

namespace kernel {

namespace {

constexpr s64 S64_MAX = 0x7fffffffffffffffll;
constexpr s64 sendfile32_maximum = 0x7fffffff;

s64
file_size_maximum(const file *f)
{
	return f->inode && f->inode->sb ? f->inode->sb->s_maxbytes : S64_MAX;
}

bool
regular_with_super(const file *f)
{
	return f->inode && S_ISREG(f->inode->i_mode) && f->inode->sb;
}

// The checks of the output side and the move itself; *pos is the input position.
ssize_t
send_to_output(file *in, s64 *pos, unsigned out_fd, size_t count, s64 maximum)
{
	fd_ref out_ref = __fdget(out_fd);
	file *out = out_ref.get();
	if (!out)
		return -EBADF;
	ssize_t ret = -EBADF;
	if (out->mode & mode_write) {
		// An output that cannot seek (a socket) works at 0 and keeps its position.
		const bool seekable = out->mode & mode_seek;
		s64 out_pos = seekable ? out->pos : 0;
		ret = rw_check_area(RW_WRITE, out, &out_pos, count);
		if (ret >= 0) {
			count = size_t(ret);
			if (!maximum) {
				const s64 in_max = file_size_maximum(in);
				const s64 out_max = file_size_maximum(out);
				maximum = in_max < out_max ? in_max : out_max;
			}
			if (*pos + s64(count) > maximum) {
				if (*pos >= maximum)
					ret = -EOVERFLOW;
				else
					count = size_t(maximum - *pos);
			}
		}
		if (ret >= 0) {
			const bool frozen = regular_with_super(out);
			if (frozen)
				(void)__sb_start_write(out->inode->sb, SB_FREEZE_WRITE, true);
			ret = do_splice_direct(in, pos, out, &out_pos, count, 0);
			if (frozen)
				__sb_end_write(out->inode->sb, SB_FREEZE_WRITE);
			if (ret > 0) {
				fsnotify_access(in);
				fsnotify_modify(out);
			}
			if (ret > 0 && seekable)
				out->pos = out_pos;
			// The bytes have moved all the same; the caller learns the position is
			// past what the offset can say.
			if (ret >= 0 && *pos > maximum)
				ret = -EOVERFLOW;
		}
	}
	fd_ref_release(out_ref);
	return ret;
}

} // namespace

ssize_t
file_send_range(unsigned out_fd, unsigned in_fd, s64 *ppos, size_t count, s64 maximum)
{
	fd_ref in_ref = __fdget(in_fd);
	file *in = in_ref.get();
	if (!in)
		return -EBADF;
	ssize_t ret = -EBADF;
	if (in->mode & mode_read) {
		s64 pos = in->pos;
		ret = 0;
		if (ppos) {
			pos = *ppos;
			if (!(in->mode & mode_pread))
				ret = -ESPIPE;
		}
		if (!ret)
			ret = rw_check_area(RW_READ, in, &pos, count);
		if (ret >= 0) {
			const s64 before = pos;
			ret = send_to_output(in, &pos, out_fd, size_t(ret), maximum);
			if (pos != before) {
				if (ppos)
					*ppos = pos;
				else
					in->pos = pos;
			}
		}
	}
	fd_ref_release(in_ref);
	return ret;
}

long
sys_sendfile(unsigned out_fd, unsigned in_fd, user_ptr<s32> offset, u32 count)
{
	if (!offset.unsafe_address())
		return file_send_range(out_fd, in_fd, nullptr, count, 0);
	s32 off;
	if (get_user(off, user_ptr<const s32>(offset)))
		return -EFAULT;
	s64 pos = off;
	long ret = file_send_range(out_fd, in_fd, &pos, count, sendfile32_maximum);
	if (put_user(s32(pos), offset))
		ret = -EFAULT;
	return ret;
}

long
sys_sendfile64(unsigned out_fd, unsigned in_fd, user_ptr<s64> offset, u32 count)
{
	if (!offset.unsafe_address())
		return file_send_range(out_fd, in_fd, nullptr, count, 0);
	s64 pos;
	if (get_user(pos, user_ptr<const s64>(offset)))
		return -EFAULT;
	long ret = file_send_range(out_fd, in_fd, &pos, count, 0);
	if (put_user(pos, offset))
		ret = -EFAULT;
	return ret;
}

} // namespace kernel
