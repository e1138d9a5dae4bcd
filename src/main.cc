// Entry of the ostravel adapter.
#include "sys/os.h"

int main(int argc, char** argv) {
  ostravel::sys::SetArgs(argc, argv);
  return 0;
}
