// Velmar: the application the user opens to start an update.
#include "launcher/UpdateEngine.h"

int main(int argc, char* argv[]) {
    UpdateEngine engine;
    return engine.update(argc, argv);
}
