// A small DOS program for the bring-up tests: prints its argv[0], a tick count, reads keys.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/pc.h"

int main(int argc, char** argv) {
    std::printf("argv0=%s\n", argv[0]);
    if (argc > 1 && std::strcmp(argv[1], "exit7") == 0) std::exit(7);
    if (argc > 1 && std::strcmp(argv[1], "keys") == 0) {
        for (;;) {
            int c = pc::getch();
            std::printf("key %d\n", c);
            if (c == 27) break;
        }
    }
    return 3;
}
