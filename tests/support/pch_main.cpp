// The program that makes the test programs' precompiled header (tests/CMakeLists.txt); it only has
// to compile with their flags, and is never run.
int main() { return 0; }
