/* quillon-interop-nfs SERVER PORT EXPORT: a BBS node on an NFSv4 mount,
 * played with libnfs for the NFS interop test. Reads one command a line
 * from standard input and answers with one line:
 *
 *   open PATH              ok | error TEXT            (read and write)
 *   lock START LENGTH      ok | denied | error TEXT   (a write lock, no wait)
 *   waitlock START LENGTH SECONDS
 *                          ok SECONDS-WAITED | denied | error TEXT
 *   test START LENGTH      free | locked | error TEXT  (LOCKT)
 *   unlock START LENGTH    ok | error TEXT
 *   read START LENGTH      ok HEX | error TEXT
 *   write START HEX        ok COUNT | error TEXT
 *   stat                   ok SIZE | error TEXT        (GETATTR of the open file)
 *   quit
 *
 * libnfs 4.0.0 does not advance the open owner's sequence id after a
 * refused LOCK, so the server answers the next seqid-bearing call with
 * NFS4ERR_BAD_SEQID: after a refusal the mount and the open file are made
 * anew on a fresh context (the old state expires with its lease). */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

/* After sys/time.h: libnfs.h uses struct timeval without including it. */
#include <nfsc/libnfs.h>

enum { kMaxIo = 65536, kCallTimeoutMs = 10000 };

struct Node {
  const char* Server;
  const char* Port;
  const char* Export;
  struct nfs_context* Nfs;
  int Mounted; /* a context whose mount failed is kept only for its error text */
  struct nfsfh* File;
  char Path[1024];
};

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int Answer(const char* text) {
  fputs(text, stdout);
  fputc('\n', stdout);
  fflush(stdout);
  return 0;
}

static int AnswerError(struct Node* n, int rc) {
  const char* why = n->Nfs != NULL ? nfs_get_error(n->Nfs) : NULL;
  printf("error %d %s\n", rc, why != NULL ? why : strerror(-rc));
  fflush(stdout);
  return 0;
}

static void Drop(struct Node* n) {
  /* No CLOSE: after a refused LOCK its seqid would be wrong anyway. */
  if (n->Nfs != NULL) nfs_destroy_context(n->Nfs);
  n->Nfs = NULL;
  n->Mounted = 0;
  n->File = NULL;
}

static int Connect(struct Node* n) {
  char url[512];
  n->Nfs = nfs_init_context();
  if (n->Nfs == NULL) return -ENOMEM;
  snprintf(url, sizeof url, "nfs://%s%s?version=4&nfsport=%s&autoreconnect=0", n->Server, n->Export,
           n->Port);
  struct nfs_url* u = nfs_parse_url_dir(n->Nfs, url);
  if (u == NULL) return -EINVAL;
  nfs_set_timeout(n->Nfs, kCallTimeoutMs);
  const int rc = nfs_mount(n->Nfs, u->server, u->path);
  nfs_destroy_url(u);
  n->Mounted = rc == 0;
  return rc;
}

static int Open(struct Node* n) {
  if (n->Nfs != NULL && !n->Mounted) Drop(n);
  if (n->Nfs == NULL) {
    const int rc = Connect(n);
    if (rc != 0) return rc;
  }
  return nfs_open(n->Nfs, n->Path, O_RDWR, &n->File);
}

static int Lock(struct Node* n, int type, uint64_t start, uint64_t length) {
  struct nfs4_flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_pid = (uint32_t)getpid();
  fl.l_start = start;
  fl.l_len = length;
  return nfs_fcntl(n->Nfs, n->File, NFS4_F_SETLK, &fl);
}

/* libnfs 4.0.0 answers NFS4ERR_DENIED with -ERANGE; the text names it. */
static int Denied(struct Node* n, int rc) {
  const char* why = nfs_get_error(n->Nfs);
  return rc == -EAGAIN || rc == -EACCES || (why != NULL && strstr(why, "NFS4ERR_DENIED") != NULL);
}

