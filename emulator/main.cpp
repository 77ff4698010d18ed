// trovel-emulator entry point; the program itself lives in the core library (runMain).
#include "emulator/emulator.h"

int main(int argc, char** argv) {
    return trovel::emulator::runMain(argc, argv);
}
