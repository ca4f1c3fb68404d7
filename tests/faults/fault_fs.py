#!/usr/bin/python3
"""A FUSE file system over a backing directory whose calls on named files
fail with a chosen errno, as a network file system's do when its server is
gone or replaced a file (EIO, ENOTCONN, ESTALE, ETIMEDOUT).

Usage: fault_fs.py BACKING MOUNTPOINT [CALL:NAME:ERRNO[:TIMES]]...
CALL is read, write, flush (a close) or lock; NAME a part of a file's last
name (TOP10.ASC also stands for the bulletin's temporary names);
TIMES how many such calls fail (default: all). Returns once the kernel has
the mount; its server then goes on in the background until it is unmounted.
"""
import ctypes
import errno
import os
import sys

import fusepy


class Flock(ctypes.Structure):
    _fields_ = [("l_type", ctypes.c_short), ("l_whence", ctypes.c_short),
                ("l_start", ctypes.c_int64), ("l_len", ctypes.c_int64),
                ("l_pid", ctypes.c_int)]


class FaultFs(fusepy.Operations):
    use_ns = True

    def __init__(self, backing, faults):
        self.backing = backing
        self.faults = faults  # (call, name) -> [errno, times left or None]

    def _path(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def _fault(self, call, path):
        name = os.path.basename(path)
        fault = next((fault for (c, n), fault in self.faults.items() if c == call and n in name),
                     None)
        if fault is None or fault[1] == 0:
            return
        if fault[1] is not None:
            fault[1] -= 1
        raise fusepy.FuseOSError(fault[0])

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self._path(path))
        except OSError as e:
            raise fusepy.FuseOSError(e.errno)
        return {key: getattr(st, key) for key in (
            "st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_atime_ns",
            "st_mtime_ns", "st_ctime_ns")} | {
                "st_atime": st.st_atime_ns, "st_mtime": st.st_mtime_ns,
                "st_ctime": st.st_ctime_ns}

    def _call(self, function, *args):
        try:
            return function(*args)
        except OSError as e:
            raise fusepy.FuseOSError(e.errno)

    def readdir(self, path, fh):
        return [".", ".."] + self._call(os.listdir, self._path(path))

    def access(self, path, mode):
        if not os.access(self._path(path), mode):
            raise fusepy.FuseOSError(errno.EACCES)

    def open(self, path, flags):
        return self._call(os.open, self._path(path), flags & ~os.O_CREAT)

    def create(self, path, mode, fi=None):
        return self._call(os.open, self._path(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        self._fault("read", path)
        return self._call(os.pread, fh, size, offset)

    def write(self, path, data, offset, fh):
        self._fault("write", path)
        return self._call(os.pwrite, fh, data, offset)

    def truncate(self, path, length, fh=None):
        self._call(os.truncate, self._path(path), length)

    def flush(self, path, fh):
        self._fault("flush", path)

    def fsync(self, path, datasync, fh):
        self._call(os.fsync, fh)

    def release(self, path, fh):
        os.close(fh)

    def rename(self, old, new):
        self._call(os.rename, self._path(old), self._path(new))

    def unlink(self, path):
        self._call(os.unlink, self._path(path))

    def link(self, target, source):
        self._call(os.link, self._path(source), self._path(target))

    def mkdir(self, path, mode):
        self._call(os.mkdir, self._path(path), mode)

    def chmod(self, path, mode):
        self._call(os.chmod, self._path(path), mode)

    def chown(self, path, uid, gid):
        self._call(os.chown, self._path(path), uid, gid)

    def utimens(self, path, times=None):
        self._call(os.utime, self._path(path), ns=times)

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        return {key: getattr(st, key) for key in (
            "f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
            "f_files", "f_flag", "f_frsize", "f_namemax")}


def lock(self, path, fh, cmd, lock):
    # Locks go to the file system only where one is to fail: every other lock
    # is granted, and a test finds no other holder (one process takes them).
    self._fault("lock", path)
    if cmd == 5:  # F_GETLK
        ctypes.cast(lock, ctypes.POINTER(Flock)).contents.l_type = 2  # F_UNLCK
    return 0


def main():
    backing, mountpoint = sys.argv[1], sys.argv[2]
    faults = {}
    for rule in sys.argv[3:]:
        parts = rule.split(":")
        times = int(parts[3]) if len(parts) > 3 else None
        faults[(parts[0], parts[1])] = [getattr(errno, parts[2]), times]
    if any(call == "lock" for call, _ in faults):
        FaultFs.lock = lock
    fusepy.FUSE(FaultFs(backing, faults), mountpoint, foreground=False, direct_io=True,
                allow_other=True, default_permissions=True)


if __name__ == "__main__":
    main()
