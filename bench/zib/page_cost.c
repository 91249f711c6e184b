/* What it costs this machine to touch a page of memory for the first time, in microseconds: the
 * median over rounds of mapping 256 fresh pages and writing one byte to each. A short-lived
 * program pays this for every page of code and data it uses, so on a machine where it is high (a
 * virtual machine with expensive page faults) a program's start costs about its footprint times
 * this figure, whatever it computes. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

enum { kPages = 256, kRounds = 21 };

static double now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(void) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    double per_page[kRounds];
    for (int round = 0; round < kRounds; ++round) {
        const double start = now_us();
        volatile char* memory =
            mmap(NULL, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            perror("page_cost: mmap");
            return 1;
        }
        for (size_t i = 0; i < kPages; ++i) {
            memory[i * page] = 1;
        }
        per_page[round] = (now_us() - start) / kPages;
        munmap((void*)memory, kPages * page);
    }
    qsort(per_page, kRounds, sizeof per_page[0], by_value);
    printf("%.2f\n", per_page[kRounds / 2]);
    return 0;
}
