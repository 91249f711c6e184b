/* durable FILE: the least a durable deliver can do: read standard input, append it to FILE and
 * flush it to the disk (fdatasync) before exiting. deliver's cost is measured against this. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    char buffer[65536];
    ssize_t size = 0, n;
    while ((n = read(0, buffer + size, sizeof buffer - (size_t)size)) > 0) {
        size += n;
    }
    int fd = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, buffer, (size_t)size) != size || fdatasync(fd) != 0 || close(fd) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
