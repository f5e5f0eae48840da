#include "app/run.h"

int main() {
    return glintra::run();
}
