// splice(2) and tee(2): resolve the descriptors, decide which end is the pipe, carry the
// offsets between user memory and the file, and call the mover.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/splice.h>
#include <kernel/fs/super.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/stat.h>

namespace kernel {

namespace {

// The position a file end works at: the user's offset (which needs positional access of
// the kind `needed`) or the file's own. A file that cannot seek (a socket, a terminal)
// works at 0 and keeps its position: a socket refuses writes at any other.
int
splice_offset_get(file *f, user_ptr<s64> off, u32 needed, s64 *pos)
{
	if (!off.unsafe_address()) {
		*pos = (f->mode & mode_seek) ? f->pos : 0;
		return 0;
	}
	if (!(f->mode & needed))
		return -EINVAL;
	return get_user(*pos, user_ptr<const s64>(off)) ? -EFAULT : 0;
}

int
splice_offset_put(file *f, user_ptr<s64> off, s64 pos)
{
	if (!off.unsafe_address()) {
		if (f->mode & mode_seek)
			f->pos = pos;
		return 0;
	}
	return put_user(pos, off) ? -EFAULT : 0;
}

bool
regular_with_super(const file *f)
{
	return f->inode && S_ISREG(f->inode->i_mode) && f->inode->sb;
}

long
splice_into_file(pipe *in, file *out, user_ptr<s64> off_out, size_t len, unsigned flags)
{
	s64 pos;
	if (const int err = splice_offset_get(out, off_out, mode_pwrite, &pos))
		return err;
	if (out->flags & O_APPEND)
		return -EINVAL;
	const ssize_t checked = rw_check_area(RW_WRITE, out, &pos, len);
	if (checked < 0)
		return checked;
	const bool frozen = regular_with_super(out);
	if (frozen)
		(void)__sb_start_write(out->inode->sb, SB_FREEZE_WRITE, true);
	long ret = splice_pipe_to_file(in, out, &pos, size_t(checked), flags);
	if (frozen)
		__sb_end_write(out->inode->sb, SB_FREEZE_WRITE);
	if (ret > 0 && splice_offset_put(out, off_out, pos))
		ret = -EFAULT;
	return ret;
}

long
splice_from_file(file *in, user_ptr<s64> off_in, pipe *out, size_t len, unsigned flags)
{
	s64 pos;
	if (const int err = splice_offset_get(in, off_in, mode_pread, &pos))
		return err;
	long ret = splice_file_to_pipe(in, &pos, out, len, flags);
	if (ret > 0 && splice_offset_put(in, off_in, pos))
		ret = -EFAULT;
	return ret;
}

long
splice_files(file *in, user_ptr<s64> off_in, file *out, user_ptr<s64> off_out, size_t len,
	     unsigned flags)
{
	pipe *ipipe = pipe_of_file(in);
	pipe *opipe = pipe_of_file(out);
	if (ipipe && opipe) {
		if (off_in.unsafe_address() || off_out.unsafe_address())
			return -ESPIPE;
		if (ipipe == opipe)
			return -EINVAL;
		return splice_pipe_to_pipe(ipipe, opipe, len, flags);
	}
	if (ipipe) {
		if (off_in.unsafe_address())
			return -ESPIPE;
		return splice_into_file(ipipe, out, off_out, len, flags);
	}
	if (opipe) {
		if (off_out.unsafe_address())
			return -ESPIPE;
		return splice_from_file(in, off_in, opipe, len, flags);
	}
	return -EINVAL;
}

} // namespace

long
sys_splice(int fd_in, user_ptr<s64> off_in, int fd_out, user_ptr<s64> off_out, u32 len,
	   u32 flags)
{
	if (!len)
		return 0;
	fd_ref in = __fdget(unsigned(fd_in));
	long ret = -EBADF;
	if (in && (in.get()->mode & mode_read)) {
		fd_ref out = __fdget(unsigned(fd_out));
		if (out && (out.get()->mode & mode_write))
			ret = splice_files(in.get(), off_in, out.get(), off_out, len, flags);
		if (out)
			fd_ref_release(out);
	}
	if (in)
		fd_ref_release(in);
	return ret;
}

long
sys_tee(int fd_in, int fd_out, u32 len, u32 flags)
{
	if (!len)
		return 0;
	fd_ref in = __fdget(unsigned(fd_in));
	long ret = -EBADF;
	if (in && (in.get()->mode & mode_read)) {
		fd_ref out = __fdget(unsigned(fd_out));
		if (out && (out.get()->mode & mode_write)) {
			pipe *ipipe = pipe_of_file(in.get());
			pipe *opipe = pipe_of_file(out.get());
			ret = -EINVAL;
			if (ipipe && opipe && ipipe != opipe)
				ret = splice_tee(ipipe, opipe, len, flags);
		}
		if (out)
			fd_ref_release(out);
	}
	if (in)
		fd_ref_release(in);
	return ret;
}

} // namespace kernel
