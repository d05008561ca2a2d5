// The source from which the precompiled headers are built; see ZANDREL_PRECOMPILE in Targets.cmake.
int main() { return 0; }
