#include "desktop/run.h"

int main(int argc, char** argv) { return corvane::desktop::app_main(argc, argv); }
