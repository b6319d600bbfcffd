// Process entry of the main program.
#include "app/run.h"

int main() { return app::rireririv_main(); }