/* 0 granted, 1 refused (the node is then reopened), <0 an error. */
static int TryLock(struct Node* n, uint64_t start, uint64_t length) {
  const int rc = Lock(n, F_WRLCK, start, length);
  if (rc == 0) return 0;
  if (!Denied(n, rc)) return rc;
  Drop(n);
  const int again = Open(n);
  return again == 0 ? 1 : again;
}

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static int Command(struct Node* n, char* line) {
  char verb[16] = "";
  unsigned long long start = 0, length = 0;
  double seconds = 0;
  char arg[2 * kMaxIo + 2];
  if (sscanf(line, "%15s", verb) != 1) return Answer("error empty command");
  if (strcmp(verb, "open") == 0) {
    if (sscanf(line, "%*s %1023s", n->Path) != 1) return Answer("error open PATH");
    const int rc = Open(n);
    return rc == 0 ? Answer("ok") : AnswerError(n, rc);
  }
  if (n->File == NULL) return Answer("error no open file");
  if (strcmp(verb, "lock") == 0 || strcmp(verb, "unlock") == 0 || strcmp(verb, "test") == 0 ||
      strcmp(verb, "read") == 0) {
    if (sscanf(line, "%*s %llu %llu", &start, &length) != 2) return Answer("error START LENGTH");
  }
  if (strcmp(verb, "lock") == 0) {
    const int rc = TryLock(n, start, length);
    return rc == 0 ? Answer("ok") : rc == 1 ? Answer("denied") : AnswerError(n, rc);
  }
  if (strcmp(verb, "waitlock") == 0) {
    if (sscanf(line, "%*s %llu %llu %lf", &start, &length, &seconds) != 3) {
      return Answer("error START LENGTH SECONDS");
    }
    /* NFSv4.0 has no blocking lock a server must call back on: the client
     * polls, as the Linux client does for F_SETLKW. */
    const double t0 = Now();
    for (;;) {
      const int rc = TryLock(n, start, length);
      if (rc == 0) {
        printf("ok %.3f\n", Now() - t0);
        fflush(stdout);
        return 0;
      }
      if (rc < 0) return AnswerError(n, rc);
      if (Now() - t0 > seconds) return Answer("denied");
      usleep(50 * 1000);
    }
  }
  if (strcmp(verb, "unlock") == 0) {
    const int rc = Lock(n, F_UNLCK, start, length);
    if (rc != 0) return AnswerError(n, rc);
    /* libnfs 4.0.0 sends the next LOCK with the released lock's stale
     * stateid (NFS4ERR_OLD_STATEID): the next lock starts afresh too. */
    nfs_close(n->Nfs, n->File);
    Drop(n);
    const int again = Open(n);
    return again == 0 ? Answer("ok") : AnswerError(n, again);
  }
  if (strcmp(verb, "test") == 0) {
    uint64_t at = 0;
    int rc = nfs_lseek(n->Nfs, n->File, (int64_t)start, SEEK_SET, &at);
    if (rc == 0) rc = nfs_lockf(n->Nfs, n->File, NFS4_F_TEST, length);
    if (rc == 0) return Answer("free");
    return Denied(n, rc) ? Answer("locked") : AnswerError(n, rc);
  }
  if (strcmp(verb, "read") == 0) {
    static unsigned char buf[kMaxIo];
    if (length > kMaxIo) return Answer("error at most 65536 bytes");
    const int rc = nfs_pread(n->Nfs, n->File, start, length, buf);
    if (rc < 0) return AnswerError(n, rc);
    fputs("ok ", stdout);
    for (int i = 0; i < rc; ++i) printf("%02x", buf[i]);
    return Answer("");
  }
  if (strcmp(verb, "write") == 0) {
    static unsigned char buf[kMaxIo];
    if (sscanf(line, "%*s %llu %131073s", &start, arg) != 2) return Answer("error START HEX");
    const size_t digits = strlen(arg);
    if (digits % 2 != 0 || digits / 2 > kMaxIo) return Answer("error bad HEX");
    for (size_t i = 0; i < digits / 2; ++i) {
      const int hi = HexValue(arg[2 * i]), lo = HexValue(arg[2 * i + 1]);
      if (hi < 0 || lo < 0) return Answer("error bad HEX");
      buf[i] = (unsigned char)(hi * 16 + lo);
    }
    const int rc = nfs_pwrite(n->Nfs, n->File, start, digits / 2, buf);
    if (rc < 0) return AnswerError(n, rc);
    printf("ok %d\n", rc);
    fflush(stdout);
    return 0;
  }
  if (strcmp(verb, "stat") == 0) {
    struct nfs_stat_64 st;
    const int rc = nfs_fstat64(n->Nfs, n->File, &st);
    if (rc != 0) return AnswerError(n, rc);
    printf("ok %llu\n", (unsigned long long)st.nfs_size);
    fflush(stdout);
    return 0;
  }
  return Answer("error unknown command");
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fputs("usage: quillon-interop-nfs SERVER PORT EXPORT\n", stderr);
    return 64;
  }
  struct Node n = {argv[1], argv[2], argv[3], NULL, 0, NULL, ""};
  static char line[2 * kMaxIo + 64];
  while (fgets(line, sizeof line, stdin) != NULL) {
    line[strcspn(line, "\r\n")] = '\0';
    if (strncmp(line, "quit", 4) == 0) break;
    Command(&n, line);
  }
  if (n.File != NULL) nfs_close(n.Nfs, n.File);
  Drop(&n);
  return 0;
}
