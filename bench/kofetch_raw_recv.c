/* The floor for kofetch_vs_curl.sh: one GET over a plain socket, kept alive as curl and kofetch
 * ask, the answer read with recv into one buffer of the given size (with "poll", a poll before
 * each recv) until its Content-Length is complete. Prints the body bytes received.
 * Usage: kofetch_raw_recv HOST PORT PATH BUFFER_BYTES [poll] */
#define _GNU_SOURCE
#include <arpa/inet.h>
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

static ssize_t Receive(int fd, char* buffer, size_t size, int withPoll) {
    if (withPoll) {
        struct pollfd readable = {fd, POLLIN, 0};
        if (poll(&readable, 1, -1) < 0) return -1;
    }
    return recv(fd, buffer, size, 0);
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s HOST PORT PATH BUFFER_BYTES [poll]\n", argv[0]);
        return 2;
    }
    const size_t size = (size_t)atol(argv[4]);
    const int withPoll = argc > 5 && strcmp(argv[5], "poll") == 0;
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
    ssize_t got = Receive(fd, buffer, size, withPoll);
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
    while (total < expected) {
        got = Receive(fd, buffer, size, withPoll);
        if (got <= 0) break;
        total += got;
    }
    printf("%lld\n", total);
    close(fd);
    free(buffer);
    return total == expected ? 0 : 1;
}
