#include "main/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    // Before anything is opened, so that no file the run opens takes the
    // place of a closed standard descriptor.
    open_standard_descriptors();
    return run_brevalt(argc, argv);
}
