// Stand-in until the configuration reader lands.
#include "sweep/config.h"

ItemReader ItemReaderOver(Text bytes) {
  ItemReader reader;
  reader.Buffer = std::move(bytes);
  return reader;
}
Text ReadTextItem(ItemReader&) { return {}; }
float ReadNumberItem(ItemReader&) { return 0; }
std::int16_t ReadIntegerItem(ItemReader&) { return 0; }
double ScanNumber(const Text&, Location) { return 0; }
SweepConfig ReadSweepConfig() { RaiseError(ErrFileNotFound, Location{0x1200, 0x0001}); }
void NormaliseModes(SweepConfig&) {}
