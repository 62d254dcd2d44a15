// A second launch for the single-instance tests: takes the instance named by its first
// argument and exits 0 after handing over, 3 when it would run as a second full instance, 4
// when it became the first instance, or 5 when the running instance did not answer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/command_line.h"
#include "platform/paths.h"
#include "platform/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  using namespace qv::platform;
  auto instance = make_single_instance(argv[1]);
  auto outcome = instance->acquire(format_handover(current_dir(), own_command_line()), [](Handover) { return true; });
  switch (outcome) {
    case SingleInstance::Outcome::HandedOver: return 0;
    case SingleInstance::Outcome::Alone: return 3;
    case SingleInstance::Outcome::Unanswered: return 5;
    case SingleInstance::Outcome::First: break;
  }
  instance->release();
  return 4;
}
