/* pair RUNS A B: times two commands side by side, A then B in every round, so that whatever the
 * machine does meanwhile weighs on both alike, and prints the median of the per-round ratios
 * A/B with the median times:
 *
 *   <median ratio> <median A in microseconds> <median B in microseconds>
 *
 * A command is one argument of words separated by spaces (no quoting):
 *   [<INPUT] [prepare=WORDS...|] PROGRAM ARGUMENTS...
 * "<FILE" gives the standard input (else /dev/null); "prepare=" runs the words up to a lone "|"
 * before each timed run, untimed (to lay out the state the run needs). Output goes to
 * /dev/null; a run that fails ends the benchmark. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

struct command {
    char* input;
    char* prepare[32];
    char* run[32];
};

static void parse(char* text, struct command* command) {
    char* words[64];
    int count = 0;
    for (char* word = strtok(text, " "); word != NULL && count < 63; word = strtok(NULL, " ")) {
        words[count++] = word;
    }
    int i = 0;
    command->input = "/dev/null";
    if (i < count && words[i][0] == '<') {
        command->input = words[i++] + 1;
    }
    int n = 0;
    if (i < count && strncmp(words[i], "prepare=", 8) == 0) {
        command->prepare[n++] = words[i++] + 8;
        while (i < count && strcmp(words[i], "|") != 0 && n < 31) {
            command->prepare[n++] = words[i++];
        }
        ++i;
    }
    command->prepare[n] = NULL;
    n = 0;
    while (i < count && n < 31) {
        command->run[n++] = words[i++];
    }
    command->run[n] = NULL;
    if (n == 0) {
        fprintf(stderr, "pair: a command needs a program\n");
        exit(2);
    }
}

static void run(char** argv, const char* input) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, NULL, argv, environ) != 0) {
        perror(argv[0]);
        exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "pair: %s failed\n", argv[0]);
        exit(1);
    }
}

static double timed(const struct command* command) {
    if (command->prepare[0] != NULL) {
        run((char**)command->prepare, "/dev/null");
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    run((char**)command->run, command->input);
    clock_gettime(CLOCK_MONOTONIC, &end);
    return (end.tv_sec - start.tv_sec) * 1e6 + (end.tv_nsec - start.tv_nsec) / 1e3;
}

static int compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double median(double* values, int count) {
    qsort(values, (size_t)count, sizeof *values, compare);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: pair RUNS COMMAND_A COMMAND_B\n");
        return 2;
    }
    const int runs = atoi(argv[1]);
    struct command a, b;
    parse(argv[2], &a);
    parse(argv[3], &b);
    double* ratios = calloc((size_t)runs, sizeof(double));
    double* times_a = calloc((size_t)runs, sizeof(double));
    double* times_b = calloc((size_t)runs, sizeof(double));
    for (int warmup = 0; warmup < 5; ++warmup) {
        timed(&a);
        timed(&b);
    }
    for (int i = 0; i < runs; ++i) {
        /* Alternate which goes first, so neither always follows the other's cache effects. */
        if (i % 2) {
            times_b[i] = timed(&b);
            times_a[i] = timed(&a);
        } else {
            times_a[i] = timed(&a);
            times_b[i] = timed(&b);
        }
        ratios[i] = times_a[i] / times_b[i];
    }
    printf("%.3f %.1f %.1f\n", median(ratios, runs), median(times_a, runs), median(times_b, runs));
    return 0;
}
