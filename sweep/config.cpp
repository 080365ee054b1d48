// Reading QALSWEEP.CFG: its nine items through channel 1, the completed directory and the two
// mode words.
#include "sweep/config.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "host/channels.h"
#include "host/host_files.h"
#include "runtime/item_reader.h"
#include "runtime/paths.h"
#include "runtime/text.h"
#include "sweep/file_openings.h"

namespace {

constexpr std::uint16_t ConfigSegment = 0x1200;
constexpr Location OpenLocation{ConfigSegment, 0x0001};
constexpr Location AttachLocation{ConfigSegment, 0x0002};
constexpr Location ReadLocation{ConfigSegment, 0x0003};
constexpr Location CloseLocation{ConfigSegment, 0x0004};
// Item n of the file is read at offset ItemOffsetBase + n.
constexpr std::uint16_t ItemOffsetBase = 0x0010;

ItemReader& AtItem(ItemReader& reader, int item) {
  reader.Where = {ConfigSegment, static_cast<std::uint16_t>(ItemOffsetBase + item)};
  return reader;
}

SweepConfig ReadConfigItems(ItemReader& reader) {
  SweepConfig config;
  ReadTextItem(AtItem(reader, 1));
  ReadTextItem(AtItem(reader, 2));
  ReadNumberItem(AtItem(reader, 3));
  // Completing the directory needs less memory than reading it did.
  config.BbsDirectory = RaiseIfMemoryRunsOut(ErrOutOfStringSpace, AtItem(reader, 4).Where,
                                             [&reader] {
                                               return CompletedDirectory(ReadTextItem(reader));
                                             });
  config.MaxSweepLevel = ReadIntegerItem(AtItem(reader, 5));
  config.GraceDays = ReadNumberItem(AtItem(reader, 6));
  config.DeleteMode = ModeWordIsOn(ReadTextItem(AtItem(reader, 7)), "DEL");
  config.LockMode = ModeWordIsOn(ReadTextItem(AtItem(reader, 8)), "LOCK");
  config.LogPath = ReadTextItem(AtItem(reader, 9));
  return config;
}

// The configuration file as the current directory spells it.
std::string ConfigFileHostName() { return FindEntryIgnoringCase(".", ConfigFileName); }

}  // namespace

SweepConfig ReadSweepConfig() {
  // The names of the current directory are texts too.
  std::string name = RaiseIfMemoryRunsOut(ErrOutOfStringSpace, OpenLocation, ConfigFileHostName);
  OpenConfigChannel(name, OpenLocation, AttachLocation);
  ItemReader reader;
  // The reader's block is channel 1's buffer, made with the channel.
  RaiseIfMemoryRunsOut(ErrOutOfMemory, AttachLocation,
                       [&reader] { reader.Buffer.reserve(ItemReadBlockSize); });
  reader.Fill = [](char* into, std::size_t count) {
    return ReadChannelNext(ConfigChannel, into, count, ReadLocation);
  };
  SweepConfig config = ReadConfigItems(reader);
  CloseChannel(ConfigChannel, CloseLocation);
  return config;
}

bool ModeWordIsOn(const Text& word, const char* ownWord) {
  return word == "X" || UpperCaseFormIs(word, "Y") || UpperCaseFormIs(word, "YES") ||
         UpperCaseFormIs(word, ownWord);
}

Text CompletedDirectory(Text directory) {
  if (directory.empty() || directory.back() != '\\') directory.push_back('\\');
  return directory;
}

bool ConfigLinesEndInLineFeedsOnly() {
  // A configuration of nine items is far shorter; the first bytes show how its lines end.
  constexpr std::size_t LookedAt = 64 * 1024;
  std::string bytes;
  if (!ReadHostFileStart(ConfigFileHostName(), LookedAt, bytes)) return false;
  std::string_view data(bytes.data(), std::min(bytes.find(EndOfFileMark), bytes.size()));
  return data.find('\n') != std::string_view::npos && data.find('\r') == std::string_view::npos;
}
