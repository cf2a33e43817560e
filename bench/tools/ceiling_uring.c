// The ceiling of tools/ceiling.c on io_uring instead of epoll: the same
// answer to every request head, the same flags, one serving thread per CPU
// of the affinity mask, connections dealt out in turn. What changes is how
// the kernel is asked:
//   - one multishot accept on the listener, in the main thread's ring, which
//     hands each new connection to the next thread's ring (a ring message:
//     no syscall of the serving thread, no lock);
//   - one multishot receive per connection, into buffers the thread provides
//     to the kernel in a ring and takes back as soon as it has counted the
//     heads in them (one small set per thread, not a buffer per connection);
//   - the answers a connection is owed leave in one send (gathered when they
//     are several), and the sends of every connection a batch of completions
//     made ready go to the kernel in the same call that waits for the next
//     batch: one io_uring_enter per turn of the loop, whatever the number of
//     connections served in it.
// Requests with bodies are not understood: the benchmark sends none.
//
//   ceiling_uring -h HOST -p PORT ANSWER_FILE
//   ceiling_uring -c     checks that this kernel lets a process use every
//                        io_uring feature above; says what it refuses
//                        and exits 1 if any (0 when all work)
#define _GNU_SOURCE
#include <errno.h>
#include <liburing.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <stdbool.h>
#include <sys/mman.h>
#include <sys/uio.h>

#include "ceiling_common.h"

enum {
  kSubmissionEntries = 1024,
  kCompletionEntries = 8192,
  kBuffers = 512,  // provided receive buffers per thread; a power of two
  kBufferSize = 1024,
  kBufferGroup = 0,
  kBatch = 512,  // answers gathered into one send at most
};

// What a completion is for: a connection's address with the operation in
// its two low bits, or one of these values, below any address.
enum { kOpReceive = 0, kOpSend = 1, kOpMask = 3 };
static const uint64_t kNewConnection = 4;  // a ring message: res is the descriptor
static const uint64_t kIgnored = 8;        // a cancellation's own completion

// States of a connection, as bits.
enum {
  kReceiving = 1,  // its multishot receive is armed
  kSending = 2,    // a send is in flight
  kQueued = 4,     // on the thread's list of connections to look at
  kRearm = 8,      // its receive ended without ending the connection
  kGone = 16,      // the peer closed or a send failed: freed once idle
  kCancelled = 32,
};

// An idle connection holds only this: where it stands in a head, the
// answers it is owed (the first of them `sent` bytes in), and its state.
struct conn {
  int fd;
  uint8_t matched;  // bytes of "\r\n\r\n" the bytes received so far end with
  uint8_t state;
  uint32_t pending;
  size_t sent;
  struct conn* next;    // on the thread's list
  struct gather* gather;  // the iovec of the send in flight, when gathered
};

// A gathered send, kept until its completion.
struct gather {
  struct msghdr msg;
  struct iovec iov[];
};

struct loop {
  struct io_uring ring;
  struct io_uring_buf_ring* buffers;
  char* memory;           // kBuffers buffers of kBufferSize
  unsigned returned;      // buffers given back since the last advance
  struct conn* queue;     // connections to look at after this batch
  pthread_barrier_t* ready;
};

static int setup_ring(struct io_uring* ring, unsigned entries) {
  // The newest way first: completions posted only when this thread asks for
  // them, as it does in the one call per turn. Older kernels refuse the
  // flags; then the next set.
  static const unsigned kFlags[] = {
      IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_SUBMIT_ALL,
      IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SUBMIT_ALL,
      0,
  };
  int r = -EINVAL;
  for (size_t i = 0; i < sizeof kFlags / sizeof kFlags[0] && r == -EINVAL; i++) {
    struct io_uring_params p;
    memset(&p, 0, sizeof p);
    p.flags = kFlags[i] | IORING_SETUP_CQSIZE;
    p.cq_entries = kCompletionEntries;
    r = io_uring_queue_init_params(entries, ring, &p);
  }
  return r;
}

