#include <cstdio>
int main() { std::puts("tovik 0.1.0"); return 0; }
