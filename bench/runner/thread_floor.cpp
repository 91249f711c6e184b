// The least any thread-per-test runner can cost: create and join a thread with a 2 MiB stack,
// N times (argv[1], default 10000), one after the other.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void* nothing(void*) {
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
    for (int i = 0; i < count; ++i) {
        pthread_t thread;
        if (const int error = pthread_create(&thread, &attr, nothing, nullptr); error != 0) {
            std::fprintf(stderr, "pthread_create: %s\n", std::strerror(error));
            return 1;
        }
        pthread_join(thread, nullptr);
    }
    pthread_attr_destroy(&attr);
    return 0;
}
