/* The least a hook can do: read its standard input to the end and exit. zib's hook latency is
 * measured against this program's. */
#include <unistd.h>

int main(void) {
    char buffer[4096];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
