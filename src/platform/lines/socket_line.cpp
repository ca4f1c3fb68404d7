// Socket reads and writes that never block and never raise SIGPIPE.
#include "platform/lines/socket_line.h"

#include <sys/socket.h>

// Fills the spans in order with one call; for non-empty spans, 0 means the peer ended its stream,
// and -1 with EAGAIN that nothing waits yet.
ssize_t SocketLine::ReadHost(const struct iovec* spans, int count) {
  struct msghdr message {};
  message.msg_iov = const_cast<struct iovec*>(spans);
  message.msg_iovlen = static_cast<std::size_t>(count);
  return recvmsg(read_fd_, &message, MSG_DONTWAIT);
}

ssize_t SocketLine::WriteHost(const struct iovec* spans, int count) {
  struct msghdr message {};
  // The cast is needed as msg_iov is not const; sendmsg only reads the span array.
  message.msg_iov = const_cast<struct iovec*>(spans);
  message.msg_iovlen = static_cast<std::size_t>(count);
  // May take only part of the spans; a full send buffer gives -1 with EAGAIN, a closed peer EPIPE.
  return sendmsg(write_fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
}
