#include "app/run.h"

int main() {
    glintra::run();
    return 0;
}
