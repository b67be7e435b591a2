#include <cstdio>
int main() { std::puts("quorra: not built yet"); return 1; }
