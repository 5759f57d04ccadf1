// Program entry; the store helper replaces this with the real start-up.
#include <cstdio>
int main() { std::puts("Larkspan"); return 0; }
