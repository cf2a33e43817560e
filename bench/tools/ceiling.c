// The ceiling of the load benchmark: about the least a server can do per
// request on this machine. It answers every request head with the same
// bytes, read once from a file at start, and looks at nothing in a request
// but where its head ends (the blank line). One thread per CPU of its
// affinity mask, each with an edge-triggered epoll loop; one accept socket,
// whose thread deals the connections out in turn, so that a few connections
// spread as evenly as tallycard spreads them (SO_REUSEPORT's hash does not).
// The answers to all heads one read completes leave in one writev. Requests
// with bodies are not understood: the benchmark sends none.
//
//   ceiling -h HOST -p PORT ANSWER_FILE
//
// The flags are tallycard's, so that the start-up probe starts both alike.
// tools/ceiling_uring.c is the same server on io_uring.
#define _GNU_SOURCE
#include <errno.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/uio.h>

#include "ceiling_common.h"

enum { kReadBufferSize = 65536, kEvents = 256, kBatch = 512 };

// An idle connection holds only this: where it stands in a head, and the
// answers it is owed, the first of them `sent` bytes in.
struct conn {
  int fd;
  uint8_t matched;  // bytes of "\r\n\r\n" the bytes read so far end with
  uint32_t pending;
  size_t sent;
};

// Writes what the connection is owed until done or the socket is full.
// Returns -1 when the connection failed.
static int flush(struct conn* c) {
  struct iovec iov[kBatch];
  while (c->pending > 0) {
    int n = 0;
    iov[n].iov_base = (char*)answer + c->sent;
    iov[n].iov_len = answer_len - c->sent;
    for (n = 1; n < kBatch && (uint32_t)n < c->pending; n++) {
      iov[n].iov_base = (char*)answer;
      iov[n].iov_len = answer_len;
    }
    ssize_t w = writev(c->fd, iov, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN ? 0 : -1;  // EPOLLOUT resumes it
    }
    size_t done = c->sent + (size_t)w;
    c->pending -= (uint32_t)(done / answer_len);
    c->sent = done % answer_len;
  }
  return 0;
}

static void drop(int ep, struct conn* c) {
  epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, NULL);
  close(c->fd);
  free(c);
}

// Reads until the socket is empty, answering after each read.
static void serve(int ep, struct conn* c, char* buffer) {
  for (;;) {
    ssize_t r = read(c->fd, buffer, kReadBufferSize);
    if (r == 0) {
      drop(ep, c);
      return;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      drop(ep, c);
      return;
    }
    c->pending += count_heads(buffer, (size_t)r, &c->matched);
    if (flush(c) < 0) {
      drop(ep, c);
      return;
    }
    // A short read emptied the socket: what comes later raises a new edge,
    // so the read that would only say EAGAIN is saved.
    if (r < kReadBufferSize) break;
  }
}

// Gives each accepted connection to the next loop, registered in its epoll
// set (epoll_ctl may be called from any thread).
static void accept_forever(int listener, const int* loops, int count) {
  for (int next = 0;; next = (next + 1) % count) {
    int fd = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        usleep(1000);  // out of descriptors or memory: let some go first
        continue;
      }
      die("accept4");
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct conn* c = calloc(1, sizeof *c);
    if (c == NULL) {
      close(fd);
      continue;
    }
    c->fd = fd;
    struct epoll_event ev = {.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, .data.ptr = c};
    if (epoll_ctl(loops[next], EPOLL_CTL_ADD, fd, &ev) < 0) {
      close(fd);
      free(c);
    }
  }
}

static void* loop(void* arg) {
  int ep = (int)(intptr_t)arg;
  char* buffer = malloc(kReadBufferSize);
  if (buffer == NULL) die("malloc");
  struct epoll_event events[kEvents];
  for (;;) {
    int n = epoll_wait(ep, events, kEvents, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      die("epoll_wait");
    }
    for (int i = 0; i < n; i++) {
      struct conn* c = events[i].data.ptr;
      if (events[i].events & (EPOLLERR | EPOLLHUP)) {
        drop(ep, c);
      } else if (events[i].events & EPOLLIN) {
        serve(ep, c, buffer);  // flushes too
      } else if (flush(c) < 0) {
        drop(ep, c);
      }
    }
  }
  return NULL;
}

int main(int argc, char** argv) {
  parse_flags("ceiling", argc, argv);
  signal(SIGPIPE, SIG_IGN);

  int threads = thread_count();
  static int loops[CPU_SETSIZE];
  for (int i = 0; i < threads; i++) {
    loops[i] = epoll_create1(EPOLL_CLOEXEC);
    if (loops[i] < 0) die("epoll_create1");
    pthread_t thread;
    if (pthread_create(&thread, NULL, loop, (void*)(intptr_t)loops[i]) != 0) die("pthread_create");
  }
  accept_forever(open_listener(), loops, threads);
  return 0;
}
