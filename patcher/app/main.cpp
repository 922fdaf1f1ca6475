// Mendor, the patcher: applies one update to one installed application.
#include "patcher/core/Environment.h"
#include "patcher/core/LoggerUtility.h"

int main(int argc, char* argv[]) {
    ReadCommandLineOptions(argc, argv);
    StartRunLog();
    return 0;
}
