// Reading QALSWEEP.CFG: its nine items through channel 1, the completed directory and the two
// mode words.
#include "sweep/config.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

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
constexpr Location OwnerLocation{ConfigSegment, 0x0005};
// Item n of the file is read at offset ItemOffsetBase + n.
constexpr std::uint16_t ItemOffsetBase = 0x0010;

ItemReader& AtItem(ItemReader& reader, int item) {
  reader.Where = {ConfigSegment, static_cast<std::uint16_t>(ItemOffsetBase + item)};
  return reader;
}

// The place of the item just read, when places are asked for.
template <typename Value>
Value Placed(ItemReader& reader, int item, ConfigItemPlaces* places, Value value) {
  if (places != nullptr) {
    ConfigItemPlace& place = (*places)[static_cast<std::size_t>(item - 1)];
    place.Start = reader.ItemStart;
    place.End = reader.Taken;
    place.Number = !std::is_same_v<Value, std::string>;
    if constexpr (std::is_same_v<Value, std::string>) place.Value = value;
  }
  return value;
}

SweepConfig ReadConfigItems(ItemReader& reader, ConfigItemPlaces* places = nullptr) {
  SweepConfig config;
  Placed(reader, 1, places, ReadTextItem(AtItem(reader, 1)));
  Placed(reader, 2, places, ReadTextItem(AtItem(reader, 2)));
  Placed(reader, 3, places, ReadNumberItem(AtItem(reader, 3)));
  // Completing the directory needs less memory than reading it did.
  config.BbsDirectory = RaiseIfMemoryRunsOut(ErrOutOfStringSpace, AtItem(reader, 4).Where,
                                             [&reader, places] {
                                               return CompletedDirectory(Placed(
                                                   reader, 4, places, ReadTextItem(reader)));
                                             });
  config.MaxSweepLevel = Placed(reader, 5, places, ReadIntegerItem(AtItem(reader, 5)));
  config.GraceDays = Placed(reader, 6, places, ReadNumberItem(AtItem(reader, 6)));
  config.DeleteMode = ModeWordIsOn(Placed(reader, 7, places, ReadTextItem(AtItem(reader, 7))),
                                   "DEL");
  config.LockMode = ModeWordIsOn(Placed(reader, 8, places, ReadTextItem(AtItem(reader, 8))),
                                 "LOCK");
  config.LogPath = Placed(reader, 9, places, ReadTextItem(AtItem(reader, 9)));
  return config;
}

// The configuration file as the current directory spells it.
std::string ConfigFileHostName() { return FindEntryIgnoringCase(".", ConfigFileName); }

}  // namespace

SweepConfig ReadSweepConfig() {
  // The names of the current directory are texts too.
  std::string name = RaiseIfMemoryRunsOut(ErrOutOfStringSpace, OpenLocation, ConfigFileHostName);
  OpenConfigChannel(name, OpenLocation, AttachLocation);
  // Run as root, the run becomes the account that owns the file before it reads a byte of it or
  // opens anything else, so that a board's account can never steer root by what it writes
  // there; a file of root's that others may write is refused.
  BecomeOwnerOfChannelFile(ConfigChannel, OwnerLocation);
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

SweepConfig ReadConfigBytes(std::string bytes, ConfigItemPlaces& places) {
  ItemReader reader = ItemReaderOver(std::move(bytes));
  return ReadConfigItems(reader, &places);
}

bool ReadConfigFileBytes(std::string& bytes) {
  // A configuration of nine items is far shorter.
  constexpr std::size_t LookedAt = 64 * 1024;
  return ReadHostFileStart(ConfigFileHostName(), LookedAt, bytes);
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
  std::string bytes;
  if (!ReadConfigFileBytes(bytes)) return false;
  std::string_view data(bytes.data(), std::min(bytes.find(EndOfFileMark), bytes.size()));
  return data.find('\n') != std::string_view::npos && data.find('\r') == std::string_view::npos;
}
