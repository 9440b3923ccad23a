/* The floor for kofetch_vs_curl.sh: one GET over a plain socket, kept alive as curl and kofetch
 * ask, the answer read with recv into one buffer of the given size (with "poll", a poll before
 * each recv) until its Content-Length is complete, and prints the body bytes received. With
 * "nonblocking" it reads the way kofetch does: recv with MSG_DONTWAIT, a poll only when that
 * finds nothing, and each piece of the body written to standard output (then it prints nothing;
 * the exit code says whether the whole body came).
 * Usage: kofetch_raw_recv HOST PORT PATH BUFFER_BYTES [poll|nonblocking] */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int Connect(const char* host, int port) {
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1) return -1;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return -1;
    return fd;
}

enum Pattern { Blocking, PollFirst, Nonblocking };

static int AwaitReadable(int fd) {
    struct pollfd readable = {fd, POLLIN, 0};
    return poll(&readable, 1, -1) < 0 ? -1 : 0;
}

static ssize_t Receive(int fd, char* buffer, size_t size, enum Pattern pattern) {
    if (pattern == PollFirst && AwaitReadable(fd) != 0) return -1;
    if (pattern != Nonblocking) return recv(fd, buffer, size, 0);
    for (;;) {
        ssize_t got = recv(fd, buffer, size, MSG_DONTWAIT);
        if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return got;
        if (AwaitReadable(fd) != 0) return -1;
    }
}

static int WriteAll(const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t written = write(1, bytes, count);
        if (written <= 0) return -1;
        bytes += written;
        count -= (size_t)written;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s HOST PORT PATH BUFFER_BYTES [poll|nonblocking]\n", argv[0]);
        return 2;
    }
    const size_t size = (size_t)atol(argv[4]);
    const char* mode = argc > 5 ? argv[5] : "";
    const enum Pattern pattern = strcmp(mode, "poll") == 0          ? PollFirst
                                 : strcmp(mode, "nonblocking") == 0 ? Nonblocking
                                                                    : Blocking;
    /* glibc would map a buffer this large on pages of its own, and the kernel's copy into those
     * measured three to four times slower here than into the heap, where the clients' buffers
     * live; so it comes from the heap. */
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    char* buffer = malloc(size + 1);
    int fd = Connect(argv[1], atoi(argv[2]));
    if (fd < 0 || buffer == NULL || size < 1024) {
        perror("connect");
        return 1;
    }
    char request[1024];
    int length = snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: %s:%s\r\n\r\n",
                          argv[3], argv[1], argv[2]);
    if (send(fd, request, (size_t)length, 0) != length) return 1;
    /* The head arrives whole in the first receive from a local server. */
    ssize_t got = Receive(fd, buffer, size, pattern);
    if (got <= 0) return 1;
    buffer[got] = '\0';
    char* headEnd = strstr(buffer, "\r\n\r\n");
    char* lengthField = strcasestr(buffer, "\r\nContent-Length:");
    if (headEnd == NULL || lengthField == NULL) {
        fprintf(stderr, "no Content-Length in the first receive\n");
        return 1;
    }
    const long long expected = atoll(lengthField + 17);
    long long total = got - (headEnd + 4 - buffer);
    const int writes = pattern == Nonblocking;
    if (writes && total > 0 && WriteAll(headEnd + 4, (size_t)total) != 0) return 1;
    while (total < expected) {
        got = Receive(fd, buffer, size, pattern);
        if (got <= 0) break;
        if (writes && WriteAll(buffer, (size_t)got) != 0) return 1;
        total += got;
    }
    if (!writes) printf("%lld\n", total);
    close(fd);
    free(buffer);
    return total == expected ? 0 : 1;
}