// Gives the kernel the thread's receive buffers; returns 0 or -errno.
static int provide_buffers(struct loop* l) {
  size_t ring_bytes = kBuffers * sizeof(struct io_uring_buf);
  void* mem = mmap(NULL, ring_bytes, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
  if (mem == MAP_FAILED) return -errno;
  l->buffers = mem;
  io_uring_buf_ring_init(l->buffers);
  struct io_uring_buf_reg reg;
  memset(&reg, 0, sizeof reg);
  reg.ring_addr = (uintptr_t)mem;
  reg.ring_entries = kBuffers;
  reg.bgid = kBufferGroup;
  int r = io_uring_register_buf_ring(&l->ring, &reg, 0);
  if (r < 0) return r;
  l->memory = malloc((size_t)kBuffers * kBufferSize);
  if (l->memory == NULL) return -ENOMEM;
  for (unsigned i = 0; i < kBuffers; i++) {
    io_uring_buf_ring_add(l->buffers, l->memory + (size_t)i * kBufferSize, kBufferSize, (unsigned short)i,
                          io_uring_buf_ring_mask(kBuffers), (int)i);
  }
  io_uring_buf_ring_advance(l->buffers, kBuffers);
  return 0;
}

static void give_back(struct loop* l, unsigned id) {
  io_uring_buf_ring_add(l->buffers, l->memory + (size_t)id * kBufferSize, kBufferSize, (unsigned short)id,
                        io_uring_buf_ring_mask(kBuffers), (int)l->returned);
  l->returned++;
}

// A free submission entry, submitting what is queued when the ring is full.
static struct io_uring_sqe* entry(struct io_uring* ring) {
  struct io_uring_sqe* sqe;
  while ((sqe = io_uring_get_sqe(ring)) == NULL) io_uring_submit(ring);
  return sqe;
}

static void arm_receive(struct io_uring* ring, struct conn* c) {
  struct io_uring_sqe* sqe = entry(ring);
  io_uring_prep_recv_multishot(sqe, c->fd, NULL, 0, 0);
  sqe->flags |= IOSQE_BUFFER_SELECT;
  sqe->buf_group = kBufferGroup;
  io_uring_sqe_set_data64(sqe, (uint64_t)(uintptr_t)c | kOpReceive);
  c->state = (uint8_t)((c->state | kReceiving) & ~kRearm);
}

// Sends every answer the connection is owed, up to kBatch, in one
// operation. MSG_WAITALL has the kernel finish a send the socket could
// only take in part before it completes (where it knows how).
static void send_owed(struct io_uring* ring, struct conn* c) {
  struct io_uring_sqe* sqe = entry(ring);
  uint32_t n = c->pending < kBatch ? c->pending : kBatch;
  if (n == 1) {
    io_uring_prep_send(sqe, c->fd, answer + c->sent, answer_len - c->sent, MSG_WAITALL);
  } else {
    struct gather* g = malloc(sizeof *g + n * sizeof(struct iovec));
    if (g == NULL) die("malloc");
    memset(&g->msg, 0, sizeof g->msg);
    g->iov[0].iov_base = (char*)answer + c->sent;
    g->iov[0].iov_len = answer_len - c->sent;
    for (uint32_t i = 1; i < n; i++) {
      g->iov[i].iov_base = (char*)answer;
      g->iov[i].iov_len = answer_len;
    }
    g->msg.msg_iov = g->iov;
    g->msg.msg_iovlen = n;
    c->gather = g;
    io_uring_prep_sendmsg(sqe, c->fd, &g->msg, MSG_WAITALL);
  }
  io_uring_sqe_set_data64(sqe, (uint64_t)(uintptr_t)c | kOpSend);
  c->state |= kSending;
}

static void enqueue(struct loop* l, struct conn* c) {
  if (c->state & kQueued) return;
  c->state |= kQueued;
  c->next = l->queue;
  l->queue = c;
}

static void received(struct loop* l, struct conn* c, int res, unsigned flags) {
  bool more = (flags & IORING_CQE_F_MORE) != 0;
  if (!more) c->state &= (uint8_t)~kReceiving;
  if (res > 0) {
    unsigned id = flags >> IORING_CQE_BUFFER_SHIFT;
    c->pending += count_heads(l->memory + (size_t)id * kBufferSize, (size_t)res, &c->matched);
    give_back(l, id);
    // The kernel may end a multishot receive that has more to give (its
    // completion queue was full): arm it again.
    if (!more) c->state |= kRearm;
  } else if (res == -ENOBUFS) {
    c->state |= kRearm;  // every buffer was out; they are back after this batch
  } else {
    c->state |= kGone;  // 0: the peer closed; or an error, a cancellation
  }
  enqueue(l, c);
}

static void sent(struct loop* l, struct conn* c, int res) {
  c->state &= (uint8_t)~kSending;
  free(c->gather);
  c->gather = NULL;
  if (res <= 0) {
    c->state |= kGone;
  } else {
    size_t done = c->sent + (size_t)res;
    c->pending -= (uint32_t)(done / answer_len);
    c->sent = done % answer_len;
  }
  if (c->pending > 0 || (c->state & kGone)) enqueue(l, c);
}

// After a batch of completions: every connection they touched gets its
// receive armed again, its answers sent, or, once gone and idle, closed.
static void look_at_queue(struct loop* l) {
  while (l->queue != NULL) {
    struct conn* c = l->queue;
    l->queue = c->next;
    c->state &= (uint8_t)~kQueued;
    if (c->state & kGone) {
      if ((c->state & kReceiving) && !(c->state & kCancelled)) {
        // A failed send ends the connection; its receive completes with
        // -ECANCELED and brings it back here.
        struct io_uring_sqe* sqe = entry(&l->ring);
        io_uring_prep_cancel64(sqe, (uint64_t)(uintptr_t)c | kOpReceive, 0);
        io_uring_sqe_set_data64(sqe, kIgnored);
        c->state |= kCancelled;
      }
      if (!(c->state & (kReceiving | kSending))) {
        close(c->fd);
        free(c);
      }
      continue;
    }
    if (c->state & kRearm) arm_receive(&l->ring, c);
    if (c->pending > 0 && !(c->state & kSending)) send_owed(&l->ring, c);
  }
}

static void adopt(struct loop* l, int fd) {
  struct conn* c = calloc(1, sizeof *c);
  if (c == NULL) {
    close(fd);
    return;
  }
  c->fd = fd;
  arm_receive(&l->ring, c);
}

static void* serve(void* arg) {
  struct loop* l = arg;
  // The ring is made by the thread that submits to it: a single-issuer ring
  // belongs to the thread that made it.
  int r = setup_ring(&l->ring, kSubmissionEntries);
  if (r < 0) {
    fprintf(stderr, "ceiling_uring: io_uring_setup: %s\n", strerror(-r));
    exit(1);
  }
  r = provide_buffers(l);
  if (r < 0) {
    fprintf(stderr, "ceiling_uring: providing buffers: %s\n", strerror(-r));
    exit(1);
  }
  pthread_barrier_wait(l->ready);
  for (;;) {
    r = io_uring_submit_and_wait(&l->ring, 1);
    if (r < 0 && r != -EINTR && r != -EAGAIN && r != -EBUSY) {
      fprintf(stderr, "ceiling_uring: io_uring_enter: %s\n", strerror(-r));
      exit(1);
    }
    unsigned head, seen = 0;
    struct io_uring_cqe* cqe;
    io_uring_for_each_cqe(&l->ring, head, cqe) {
      seen++;
      uint64_t data = cqe->user_data;
      if (data == kNewConnection) {
        adopt(l, cqe->res);
      } else if (data == kIgnored) {
        continue;
      } else {
        struct conn* c = (struct conn*)(uintptr_t)(data & ~(uint64_t)kOpMask);
        if ((data & kOpMask) == kOpReceive) {
          received(l, c, cqe->res, cqe->flags);
        } else {
          sent(l, c, cqe->res);
        }
      }
    }
    io_uring_cq_advance(&l->ring, seen);
    // The buffers go back before any receive is armed again.
    if (l->returned > 0) {
      io_uring_buf_ring_advance(l->buffers, (int)l->returned);
      l->returned = 0;
    }
    look_at_queue(l);
  }
  return NULL;
}

static void arm_accept(struct io_uring* ring, int listener) {
  struct io_uring_sqe* sqe = entry(ring);
  io_uring_prep_multishot_accept(sqe, listener, NULL, NULL, SOCK_CLOEXEC);
  io_uring_sqe_set_data64(sqe, UINT64_MAX);
}

// Gives each accepted connection to the next thread, as a message to its
// ring; a message that could not be posted closes the connection.
static void accept_forever(int listener, struct loop* loops, int count) {
  struct io_uring ring;
  int r = setup_ring(&ring, 256);
  if (r < 0) {
    fprintf(stderr, "ceiling_uring: io_uring_setup: %s\n", strerror(-r));
    exit(1);
  }
  arm_accept(&ring, listener);
  int next = 0;
  for (;;) {
    r = io_uring_submit_and_wait(&ring, 1);
    if (r < 0 && r != -EINTR && r != -EAGAIN && r != -EBUSY) {
      fprintf(stderr, "ceiling_uring: io_uring_enter: %s\n", strerror(-r));
      exit(1);
    }
    unsigned head, seen = 0;
    struct io_uring_cqe* cqe;
    bool rearm = false;
    io_uring_for_each_cqe(&ring, head, cqe) {
      seen++;
      if (cqe->user_data != UINT64_MAX) {
        close((int)cqe->user_data);  // the message failed
        continue;
      }
      if (!(cqe->flags & IORING_CQE_F_MORE)) rearm = true;
      int fd = cqe->res;
      if (fd < 0) {
        if (fd == -EMFILE || fd == -ENFILE || fd == -ENOBUFS || fd == -ENOMEM) {
          usleep(1000);  // out of descriptors or memory: let some go first
        } else if (fd != -EINTR && fd != -ECONNABORTED) {
          fprintf(stderr, "ceiling_uring: accept: %s\n", strerror(-fd));
          exit(1);
        }
        continue;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      struct io_uring_sqe* sqe = entry(&ring);
      io_uring_prep_msg_ring(sqe, loops[next].ring.ring_fd, (unsigned)fd, kNewConnection, 0);
      io_uring_sqe_set_data64(sqe, (uint64_t)fd);
      sqe->flags |= IOSQE_CQE_SKIP_SUCCESS;
      next = (next + 1) % count;
    }
    io_uring_cq_advance(&ring, seen);
    if (rearm) arm_accept(&ring, listener);
  }
}

// ---------------------------------------------------------------- -c
// Waits for one completion, at most a second; returns its result through
// *res and *flags, or -ETIME.
static int one_completion(struct io_uring* ring, uint64_t* data, int* res, unsigned* flags) {
  struct __kernel_timespec ts = {.tv_sec = 1, .tv_nsec = 0};
  struct io_uring_cqe* cqe;
  int r = io_uring_wait_cqe_timeout(ring, &cqe, &ts);
  if (r < 0) return r;
  *data = cqe->user_data;
  *res = cqe->res;
  *flags = cqe->flags;
  io_uring_cqe_seen(ring, cqe);
  return 0;
}

static int refused(const char* what, int err) {
  printf("io_uring: %s refused: %s\n", what, strerror(err));
  return 1;
}

// Runs every feature the server uses once, on a loopback connection of its
// own: the ring set-up, provided buffers, multishot accept, a ring message,
// multishot receive into a provided buffer.
static int check(void) {
  struct loop l;
  memset(&l, 0, sizeof l);
  int r = setup_ring(&l.ring, 64);
  if (r < 0) return refused("io_uring_setup", -r);
  r = provide_buffers(&l);
  if (r < 0) return refused("a ring of provided buffers", -r);

  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int listener = open_listener();
  socklen_t len = sizeof address;
  if (getsockname(listener, (struct sockaddr*)&address, &len) < 0) die("getsockname");
  arm_accept(&l.ring, listener);
  io_uring_submit(&l.ring);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0 || connect(client, (struct sockaddr*)&address, sizeof address) < 0) die("connect");

  uint64_t data;
  int res;
  unsigned flags;
  r = one_completion(&l.ring, &data, &res, &flags);
  if (r < 0) return refused("multishot accept", -r);
  if (res < 0) return refused("multishot accept", -res);
  int accepted = res;

  struct io_uring_sqe* sqe = entry(&l.ring);
  io_uring_prep_msg_ring(sqe, l.ring.ring_fd, (unsigned)accepted, kNewConnection, 0);
  io_uring_sqe_set_data64(sqe, kIgnored);
  io_uring_submit(&l.ring);
  bool messaged = false;
  for (int i = 0; i < 2; i++) {  // the message and the sender's own completion
    r = one_completion(&l.ring, &data, &res, &flags);
    if (r < 0) return refused("a ring message", -r);
    if (res < 0) return refused("a ring message", -res);
    if (data == kNewConnection && res == accepted) messaged = true;
  }
  if (!messaged) return refused("a ring message", EPROTO);

  struct conn c;
  memset(&c, 0, sizeof c);
  c.fd = accepted;
  arm_receive(&l.ring, &c);
  io_uring_submit(&l.ring);
  if (write(client, "x", 1) != 1) die("write");
  r = one_completion(&l.ring, &data, &res, &flags);
  if (r < 0) return refused("multishot receive", -r);
  if (res < 0) return refused("multishot receive", -res);
  if (res != 1 || !(flags & IORING_CQE_F_BUFFER) || !(flags & IORING_CQE_F_MORE)) {
    return refused("multishot receive into a provided buffer", EPROTO);
  }
  printf("io_uring: ok\n");
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "-c") == 0) return check();
  parse_flags("ceiling_uring", argc, argv);
  signal(SIGPIPE, SIG_IGN);

  int threads = thread_count();
  static struct loop loops[CPU_SETSIZE];
  pthread_barrier_t ready;
  pthread_barrier_init(&ready, NULL, (unsigned)threads + 1);
  for (int i = 0; i < threads; i++) {
    loops[i].ready = &ready;
    pthread_t thread;
    if (pthread_create(&thread, NULL, serve, &loops[i]) != 0) die("pthread_create");
  }
  int listener = open_listener();
  pthread_barrier_wait(&ready);  // every ring is there to be messaged
  accept_forever(listener, loops, threads);
  return 0;
}
