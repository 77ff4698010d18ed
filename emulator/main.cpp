// trovel-emulator entry point (the server comes with its own sources in this folder).
#include <cstdio>

int main() {
    std::fputs("trovel-emulator: not built yet\n", stderr);
    return 1;
}
