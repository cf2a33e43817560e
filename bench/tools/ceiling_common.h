// What the two ceilings share: the flags, the answer read once from a file,
// the listener, the count of threads (one per CPU of the affinity mask), and
// the one thing either looks at in a request: where its head ends. Each
// ceiling includes this once; everything is static.
//
//   NAME -h HOST -p PORT ANSWER_FILE
#ifndef TALLYCARD_BENCH_CEILING_COMMON_H
#define TALLYCARD_BENCH_CEILING_COMMON_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* answer;
static size_t answer_len;
static struct sockaddr_in address;

static void die(const char* what) {
  perror(what);
  exit(1);
}

// Counts the heads that end in `p`, carrying a partial "\r\n\r\n" over
// from one read to the next in `matched`.
static unsigned count_heads(const char* p, size_t n, uint8_t* matched) {
  static const char kEnd[] = "\r\n\r\n";
  const char* end = p + n;
  unsigned heads = 0;
  uint8_t m = *matched;
  while (p < end) {
    if (m == 0) {
      p = memchr(p, '\r', (size_t)(end - p));
      if (p == NULL) break;
      m = 1;
      p++;
      continue;
    }
    char c = *p++;
    if (c == kEnd[m]) {
      if (++m == 4) {
        heads++;
        m = 0;
      }
    } else {
      m = c == '\r';
    }
  }
  *matched = m;
  return heads;
}

static void read_answer(const char* name, const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die(path);
  struct stat st;
  if (fstat(fd, &st) < 0) die("fstat");
  if (st.st_size == 0) {
    fprintf(stderr, "%s: %s is empty\n", name, path);
    exit(1);
  }
  char* bytes = malloc((size_t)st.st_size);
  if (bytes == NULL) die("malloc");
  size_t got = 0;
  while (got < (size_t)st.st_size) {
    ssize_t r = read(fd, bytes + got, (size_t)st.st_size - got);
    if (r <= 0) die("read");
    got += (size_t)r;
  }
  close(fd);
  answer = bytes;
  answer_len = got;
}

// Reads the flags (tallycard's, so that the start-up probe starts every
// server alike) and the answer; exits with 2 on a usage error.
static void parse_flags(const char* name, int argc, char** argv) {
  const char* host = "127.0.0.1";
  int port = 8080;
  int opt;
  while ((opt = getopt(argc, argv, "h:p:")) != -1) {
    switch (opt) {
      case 'h': host = optarg; break;
      case 'p': port = atoi(optarg); break;
      default: fprintf(stderr, "usage: %s -h HOST -p PORT ANSWER_FILE\n", name); exit(2);
    }
  }
  if (optind + 1 != argc) {
    fprintf(stderr, "usage: %s -h HOST -p PORT ANSWER_FILE\n", name);
    exit(2);
  }
  read_answer(name, argv[optind]);
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)port);
  if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
    fprintf(stderr, "%s: %s is not an IPv4 address\n", name, host);
    exit(2);
  }
}

static int open_listener(void) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, (struct sockaddr*)&address, sizeof address) < 0) die("bind");
  if (listen(fd, 4096) < 0) die("listen");
  return fd;
}

// One serving thread per CPU this process may run on.
static int thread_count(void) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return 1;
}

#endif
