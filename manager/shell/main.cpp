#include <cstdio>
int main() { std::puts("brantle: not built yet"); return 1; }
