// TCP lines: a connection made at start (connect:HOST:PORT) or one caller
// accepted at start (listen:HOST:PORT). A line that cannot be made is noted
// on standard error and shows no carrier.
#include "platform/lines/tcp_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/shown_text.h"
#include "platform/host/stop_request.h"
#include "platform/lines/socket_line.h"

namespace {

constexpr int kConnectTimeoutMs = 10000;
// A caller's line holds a few seconds of text at modem speeds, not the
// megabytes the host would buffer: CTS then drops while the caller is behind,
// and a door that stops its output stops it promptly.
constexpr int kSendBufferBytes = 65536;

void Note(const std::string& name, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", name.c_str(), ShownValue(text).c_str());
}

// Why a wait of the start-up ended without a line: a stop names its signal.
std::string WaitEnd(int error) {
  const int signal = StopSignal();
  return signal != 0 ? "the wait was ended by " + StopSignalName(signal) : std::strerror(error);
}

std::string Endpoint(const AttachmentSetting& setting) {
  return setting.host + ":" + std::to_string(setting.port);
}

// A socket for the bytes of the line: Nagle off, since output is already
// gathered into chunks before it is written; a bounded send buffer.
std::unique_ptr<HostLine> LineOn(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return std::make_unique<SocketLine>(fd, fd, true);
}

// A stop asked for meanwhile ends the wait (errno EINTR).
bool WaitConnected(int fd) {
  struct pollfd p {
    fd, POLLOUT, 0
  };
  const int ready = PollUnlessStopped(p, kConnectTimeoutMs);
  if (ready <= 0) {
    errno = ready == 0 ? ETIMEDOUT : errno;
    return false;
  }
  int error = 0;
  socklen_t length = sizeof error;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  errno = error;
  return error == 0;
}

std::unique_ptr<HostLine> Connect(const AttachmentSetting& setting, const std::string& name) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  const std::string service = std::to_string(setting.port);
  const int rc = getaddrinfo(setting.host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    Note(name, "cannot resolve " + setting.host + ": " + gai_strerror(rc));
    return NoCallerLine();
  }
  int error = ECONNREFUSED;
  for (struct addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = errno;
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0 ||
        (errno == EINPROGRESS && WaitConnected(fd))) {
      freeaddrinfo(found);
      return LineOn(fd);
    }
    error = errno;
    close(fd);
    if (StopSignal() != 0) break;  // the program is to end: no other address is tried
  }
  freeaddrinfo(found);
  Note(name, "no connection to " + Endpoint(setting) + ": " + WaitEnd(error));
  return NoCallerLine();
}

std::string BoundEndpoint(int fd) {
  struct sockaddr_storage address {};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
  getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, port, sizeof port,
              NI_NUMERICHOST | NI_NUMERICSERV);
  return std::string(address.ss_family == AF_INET6 ? "[" : "") + host +
         (address.ss_family == AF_INET6 ? "]" : "") + ":" + port;
}

std::unique_ptr<HostLine> Listen(const AttachmentSetting& setting, const std::string& name) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  struct addrinfo* found = nullptr;
  const std::string service = std::to_string(setting.port);
  const char* host = setting.host.empty() || setting.host == "*" ? nullptr : setting.host.c_str();
  const int rc = getaddrinfo(host, service.c_str(), &hints, &found);
  if (rc != 0) {
    Note(name, "cannot resolve " + setting.host + ": " + gai_strerror(rc));
    return NoCallerLine();
  }
  int listener = -1;
  int error = EADDRNOTAVAIL;
  for (struct addrinfo* a = found; a != nullptr && listener < 0; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = errno;
      continue;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) {
      listener = fd;
    } else {
      error = errno;
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (listener < 0) {
    Note(name, "cannot listen on " + Endpoint(setting) + ": " + std::strerror(error));
    return NoCallerLine();
  }
  Note(name, "waiting for a caller on " + BoundEndpoint(listener));
  // The wait ends with a caller, or when the program is asked to stop.
  int fd = -1;
  for (;;) {
    struct pollfd p {
      listener, POLLIN, 0
    };
    if (PollUnlessStopped(p, -1) < 0 && errno != EINTR) break;
    if (StopSignal() != 0) {
      errno = EINTR;
      break;
    }
    fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // A caller who hung up before being taken leaves nothing to accept: wait on.
    if (fd >= 0 ||
        (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)) {
      break;
    }
  }
  error = errno;
  close(listener);
  if (fd < 0) {
    Note(name, "no caller: " + WaitEnd(error));
    return NoCallerLine();
  }
  return LineOn(fd);
}

}  // namespace

std::unique_ptr<HostLine> OpenTcpLine(const AttachmentSetting& setting, const std::string& name) {
  return setting.type == AttachmentSetting::Type::kListen ? Listen(setting, name)
                                                          : Connect(setting, name);
}
