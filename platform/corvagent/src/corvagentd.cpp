#include <cstdio>
int main() { std::puts("corvagentd: not built yet"); return 1; }
