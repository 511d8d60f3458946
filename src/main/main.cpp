#include <cstdio>

int main() {
  std::puts("lumafen 0.1.0");
  return 0;
}
